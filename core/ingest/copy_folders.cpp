// Durable folders: the folders a copy goes into are made and each new one's entry synced into its parent, under
// one lock per destination root, and a folder whose sync failed stays waiting until a later sync succeeds. Calls the
// platform's folder making and syncing only.
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/copy_internal.hpp"

namespace quivane {

using namespace copy_detail;

namespace {

// Folders this process made whose own entry could not be synced into their parent. They exist, but a power cut may
// still take them away with everything recorded inside, so they count as durable only once a later sync succeeds.
struct UnsyncedFolders {
    std::mutex mutex;
    std::set<std::string> folders;  // lexically normal paths
    // One lock per destination root (lexically normal) for making folders beneath it.
    std::map<std::string, std::shared_ptr<std::mutex>> making;
};

UnsyncedFolders& unsynced_folders() {
    static auto* made = new UnsyncedFolders;  // never destroyed: detached sessions may still use it at exit
    return *made;
}

// The lock under which folders are made beneath `root` and their entries synced. Several threads copy into the same
// folders: one that finds a folder another has just made must not take it for durable while that one's sync of its
// entry is still under way, or after it failed.
std::mutex& folder_making_lock(const fs::path& root) {
    UnsyncedFolders& registry = unsynced_folders();
    std::lock_guard lock(registry.mutex);
    auto& held = registry.making[root.lexically_normal().native()];
    if (!held) held = std::make_shared<std::mutex>();
    return *held;
}

// Whether `ancestor` is `path` or one of the folders above it, comparing whole components.
bool is_same_or_above(const fs::path& ancestor, const fs::path& path) {
    auto a = ancestor.begin();
    auto p = path.begin();
    for (; a != ancestor.end(); ++a, ++p) {
        if (p == path.end() || *a != *p) return false;
    }
    return true;
}

// Syncs the entry of each folder in `made` into its parent, and first those of the folders at or above `folder`
// still waiting from an earlier failed sync, outermost first. A folder whose sync fails stays waiting, with the ones
// below it.
std::expected<void, FolderFailure> sync_folder_entries(const fs::path& folder, const std::vector<fs::path>& made) {
    UnsyncedFolders& unsynced = unsynced_folders();
    std::set<std::string> pending;
    {
        std::lock_guard lock(unsynced.mutex);
        const fs::path normal = folder.lexically_normal();
        for (const std::string& waiting : unsynced.folders) {
            if (is_same_or_above(fs::path(waiting), normal)) pending.insert(waiting);
        }
    }
    for (const fs::path& f : made)
        pending.insert(f.lexically_normal().native());
    std::vector<fs::path> to_sync(pending.begin(), pending.end());
    std::ranges::stable_sort(to_sync, {}, [](const fs::path& f) { return std::distance(f.begin(), f.end()); });
    for (std::size_t i = 0; i < to_sync.size(); ++i) {
        const fs::path& entry = to_sync[i];
        const fs::path parent = entry.has_parent_path() ? entry.parent_path() : fs::path(".");
        if (auto synced = platform::sync_folder(parent); !synced) {
            std::lock_guard lock(unsynced.mutex);
            for (std::size_t k = i; k < to_sync.size(); ++k)
                unsynced.folders.insert(to_sync[k].native());
            return std::unexpected(FolderFailure{parent, synced.error()});
        }
        std::lock_guard lock(unsynced.mutex);
        unsynced.folders.erase(entry.native());
    }
    return {};
}

}  // namespace

std::expected<std::vector<fs::path>, FolderFailure> make_durable_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path f = folder; !f.empty() && !file_io().stat(f); f = f.parent_path()) {
        missing.push_back(f);
        if (f == f.parent_path()) break;
    }
    if (!missing.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(FolderFailure{folder, ec.value()});
    }
    if (auto synced = sync_folder_entries(folder, missing); !synced) return std::unexpected(synced.error());
    return missing;
}

std::expected<std::vector<fs::path>, FolderFailure> make_durable_folders_beneath(const fs::path& root,
                                                                                 const fs::path& folder) {
    std::lock_guard making(folder_making_lock(root));
    auto made = platform::beneath().make_folders(root, folder);
    if (!made) return std::unexpected(FolderFailure{folder, made.error()});
    if (auto synced = sync_folder_entries(folder, *made); !synced) return std::unexpected(synced.error());
    std::reverse(made->begin(), made->end());
    return std::move(*made);
}

void remove_empty_folders_beneath(const fs::path& root, std::vector<fs::path> made) {
    const auto depth = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
    std::ranges::stable_sort(made, [&](const fs::path& a, const fs::path& b) { return depth(a) > depth(b); });
    std::lock_guard making(folder_making_lock(root));
    for (const fs::path& folder : made) {
        if (folder.lexically_normal() == root.lexically_normal() || !folder.has_parent_path()) continue;
        auto parent = platform::beneath().open_folder(root, folder.parent_path());
        if (!parent) continue;
        const platform::UniqueFd way(*parent);
        // Only an empty folder goes: the system refuses to remove one that holds anything, or a link.
        (void)::unlinkat(way.get(), folder.filename().c_str(), AT_REMOVEDIR);
    }
}

}  // namespace quivane
