// Verifying a past run again against one of its destinations: every file the catalog places on that destination
// for the run's card (from any run of the card, not only this one) is read back from the medium, hashed with
// XXH64 and compared with the checksum recorded when it was copied. The outcome is recorded as a new run of kind
// "verify"; the files' destination states are left as they are.
//
// Progress, per-file failures and state changes go to the event sink; pause and cancel are honoured between
// files. A catalog or root problem ends the verification with a QuivaneError and records nothing; a problem with
// one file becomes a failure of that file and the run's status becomes failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/ingest/session.hpp"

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
    bool operator==(const VerifyRunFile&) const = default;
};

struct VerifyRunResult {
    std::string run_id;                               // of the verification run recorded
    std::vector<FileFailure> failures;                // failed files, then the cancellation entry if cancelled
    std::vector<FileIntegrityIssue> integrity_issues;  // failed files only
    std::optional<std::string> camera_serial;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_lens;
    std::uint64_t files_verified = 0;  // saturating
    std::uint64_t files_failed = 0;    // saturating; the cancellation is not counted
    std::uint64_t bytes_verified = 0;  // catalog sizes of the matched files, saturating
    RunStatus status = RunStatus::Completed;  // completed, failed or cancelled
};

// Runs the whole verification on the calling thread, holding one pooled catalog connection throughout and the
// write guard only around the final insert. States: scanning, verifying, finalizing, then completed, failed or
// cancelled (no end state when it fails with a QuivaneError). Errors: Catalog for catalog failures, an unknown run
// ("Query returned no rows") or no enabled destination of the run's project at this root (the same text);
// DestinationRootNotFound naming the canonical root when it cannot be looked up; Io for a root that is not UTF-8.
Result<VerifyRunResult> verify_run_destination(const std::filesystem::path& catalog_path, std::string_view run_id,
                                               const std::filesystem::path& destination_root,
                                               std::optional<SessionControl> control, EventSink sink);

Result<VerifyOriginalRunRow> verify_original_run_row(sqlite::Connection& connection,
                                                     const std::filesystem::path& catalog_path,
                                                     std::string_view run_id);

// The project's first enabled destination (by tier, priority, creation time) whose root text equals `root`'s.
Result<VerifyDestinationRow> verify_destination_row(sqlite::Connection& connection,
                                                    const std::filesystem::path& catalog_path,
                                                    std::string_view project_id, const std::filesystem::path& root);

// The card's files (every run of it, in relative-path, size, time, id order) that have a state on the destination,
// whatever the state's status.
Result<std::vector<VerifyRunFile>> verify_run_files(sqlite::Connection& connection,
                                                    const std::filesystem::path& catalog_path,
                                                    std::string_view project_id, std::string_view card_id,
                                                    std::string_view destination_id);

// Records the verification as one complete ingest_runs row of kind "verify", in one transaction under the catalog
// write guard. `canonical_root` is the destination root as verified.
Status insert_verify_run(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                         const VerifyOriginalRunRow& run, const VerifyDestinationRow& destination,
                         const std::filesystem::path& canonical_root, std::int64_t started_at,
                         const VerifyRunResult& result);

}  // namespace quivane
