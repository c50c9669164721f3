// The run history: the runs recorded in the catalog (ingests and verification runs), newest first, for one project
// or for all, and clearing a project's history.
//
// Clearing never deletes recorded copies. It writes a per-project time mark in `settings`
// ("history.clear_before.<project id>", Unix seconds as decimal text) that hides every run started at or before
// it, and deletes only those runs of the project that left nothing to look back at: no file rows, no record of
// files (core/catalog/run_records.hpp), no verification, no failures, warnings or integrity issues, not still
// running. Every other run stays, because its receipt, report and exports (and, for runs that own files, their
// file rows and destination states) refer to it; a running run stays so that its later records and its finish
// still find their row.
//
// Both calls take a pooled connection and bring the schema up to date first, so they may create the catalog.
// Errors are QuivaneError::Catalog naming the catalog path as passed (pool, open and schema errors as those steps
// report them). A stored negative value in a field held unsigned fails the call with an out-of-range error naming
// the column.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"

namespace quivane {

// One history row; fields in the list statement's column order.
struct IngestRunRow {
    std::string id;
    std::string project_id;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> finished_at;        // absent while the run is unfinished
    std::optional<std::uint64_t> duration_seconds;  // absent while unfinished; 0 when the finish precedes the start
    std::string cam_id;
    std::string cam_name;  // the run's camera display snapshot, else the camera's name, else its id
    std::string card_id;
    std::string card_subfolder;  // the run's card display snapshot, else the card's folder, else its id
    std::string status;          // "running" while unfinished
    std::uint64_t files_copied = 0;
    std::uint64_t files_skipped = 0;
    std::uint64_t files_failed = 0;
    std::uint64_t files_filtered = 0;
    std::uint64_t warnings = 0;
    std::uint64_t bytes_copied = 0;
    std::string log_path;
    std::string integrity_issues_json;  // stored JSON array text, unparsed
    std::optional<std::string> kind;    // "verify" for verification runs, absent for ingests
    std::optional<std::uint64_t> files_verified;
    std::string project_path;
    // A verification's drive, as its destination snapshot names it (volume name, else the root's last folder).
    std::optional<std::string> verified_destination;
    // Files a stopped run never attempted, read from its stored stop warning (warnings_json); neither copied nor
    // failed.
    std::uint64_t files_not_copied = 0;
    // What stopped the run, as its stored stop warning says (a reason name such as "source_disconnected"); empty for
    // a run that was not stopped.
    std::string stop_reason{};
    // The room a full drive lacked, as the stop warning says it.
    std::optional<DriveRoom> stop_room{};
    // What the run backed up of files it did not copy to its primary (run_backed_up_only): a start that completes a
    // backup copied nothing new, and these are the copies it wrote.
    std::uint64_t files_backed_up = 0;
    std::uint64_t bytes_backed_up = 0;
    bool operator==(const IngestRunRow&) const = default;
};

struct ClearIngestRunsResult {
    std::int64_t clear_before = 0;           // the mark just written
    std::uint64_t visible_rows_cleared = 0;  // the project's runs visible just before the clear
    std::uint64_t rows_deleted = 0;          // run rows deleted
    bool operator==(const ClearIngestRunsResult&) const = default;
};

// "history.clear_before." followed by the project id exactly as given.
std::string history_clear_mark_key(std::string_view project_id);

// The visible runs of one project (ties on the start time by run id descending), or of every project, each
// judged by its own mark (ties by run id ascending). A run is visible when it started after its project's mark
// (a missing mark counts as -1, a mark that is not a number as 0); runs without a project row are never listed.
// A project is asked for by its id or by the folder its destination was last found at (a drive mounted at another
// folder than before); an unknown project gives an empty list.
Result<std::vector<IngestRunRow>> list_ingest_runs(const std::filesystem::path& catalog_path,
                                                   const std::optional<std::string>& project_id);

// Sets the mark of the project (named as list_ingest_runs takes it) to now (replacing an earlier mark, even a later
// one), counts the runs that were visible before, and deletes the project's runs that left nothing to look back at
// (above), all in one transaction under the catalog write guard; on failure nothing changes.
Result<ClearIngestRunsResult> clear_ingest_runs(const std::filesystem::path& catalog_path, std::string_view project_id);

}  // namespace quivane
