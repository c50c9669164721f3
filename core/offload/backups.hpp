// The safety backup of an ingest: every file verified on the primary destination is copied once more to
// each local backup root, proven against the primary checksum, and its outcome recorded per backup drive
// in the catalog as verified, queued or failed.
//
// While the ingest copies, `record_verified_primary_file` collects the verified primary files in order. After the
// copies to the primary, and only when the card is safe to remove, `run_local_backups` takes each backup drive in turn:
// a verified copy already on the backup drive is confirmed as the primary takes a copy it finds (synced, its cached
// pages dropped, hashed from the medium against the primary checksum, then counted with the batch once its folder is
// synced and the backup drive is still there); otherwise the file is copied from the primary copy. A primary copy
// found missing, short or changed while its drive is there is no copy of the card file: it is copied again onto the
// primary from the card and proven before it is backed up, or, with the card gone, the file fails for the run and the
// card is no longer safe to remove. Only while the primary's drive itself has left does the backup come straight from
// the card (the run then fails as that drive's loss). A file that cannot be backed up now becomes a queued (no
// readable source) or failed (checksum disagreement, a found copy that cannot be proven, or another copy failure) state
// with a retry time five minutes ahead, a dest_disconnected warning of the run and a result entry with the message; it
// never stops the pass. A backup drive that leaves ends its pass at once.
//
// Everything runs on the ingest's thread, on the catalog session's one pooled connection; each catalog write takes
// the catalog write guard for its own statement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/base/errors.hpp"
#include "core/catalog/planning.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/result.hpp"
#include "core/ingest/session.hpp"
#include "core/offload/drive_record.hpp"
#include "core/offload/pipeline.hpp"

namespace quivane {

// One file verified on the primary destination, in the order the ingest verified them.
struct VerifiedPrimaryFile {
    CandidateFile candidate;
    std::filesystem::path source_path;                // the file on the card
    std::filesystem::path destination_root;           // the primary destination root
    std::filesystem::path destination_path;           // the primary copy
    std::filesystem::path relative_destination_path;  // the primary copy under its root (whole path if not under it)
    CatalogEntry entry;                               // the catalog's row for the file
    std::uint64_t xxh64 = 0;                          // entry.xxh64 as a number
};

// "local_volume" or "local_folder", "-", the tier, "-", and the XXH64 (seed 0) as 16 lower-case hexadecimal digits
// of "<project id>|<tier>|<priority>|<canonical root text>". The same spec in the same project always gives the same
// id.
std::string backup_destination_id(std::string_view project_id, const BackupSpec& spec,
                                  std::string_view canonical_root_text);

// Records the primary state of a verified file (verified now, attempts 0) and appends it to `verified`. Does nothing
// when safety backups are off. Io naming `destination_path` without a catalog session, when the file has no
// catalog row, or when its stored checksum is not hexadecimal; catalog errors as the lookup and write give them.
Status record_verified_primary_file(CatalogDb* catalog, const CandidateFile& candidate,
                                    const std::filesystem::path& source_file,
                                    const std::filesystem::path& destination_root,
                                    const std::filesystem::path& destination_path,
                                    std::vector<VerifiedPrimaryFile>& verified, bool safety_backups_enabled);

// The same for a file whose verified primary state (attempts 0) was written with its copy's record: only looked up and
// appended to `verified`, with the same errors apart from the write's.
Status collect_verified_primary_file(CatalogDb* catalog, const CandidateFile& candidate,
                                     const std::filesystem::path& source_file,
                                     const std::filesystem::path& destination_root,
                                     const std::filesystem::path& destination_path,
                                     std::vector<VerifiedPrimaryFile>& verified, bool safety_backups_enabled);

// The same for a file whose catalog row (`row`, nothing when there is none) was looked up with its batch's record,
// where a file found recorded and proven had its primary state written too (CatalogDb::PrimaryFiles): only appended
// to `verified`, with the same errors but the catalog's.
Status add_verified_primary_file(std::optional<CatalogEntry> row, const CandidateFile& candidate,
                                 const std::filesystem::path& source_file,
                                 const std::filesystem::path& destination_root,
                                 const std::filesystem::path& destination_path,
                                 std::vector<VerifiedPrimaryFile>& verified, bool safety_backups_enabled);

// The name a warning gives the primary destination's drive: the volume name the run was given for it, else the
// folder its drive is mounted on, else the root itself.
std::string primary_drive_name(const IngestOptions& options, const std::filesystem::path& destination_root);

// Backs up every verified file to every backup drive of `options.safety_backups`, in order, as described above.
// `primary_drive` is the primary destination's drive, as the run recorded it, and `drives` holds the drive of each
// backup root, in the same order, recorded where the run made the root: once a backup
// drive is seen gone, the file in hand fails as its disconnection and every file of that backup drive not yet settled
// fails with it at once (one transaction, one warning naming the backup drive), and nothing is written beneath its
// mount point. A backup drive that is full ends its pass the same way at the first copy it refuses for want of room,
// with one dest_full warning naming the backup drive, the bytes the rest needed and the bytes free. A copy found on the
// backup drive that cannot be read to its end fails that file only (it stays where it is). A cancel ends the pass at
// once: the file in hand and the rest keep their state on the backup drive and go into the run's own record as not
// backed up (pending), the cancel is recorded in `result` as what stopped the run, and no further backup is begun.
// Outcomes are appended to `result.destination_results`, warnings to `result.warnings` (and emitted file by file
// when the runtime has a sink). The pass stops with a QuivaneError on: a backup root that cannot be canonicalised
// or stored, any catalog write failure, a metadata failure other than "not found" on the primary copy or the card
// file, and a read failure while hashing a source. A `drives` list that does not match the backup drives is Io.
Status run_local_backups(const std::filesystem::path& source_root, const IngestOptions& options, CatalogDb& catalog,
                         const std::vector<VerifiedPrimaryFile>& verified, const DriveRecord& primary_drive,
                         std::span<const DriveRecord> drives, IngestResult& result, SessionRuntime& runtime);

}  // namespace quivane
