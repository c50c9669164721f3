// Temporary files of the copy path: the ".qvpart" name a copy is written under, the removal of one a crash left
// behind (unless a running copy holds its lock), and the walk that clears a folder of them. Calls the file I/O seam
// only; the writer (copy_writer.cpp) makes and holds the temporary file itself (copy_internal.hpp).
#include <sys/file.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/copy_internal.hpp"

namespace quivane {

using namespace copy_detail;

namespace copy_detail {

// NAME_MAX of the Linux file systems a destination can be on.
constexpr std::size_t kDefaultNameMax = 255;

std::expected<PartialRemoval, int> remove_partial_if_unused(const fs::path& path) {
    auto& io = file_io();
    auto unlink_it = [&]() -> std::expected<PartialRemoval, int> {
        auto r = io.unlink(path);
        if (r) return PartialRemoval::Removed;
        if (r.error() == ENOENT) return PartialRemoval::Absent;
        return std::unexpected(r.error());
    };
    auto named = io.lstat(path);
    if (!named) {
        if (named.error() == ENOENT) return PartialRemoval::Absent;
        return std::unexpected(named.error());
    }
    // Only regular files are ever written as temporary files; anything else under the name is debris.
    if (!S_ISREG(named->st_mode)) return unlink_it();
    auto fd = io.open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) {
        if (fd.error() == ENOENT) return PartialRemoval::Absent;
        // Unreadable or replaced by a link: no running copy of ours can be holding it through this name.
        if (fd.error() == EACCES || fd.error() == EPERM || fd.error() == ELOOP) return unlink_it();
        return std::unexpected(fd.error());
    }
    UniqueFd owned(*fd);
    const int err = flock_retrying(owned.get(), LOCK_EX | LOCK_NB);
    if (err == EWOULDBLOCK) return PartialRemoval::InUse;
    auto locked = io.fstat(owned.get());
    auto now_named = io.lstat(path);
    if (!now_named && now_named.error() == ENOENT) return PartialRemoval::Absent;
    // The name was taken by a new file after we opened it; that one belongs to someone else.
    if (locked && now_named && !same_file(*locked, *now_named)) return PartialRemoval::InUse;
    return unlink_it();
}

// 255 also when the folder does not exist yet, or the file system gives no limit.
std::size_t name_max_of(const fs::path& folder) {
    const long limit = folder.empty() ? -1 : ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : kDefaultNameMax;
}

}  // namespace copy_detail

namespace {

// The temporary name of a file whose name leaves no room for the suffix: a hidden name derived from the final name
// alone, so the same file gets the same temporary name on every attempt and every run, and the clean-up (which goes
// by the suffix) takes it for one of ours.
std::string hidden_temp_name(std::string_view name) {
    return "." + xxh64_hex(XXH64(name.data(), name.size(), 0)) + std::string(kTempSuffix);
}

}  // namespace

std::expected<fs::path, CopyError> temp_path_for(const fs::path& destination, std::optional<std::size_t> name_max) {
    // A plain "folder/name" spelling is cut without parsing its components; folder / temporary name is then the
    // folder's spelling, one separator and the name (the folder does not end in one).
    if (const auto cut = platform::plain_folder_and_name(destination.native());
        cut && cut->second != "." && cut->second != "..") {
        const auto [folder, name] = *cut;
        const std::size_t limit = name_max ? *name_max : name_max_of(fs::path(folder));
        std::string spelled;
        if (name.size() + kTempSuffix.size() <= limit) {
            spelled.reserve(destination.native().size() + kTempSuffix.size());
            spelled += destination.native();
            spelled += kTempSuffix;
        } else {
            spelled += folder;
            spelled += '/';
            spelled += hidden_temp_name(name);
        }
        return fs::path(std::move(spelled));
    }
    const fs::path name = destination.filename();
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(
            CopyError{"destination has no file name: " + path_display(destination), FileIssueReason::PathTooLong});
    }
    const fs::path folder = destination.parent_path();
    const std::size_t limit = name_max ? *name_max : name_max_of(folder);
    if (name.native().size() + kTempSuffix.size() <= limit) return folder / (name.native() + std::string(kTempSuffix));
    return folder / hidden_temp_name(name.native());
}

void cleanup_failed_outputs(const fs::path& destination) {
    if (auto temp = temp_path_for(destination)) (void)remove_partial_if_unused(*temp);
}

bool remove_unused_temporary(const fs::path& path) {
    const auto outcome = remove_partial_if_unused(path);
    return outcome && *outcome != PartialRemoval::InUse;
}

std::uint64_t remove_unused_temporaries(const fs::path& folder,
                                        const std::function<bool(std::string_view)>& is_temporary) {
    auto names = file_io().list_directory(folder);
    if (!names) return 0;
    std::uint64_t removed = 0;
    for (const std::string& name : *names) {
        if (!is_temporary(name)) continue;
        const auto outcome = remove_partial_if_unused(folder / name);
        if (outcome && *outcome == PartialRemoval::Removed) ++removed;
    }
    return removed;
}

Result<std::uint64_t> cleanup_orphan_partials(const fs::path& folder, const KeepPartial& keep) {
    auto& io = file_io();
    if (!io.stat(folder)) return 0;
    std::uint64_t removed = 0;
    std::vector<fs::path> folders{folder};
    while (!folders.empty()) {
        const fs::path dir = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        // Folders and entries that vanish during the walk were moved or removed by a running session: pass over.
        if (ec == std::errc::no_such_file_or_directory) continue;
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path entry = it->path();
            auto st = io.lstat(entry);
            if (!st) {
                if (st.error() == ENOENT) continue;
                return std::unexpected(QuivaneError::io_errno(entry, st.error()));
            }
            if (S_ISDIR(st->st_mode)) {
                folders.push_back(entry);
            } else if (entry.extension() == kTempSuffix) {
                if (keep) {
                    auto kept = keep(entry);
                    if (!kept) return std::unexpected(kept.error());
                    if (*kept) continue;
                }
                auto outcome = remove_partial_if_unused(entry);
                if (!outcome) return std::unexpected(QuivaneError::io_errno(entry, outcome.error()));
                if (*outcome == PartialRemoval::Removed) ++removed;
            }
        }
        if (ec && ec != std::errc::no_such_file_or_directory)
            return std::unexpected(QuivaneError::io_errno(dir, ec.value()));
    }
    return removed;
}

}  // namespace quivane
