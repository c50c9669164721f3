#include "core/offload/drive_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/saturating.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/drive_id.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/file_systems.hpp"
#include "core/platform/free_space.hpp"

namespace quivane {

namespace fs = std::filesystem;

MadeFolders::~MadeFolders() {
    remove_empty_folders();
    // A root that held only the mark the run wrote is empty now, and goes as the folders around it do.
    if (take_away_marks()) remove_empty_folders();
}

namespace {

// The mount `folder` lies on now; nothing when it cannot be told.
std::optional<platform::MountIdentity> mount_of(const fs::path& folder) {
    auto mount = platform::mount_identity(folder);
    if (!mount) return std::nullopt;
    return *mount;
}

// Whether `folder` still lies on the mount `mount` it lay on.
bool on_mount(const fs::path& folder, const std::optional<platform::MountIdentity>& mount) {
    return mount && mount_of(folder) == mount;
}

}  // namespace

void MadeFolders::remove_empty_folders() {
    // A root below another (a backup root made below the drive's folder that was there) is emptied first.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        const auto& [root, made] = *it;
        if (made.role == RunDrive::Destination && keep_destination_) continue;
        if (!on_mount(root, made.mount)) continue;
        remove_empty_folders_beneath(root, made.folders);
    }
}

void MadeFolders::watch_mark(const fs::path& root, RunDrive role, const fs::path& catalog_path,
                             std::optional<std::string> own_lock) {
    if (platform::file_io().lstat(destination_drive_id_path(root))) return;
    marks_.push_back(Mark{root, role, catalog_path, std::move(own_lock), mount_of(root)});
}

namespace {

// Whether the folder `folder` (reached from `root` without a link) holds nothing but entries named in `allowed`.
bool holds_only(const fs::path& root, const fs::path& folder, std::initializer_list<std::string_view> allowed) {
    if (auto reached = platform::lstat_beneath(root, folder); !reached || !S_ISDIR(reached->st_mode)) return false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (std::ranges::find(allowed, std::string_view(name)) == allowed.end()) return false;
    }
    return !ec;
}

}  // namespace

bool MadeFolders::take_away_marks() {
    bool taken = false;
    for (const Mark& mark : marks_) {
        if ((mark.role == RunDrive::Destination && keep_destination_) || !on_mount(mark.root, mark.mount)) continue;
        const fs::path file = destination_drive_id_path(mark.root);
        const fs::path folder = file.parent_path();
        const std::string own_lock = mark.own_lock.value_or(std::string());
        if (!holds_only(mark.root, mark.root, {folder.filename().native()}) ||
            !holds_only(mark.root, folder, {file.filename().native(), own_lock})) {
            continue;
        }
        const std::optional<std::string> id = find_destination_drive_id(mark.root);
        if (!id) continue;
        // The catalog's note of the mark goes first: a note naming a mark no longer there would refuse the root.
        if (!mark.catalog_path.empty() &&
            !forget_drive_identity(mark.catalog_path, mark.root, drive_mark_identity(*id)))
            continue;
        auto way = platform::beneath().open_folder(mark.root, folder);
        if (!way) continue;
        const platform::UniqueFd held(*way);
        if (::unlinkat(held.get(), file.filename().c_str(), 0) != 0) continue;
        taken = true;
        auto root_way = platform::beneath().open_folder(mark.root, mark.root);
        if (!root_way) continue;
        const platform::UniqueFd root_held(*root_way);
        // The run's own lock file may still be there: its folder then goes with the lock.
        (void)::unlinkat(root_held.get(), folder.filename().c_str(), AT_REMOVEDIR);
    }
    return taken;
}

void MadeFolders::add(const fs::path& root, const std::vector<fs::path>& folders, RunDrive role) {
    if (folders.empty()) return;
    Made& of_root = made_[root];
    of_root.role = role;
    if (!of_root.mount) of_root.mount = mount_of(root);
    of_root.folders.insert(of_root.folders.end(), folders.begin(), folders.end());
}

bool drive_holds_folder(const fs::path& root, const fs::path& folder) {
    const fs::path below_root = path_relative_to_root(folder, root);
    if (below_root.empty()) return true;
    const platform::NameRules rules = platform::name_rules_of(root);
    if (path_refused_by_drive(below_root, rules)) return false;
    return !name_too_long_in(below_root, drive_name_max(root), rules);
}

Result<std::optional<fs::path>> make_run_folder(const RunRoot& run_root, const fs::path& folder, MadeFolders& made) {
    if (!drive_holds_folder(run_root.root, folder)) return std::optional<fs::path>();
    auto made_now = make_durable_folders_beneath(run_root.root, folder);
    if (!made_now) {
        if (made_now.error().error == ELOOP || made_now.error().error == ENOTDIR) return std::optional<fs::path>();
        return std::unexpected(QuivaneError::io_errno(made_now.error().folder, made_now.error().error));
    }
    made.add(run_root.root, *made_now, run_root.role);
    return std::optional<fs::path>(folder);
}

std::optional<HoldRefused> hold_run_folders(CardRunClaim& claim, std::span<const RunRoot> roots,
                                            const fs::path& relative, MadeFolders& made) {
    for (const RunRoot& run_root : roots) {
        const fs::path folder = relative.empty() ? run_root.root : run_root.root / relative;
        if (!drive_holds_folder(run_root.root, folder)) continue;
        std::vector<fs::path> made_now;
        auto refused = claim.hold_card_folder(run_root.root, folder, made_now);
        made.add(run_root.root, made_now, run_root.role);
        if (refused) return HoldRefused{run_root.role, folder, std::move(*refused)};
    }
    return std::nullopt;
}

namespace {

// Entries a run or its drive puts beside a card's files, never a card file itself: hidden names (".quivane", a
// drive's own folders), hash lists and their history folder, and temporary copies.
bool beside_card_files(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().native();
    if (name.starts_with('.')) return true;
    std::error_code ec;
    if (entry.is_directory(ec)) return name == "ascmhl";
    return name.ends_with(".mhl") || name.ends_with(".qvpart");
}

// A card file by its name on the destination: its size and where it lies on the card.
struct CardFileFacts {
    std::uint64_t size = 0;
    fs::path relative;
};

// The card's files by their names, and whether one file the folder holds under a card file's name and size has
// proven to be that file by its bytes: one such file is enough to tell the card's own folder from another card's.
struct CardFiles {
    const fs::path& source;
    std::unordered_multimap<std::string, CardFileFacts> by_name;
    bool sampled = false;

    // Whether `file` (a regular file of `size` bytes in the folder) may be one of the card's own copies.
    bool may_be_own(const fs::path& file, std::uint64_t size) {
        const auto [first, last] = by_name.equal_range(file.filename().native());
        bool same_size = false;
        for (auto at = first; at != last; ++at) {
            if (at->second.size != size) continue;
            same_size = true;
            if (sampled) return true;
            // The first such file is read: a card file of the same name and size with other bytes is another card's.
            auto copy = hash_file_xxh64(file);
            auto card = hash_file_xxh64(source / at->second.relative);
            if (copy && card && *copy == *card) {
                sampled = true;
                return true;
            }
        }
        return same_size && sampled;
    }
};

bool holds_other_files(const fs::path& root, const fs::path& folder, CardFiles& card_files) {
    // Reached from the root without a link: a link planted on the way leads elsewhere, and holds nothing here.
    if (auto reached = platform::lstat_beneath(root, folder); !reached || !S_ISDIR(reached->st_mode)) return false;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        if (beside_card_files(entry)) {
            if (entry.is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        // Only a card's files tell: links (never followed) and other entries are the path rules' to refuse.
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!card_files.may_be_own(entry.path(), static_cast<std::uint64_t>(st.st_size))) return true;
    }
    return false;
}

}  // namespace

bool folder_holds_other_files(std::span<const RunRoot> roots, const fs::path& relative, const fs::path& source,
                              std::span<const CandidateFile> candidates) {
    if (relative.empty()) return false;
    CardFiles card_files{source, {}, false};
    card_files.by_name.reserve(candidates.size());
    for (const CandidateFile& candidate : candidates) {
        card_files.by_name.emplace(candidate.relative_path.filename().native(),
                                   CardFileFacts{candidate.size, candidate.relative_path.path()});
    }
    for (const RunRoot& run_root : roots) {
        if (holds_other_files(run_root.root, run_root.root / relative, card_files)) return true;
    }
    return false;
}

std::uint64_t drive_allocation_unit(const fs::path& root) {
    fs::path nearest = root;
    while (!platform::file_io().lstat(nearest) && nearest.has_relative_path())
        nearest = nearest.parent_path();
    return platform::Facility<platform::FreeSpace>::get().allocation_unit_bytes(nearest).value_or(0);
}

std::uint64_t room_for_file(std::uint64_t size, std::uint64_t unit) {
    if (unit == 0 || size % unit == 0) return size;
    return saturating_add(size - size % unit, unit);
}

std::uint64_t room_before_first_copy(const fs::path& root, const fs::path& folder) {
    const auto there = [](const fs::path& path) { return platform::file_io().lstat(path).has_value(); };
    const std::uint64_t unit = drive_allocation_unit(root);
    if (unit == 0) return 0;
    std::uint64_t missing = 0;
    for (fs::path at = folder; at.has_relative_path() && !there(at); at = at.parent_path())
        ++missing;
    const fs::path identity = destination_drive_id_path(root);
    if (!there(identity.parent_path())) ++missing;
    if (!there(identity)) ++missing;
    return saturating_mul(missing, unit);
}

std::optional<std::uint64_t> drive_free_bytes(fs::path root) {
    while (!platform::file_io().stat(root) && root.has_relative_path()) {
        root = root.parent_path();
    }
    auto available = platform::Facility<platform::FreeSpace>::get().available_bytes(root);
    return available ? *available : std::nullopt;
}

RoomAtStart room_at_start(const fs::path& root, const fs::path& folder) {
    return RoomAtStart{drive_free_bytes(root), room_before_first_copy(root, folder), drive_allocation_unit(root)};
}

std::uint64_t free_for_run(const RoomAtStart& start, std::uint64_t free_now) {
    const std::uint64_t with_own = saturating_add(free_now, start.written_first);
    return start.free ? std::min(*start.free, with_own) : free_now;
}

}  // namespace quivane
