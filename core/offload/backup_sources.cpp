// Where a backup copy comes from and where it goes (backup_sources.hpp). Calls the copy path's hashing and the file
// I/O seam; writes nothing.
#include "core/offload/backup_sources.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/base/text.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"

namespace quivane::backup_detail {

using platform::file_io;

namespace {

// Whether `path` itself is a regular file of exactly `size` bytes: a symbolic link there is not, whatever it points
// at, and with `root` neither is a file reached through a link below it. Nothing there is false, another metadata
// failure is Io naming the path.
Result<bool> regular_file_of_size(const fs::path& path, std::uint64_t size, const fs::path& root = {}) {
    // With a root, the path is looked up beneath it, so a symbolic link anywhere on the way fails
    // the lookup; without one, only the path itself is looked at.
    auto st = root.empty() ? file_io().lstat(path) : platform::lstat_beneath(root, path);
    if (!st) {
        // Nothing there is false, and so, with a root, are ELOOP and ENOTDIR (a link or a
        // non-folder on the way); any other errno becomes Io naming the path.
        if (st.error() == ENOENT || (!root.empty() && (st.error() == ELOOP || st.error() == ENOTDIR))) return false;
        return std::unexpected(QuivaneError::io_errno(path, st.error()));
    }
    // lstat does not follow a link, so a link at `path` is never S_ISREG, whatever it points at.
    return S_ISREG(st->st_mode) && static_cast<std::uint64_t>(st->st_size) == size;
}

BackupPlan identical_at(const fs::path& path) { return BackupPlan{path, true}; }

}  // namespace

Result<bool> source_still_matches(const fs::path& source, std::uint64_t xxh64) {
    // The whole source is hashed; a failure keeps the hashing error's text but becomes Io naming
    // the source.
    auto hash = hash_file(source);
    if (!hash) return std::unexpected(QuivaneError::io_message(source, hash.error().message));
    return *hash == xxh64;
}

Result<BackupPlan> plan_backup_destination(const fs::path& backed_up_path, const fs::path& planned, std::uint64_t xxh64,
                                           std::uint64_t size, const fs::path& relative_path, IngestResult& result) {
    // The planned path is tried first: the verified file already there means nothing needs
    // writing.
    auto same = destination_has_verified_file(planned, size, xxh64);
    if (!same) return std::unexpected(same.error());
    if (*same) return identical_at(planned);
    // Failures other than "not found" already came back as Io from the check above, so a failing
    // lstat here means the name is free.
    if (!file_io().lstat(planned)) return BackupPlan{planned};

    const std::string suffix = collision_suffix(xxh64);
    fs::path candidate = suffixed_collision_path(planned, suffix);
    // The loop ends only at a free name, an identical file or an error: <stem>_<suffix>, then
    // <stem>_<suffix>_1, _2 and so on.
    for (std::uint64_t counter = 1;; ++counter) {
        if (!file_io().lstat(candidate)) {
            // The warning is added only when a free collision name is taken, never when an
            // identical file is found.
            result.warnings.push_back(FileWarning{relative_path,
                                                  "mirror destination existed with different content for " +
                                                      path_display(backed_up_path) + "; writing " +
                                                      path_display(candidate),
                                                  FileIssueReason::NameCollisionResolved});
            return BackupPlan{candidate};
        }
        auto identical = destination_has_verified_file(candidate, size, xxh64);
        if (!identical) return std::unexpected(identical.error());
        if (*identical) return identical_at(candidate);
        candidate = suffixed_collision_path(planned, suffix + "_" + std::to_string(counter));
    }
}

Result<BackupSource> choose_source(const fs::path& source_root, const VerifiedPrimaryFile& file) {
    // The primary copy wins when it is a regular file of the right size reached beneath its root
    // without a link.
    auto primary_usable = regular_file_of_size(file.destination_path, file.candidate.size, file.destination_root);
    if (!primary_usable) return std::unexpected(primary_usable.error());
    if (*primary_usable) return BackupSource{&file.destination_path, &file.destination_root, BackupCopySource::Primary};
    // The card file is checked with a plain lstat of the path itself, not beneath `source_root`.
    auto card_usable = regular_file_of_size(file.source_path, file.candidate.size);
    if (!card_usable) return std::unexpected(card_usable.error());
    if (*card_usable) return BackupSource{&file.source_path, &source_root, BackupCopySource::SourceCard};
    // Neither usable: the source has null pointers and `from` Unavailable.
    return BackupSource{};
}

Result<bool> destination_has_verified_file(const fs::path& path, std::uint64_t size, std::uint64_t xxh64) {
    auto present = regular_file_of_size(path, size);
    // A missing file or one of another size returns false, or the Io error, without being read.
    if (!present || !*present) return present;
    auto hash = hash_found_copy_from_medium(path, size);
    if (!hash) return std::unexpected(QuivaneError::io_message(path, hash.error().message));
    // An empty hash result counts as not the verified file.
    return *hash && **hash == xxh64;
}

}  // namespace quivane::backup_detail
