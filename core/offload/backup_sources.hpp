// Where a backup copy comes from and where it goes: the primary copy while it is there at its size, else the card
// file; the backup path, or a collision name beside it when another file holds it, or the identical file found there;
// and whether a file on a drive is the verified one, read from the medium. Writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/base/errors.hpp"
#include "core/ingest/result.hpp"
#include "core/offload/backups.hpp"

namespace quivane::backup_detail {

namespace fs = std::filesystem;

// Where a file is copied from: the primary copy while it is there at its size, else the card file under the same
// test. Nothing when neither is; a metadata failure other than "not found" is Io.
struct BackupSource {
    const fs::path* path = nullptr;
    const fs::path* root = nullptr;
    BackupCopySource from = BackupCopySource::Unavailable;
};
Result<BackupSource> choose_source(const fs::path& source_root, const VerifiedPrimaryFile& file);

// Where the backup copy of `backed_up_path` goes when `planned` may be taken, and whether the identical file is there
// already. Nothing at `planned`, or the identical file there already: `planned`. Otherwise the first collision name
// (<stem>_<suffix>[_N][.<ext>], suffix from `xxh64`) that is free, with the warning "mirror destination existed with
// different content for <mirrored path>; writing <name>" (name_collision_resolved, for `relative_path`) appended to
// `result`, or that already holds the identical file (no warning). Metadata failures other than "not found" on
// `planned` and read failures are Io.
struct BackupPlan {
    fs::path path;
    bool identical = false;  // the identical file is already there
};
Result<BackupPlan> plan_backup_destination(const fs::path& backed_up_path, const fs::path& planned, std::uint64_t xxh64,
                                           std::uint64_t size, const fs::path& relative_path, IngestResult& result);

// Whether the whole source still hashes to the verified primary checksum. A read failure is Io naming the source and
// carrying the hashing error's text.
Result<bool> source_still_matches(const fs::path& source, std::uint64_t xxh64);

// Whether `path` itself (a symbolic link is not) is a regular file of `size` bytes whose XXH64, read from the medium
// (hash_found_copy_from_medium: the file synced and its cached pages dropped first), is `xxh64`. Nothing there is
// false; another metadata failure, a sync or a read failure is Io naming the path. The file's folder is not synced.
Result<bool> destination_has_verified_file(const fs::path& path, std::uint64_t size, std::uint64_t xxh64);

}  // namespace quivane::backup_detail
