/*
 * Moves a file out from under a copy's name into a dated folder inside the destination's own
 * .quivane folder, keeping its path below the root. The two public entry points differ only in
 * whether a symbolic link may be moved and in the folder kind (damaged or moved-aside). Both go
 * through one helper that checks the file lies beneath the root, picks the target folder, makes
 * the folders durable, renames without replacing and then syncs both parent folders.
 */
#include "core/ingest/damaged_copy.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/layout.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

// Only builds the path and touches no drive; for a date text D it gives <root>/.quivane/damaged/D.
fs::path damaged_copies_folder(const fs::path& destination_root, std::string_view date) {
    return destination_root / ".quivane" / "damaged" / fs::path(std::string(date));
}

fs::path moved_aside_folder(const fs::path& destination_root, std::string_view date) {
    return destination_root / ".quivane" / "moved-aside" / fs::path(std::string(date));
}

namespace {

// Whether `relative` begins with every component of `prefix` (not empty).
bool begins_with(const fs::path& relative, const fs::path& prefix) {
    // An empty prefix means the run makes no date folder, so no path counts as already dated.
    if (prefix.empty()) return false;
    auto it = relative.begin();
    for (const fs::path& part : prefix) {
        if (it == relative.end() || *it != part) return false;
        ++it;
    }
    // At least one component must remain after the prefix, so prefix "A" matches "A/b.mov" but not
    // "A" itself.
    return it != relative.end();
}

// Moves `copy` into the folder `folder_for` names for today (the `kind` folder below the root's own folder itself
// when its path already begins with the run's date folder), keeping its path below the root (see the header).
std::expected<fs::path, CopyError> move_into_dated_folder(const fs::path& destination_root, const fs::path& copy,
                                                          const fs::path& run_date_folder, bool links_too,
                                                          std::string_view kind,
                                                          fs::path (*folder_for)(const fs::path&, std::string_view)) {
    const auto fail = [](const fs::path& path, int error) {
        return std::unexpected(map_dest_io(path, IoError::from_errno(error)));
    };
    // A path that path_relative_to_root hands back unchanged is taken as lying outside the root;
    // that case and an unsafe relative path both fail as EXDEV before anything is touched.
    const fs::path relative = path_relative_to_root(copy, destination_root);
    if (relative == copy || !is_safe_relative_path(relative)) return fail(copy, EXDEV);
    auto st = platform::lstat_beneath(destination_root, copy);
    if (!st) return fail(copy, st.error());
    // lstat_beneath examines a link itself rather than its target; only regular files pass, plus
    // links when links_too, and a refused link reports ELOOP while a folder or device reports
    // EINVAL.
    if (!S_ISREG(st->st_mode) && !(links_too && S_ISLNK(st->st_mode))) {
        return fail(copy, S_ISLNK(st->st_mode) ? ELOOP : EINVAL);
    }

    // Today's local date, as a date folder of the first preset renders it.
    auto today = DateFolderRun::from_options(DateFolderConfig{true, *DateFolderFormat::preset(0)}, std::nullopt,
                                             destination_root);
    // Without a date text to name the folder, nothing is moved.
    if (!today) return fail(copy, EINVAL);
    // With run_date_folder "D" and kind "damaged", relative "D/clip.mov" goes to
    // <root>/.quivane/damaged/D/clip.mov, so the date appears once; "other/clip.mov" goes to
    // folder_for(root, today)/other/clip.mov.
    const fs::path planned = begins_with(relative, run_date_folder)
                                 ? destination_root / ".quivane" / fs::path(std::string(kind)) / relative
                                 : folder_for(destination_root, today->text()) / relative;
    // The folders must exist before the rename; on failure the error names the folder that could
    // not be made.
    if (auto made = make_durable_folders_beneath(destination_root, planned.parent_path()); !made) {
        return fail(made.error().folder, made.error().error);
    }
    fs::path target = planned;
    // Each EEXIST retries with a name derived from the planned path and the next counter (1, 2,
    // ...), not from the last attempt; any other rename error stops with the file left where it
    // was.
    for (std::uint32_t counter = 1;; ++counter) {
        auto moved = platform::rename_no_replace(copy, target);
        if (moved) break;
        if (moved.error() != EEXIST) return fail(copy, moved.error());
        target = suffixed_collision_path(planned, std::to_string(counter));
    }
    // Both folders, so the move survives a power cut whole.
    if (auto synced = fsync_parent_dir(copy.parent_path()); !synced) return std::unexpected(synced.error());
    if (auto synced = fsync_parent_dir(target.parent_path()); !synced) return std::unexpected(synced.error());
    return target;
}

}  // namespace

// Damaged copies are moved only when they are regular files, so links_too is false.
std::expected<fs::path, CopyError> move_damaged_copy_aside(const fs::path& destination_root, const fs::path& copy,
                                                           const fs::path& run_date_folder) {
    return move_into_dated_folder(destination_root, copy, run_date_folder, false, "damaged", damaged_copies_folder);
}

std::expected<fs::path, CopyError> move_aside_from_copy_name(const fs::path& destination_root,
                                                             const fs::path& in_the_way,
                                                             const fs::path& run_date_folder) {
    // links_too is true, so a link in the way is moved itself rather than followed.
    return move_into_dated_folder(destination_root, in_the_way, run_date_folder, true, "moved-aside",
                                  moved_aside_folder);
}

}  // namespace quivane
