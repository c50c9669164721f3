// The catalog side of verifying a past run again: the run, the destination and the files to read back, and the
// verification recorded as a run of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/catalog_object.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/ingest/drive_id.hpp"

namespace quivane {

// The run being verified: its ids and display snapshots, and its card's camera facts.
struct VerifyOriginalRunRow {
    std::string project_id;
    std::string cam_id;
    std::string card_id;
    std::optional<std::string> cam_display;
    std::optional<std::string> card_display;
    std::optional<std::string> source_volume_json;
    std::optional<std::string> camera_serial;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_lens;
    std::optional<std::string> destination_volumes_json;  // the run's snapshot of its destination volumes
};

struct VerifyDestinationRow {
    std::string id;
    std::string display_name;
    std::uint32_t tier = 0;
};

// One file to verify.
struct VerifyRunFile {
    std::string rel_path;       // on the card
    std::string dest_rel_path;  // under the destination root, from the file's state there
    std::string xxh64;          // recorded with the file (not the state's copy of it)
    std::uint64_t size = 0;
    std::int64_t file_id = 0;
    std::string state_status;  // of the file's state on the destination ("verified", "failed", ...)
    bool operator==(const VerifyRunFile&) const = default;
};

// What a verification learnt of one copy, to be written onto its state on the destination.
struct VerifyStateChange {
    std::int64_t file_id = 0;
    bool verified = false;             // read back and matched; else proven damaged or missing
    std::optional<std::string> error;  // the failure's message when not verified
};

// What a verification found of one copy it read back, for the run's own record of its files.
struct VerifyFileOutcome {
    std::int64_t file_id = 0;
    std::string dest_rel_path;
    std::uint64_t size = 0;
    std::string xxh64;  // the checksum the copy was read back against
    bool verified = false;
    bool conclusive = true;  // false when the drive could not be read, which proves nothing of the copy
};

struct VerifyRunResult {
    std::string run_id;                                // of the verification run recorded
    std::vector<FileFailure> failures;                 // failed files, then the cancellation entry if cancelled
    std::vector<FileIntegrityIssue> integrity_issues;  // failed files only
    std::vector<FileWarning> warnings;                 // said once each (copies read through a driver's cache)
    std::optional<std::string> camera_serial;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_lens;
    std::uint64_t files_verified = 0;         // saturating
    std::uint64_t files_failed = 0;           // saturating; the cancellation is not counted
    std::uint64_t bytes_verified = 0;         // catalog sizes of the matched files, saturating
    RunStatus status = RunStatus::Completed;  // completed, failed or cancelled
};

Result<VerifyOriginalRunRow> verify_original_run_row(sqlite::Connection& connection,
                                                     const std::filesystem::path& catalog_path,
                                                     std::string_view run_id);

// The project's first enabled destination (by tier, priority, creation time) whose root text equals `root`'s; the
// SQL layer's no-rows error when there is none.
Result<VerifyDestinationRow> verify_destination_row(sqlite::Connection& connection,
                                                    const std::filesystem::path& catalog_path,
                                                    std::string_view project_id, const std::filesystem::path& root);

// The same, none when the project has no such destination.
Result<std::optional<VerifyDestinationRow>> recorded_verify_destination(sqlite::Connection& connection,
                                                                        const std::filesystem::path& catalog_path,
                                                                        std::string_view project_id,
                                                                        const std::filesystem::path& root);

// The files of the run's own record (core/catalog/run_records.hpp), on any destination, each once, by id.
Result<std::vector<std::int64_t>> run_record_file_ids(sqlite::Connection& connection,
                                                      const std::filesystem::path& catalog_path,
                                                      std::string_view run_id);

// The files of the run's own record (the files it copied or found already offloaded, in relative-path, size, time,
// id order) that have a state on the destination, whatever the state's status (carried with each file): a
// verification of a run reads that run's files, not the card's later or earlier ones.
Result<std::vector<VerifyRunFile>> verify_run_files(sqlite::Connection& connection,
                                                    const std::filesystem::path& catalog_path,
                                                    std::string_view project_id, std::string_view card_id,
                                                    std::string_view run_id, std::string_view destination_id);

// The volume name the verified run gave the destination at `canonical_root` in its destination volumes snapshot
// (the entry of that root, else the matching one with the longest root); none without a usable entry.
std::optional<std::string> verify_snapshot_volume_name(const VerifyOriginalRunRow& run,
                                                       const std::filesystem::path& canonical_root);

// Records the verification as one complete ingest_runs row of kind "verify" naming the destination `volume_name`,
// writes `state_changes` onto the files' states on the destination, and records `outcomes` as the run's own record
// of the copies it read (core/catalog/run_records.hpp: "verified", each as found, a verification time only for a
// copy that matched), in one transaction under the catalog write guard: a copy proven damaged or missing becomes
// "failed" (its error kept, its last verification time left), a copy read back intact becomes "verified" again as
// of `finished_at`. The records of the offloads stay as they are: what they proved at their time is theirs, and
// what a verification found later shows beside them as a note (run_copy_notes). `canonical_root` is the
// destination root as verified.
Status insert_verify_run(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                         const VerifyOriginalRunRow& run, const VerifyDestinationRow& destination,
                         const std::filesystem::path& canonical_root, std::string_view volume_name,
                         std::int64_t started_at, const VerifyRunResult& result,
                         std::span<const VerifyStateChange> state_changes = {},
                         std::span<const VerifyFileOutcome> outcomes = {});

// The catalog as verifying a past run again reads and records it: the run, the destination and its copies, and the
// verification's own run. Holds one pooled connection of its catalog for its life (the thread that opened it must
// not take another of the same catalog meanwhile); used on one thread.
class VerifyRunRecorder : public CatalogObject<VerifyRunRecorder> {
public:
    // verify_original_run_row.
    Result<VerifyOriginalRunRow> original_run(std::string_view run_id);
    // recorded_verify_destination.
    Result<std::optional<VerifyDestinationRow>> destination_at(std::string_view project_id,
                                                               const std::filesystem::path& root);
    // run_record_file_ids.
    Result<std::vector<std::int64_t>> files_of_run(std::string_view run_id);
    // is_noted_destination_drive.
    Result<std::optional<bool>> is_noted_drive(std::string_view destination_id,
                                               const std::optional<DriveIdentity>& drive);
    // verify_run_files.
    Result<std::vector<VerifyRunFile>> files_to_verify(std::string_view project_id, std::string_view card_id,
                                                       std::string_view run_id, std::string_view destination_id);
    // insert_verify_run.
    Status record(const VerifyOriginalRunRow& run, const VerifyDestinationRow& destination,
                  const std::filesystem::path& canonical_root, std::string_view volume_name, std::int64_t started_at,
                  const VerifyRunResult& result, std::span<const VerifyStateChange> state_changes,
                  std::span<const VerifyFileOutcome> outcomes);

private:
    friend CatalogObject;
    using CatalogObject::CatalogObject;
};

// A later finding about one copy a run made: the copy (the card path, its destination), when it was found damaged or
// missing and why, by a verification or by a later run of the card that found the copy changed, and the run that has
// replaced it since, if one has (that later run itself, when it was the finder).
struct RunCopyNote {
    std::string rel_path;  // on the card, in its escaped form (escaped_name_text)
    std::string destination_id;
    std::string destination_name;  // the destination's stored name
    std::string root_path;
    std::uint32_t tier = 0;
    std::string verification_run_id;  // the verification, or the run, that found it
    std::int64_t found_at = 0;        // the finder's start, Unix seconds
    std::string finding;              // its reason: "checksum_mismatch", "missing_destination_file", ...
    std::optional<std::string> replaced_by_run_id;
    std::optional<std::int64_t> replaced_at;  // the replacing run's start
    bool operator==(const RunCopyNote&) const = default;
};

// The notes of `run_id`: for each copy the run recorded verified (copied, backed up, or found already there), the
// first verification after it that found that very copy (same file, destination and path, not made again in
// between) damaged or missing, or the later run that made it again having found it changed and moved it aside, in the
// report's file order. A run's own record is never changed by a verification; this
// is how its receipt and report tell what became of its copies since.
Result<std::vector<RunCopyNote>> run_copy_notes(sqlite::Connection& connection,
                                                const std::filesystem::path& catalog_path, std::string_view run_id);

}  // namespace quivane
