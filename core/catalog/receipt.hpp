// The receipt of one run: its counters as recorded, its status and integrity issues, and for every enabled
// destination of its project how many of the run's files have a state there and how many of those are verified.
//
// A drive's line counts, for an offload, the card's files as the run saw them (run_card_files), so a drive that holds
// every copy the run made still falls short by the files it failed or never copied; a drive of the project the run
// never had (its destination snapshot does not name it and it holds nothing of the run) is not listed.
//
// A run's files are those of its own record (core/catalog/run_records.hpp): what it copied, found already offloaded,
// backed up or read back, with their states as the run left them, so later work never changes a receipt's counts (what
// a later verification found of the run's copies comes as notes beside them); a verification's record holds the
// copies it read back, on the destination it read. A destination is named by its volume: the name this run's
// destination snapshot gives its root, else the newest name another run of the project recorded for it, else its stored
// name (the primary's placeholder name giving way to its root's last folder). The receipt reads through its own
// read-only connection, outside the pool and without the schema step; it writes nothing and takes no engine lock. Every
// failure is QuivaneError::Catalog naming the catalog path as passed: "unable to open database file" for a missing
// catalog, "Query returned no rows" for a run that is not in the catalog under this project, an out-of-range error for
// a negative counter or a tier beyond 32 bits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/catalog/verify_runs.hpp"

namespace quivane {

struct RunReceiptDestination {
    std::string destination_id;
    std::string display_name;  // the volume's name (see above)
    std::uint32_t tier = 0;    // 0 the primary destination, 1 and above backups
    std::string root_path;
    std::uint64_t verified = 0;  // the run's files recorded here with status "verified"
    // The run's files recorded here, any status; for a backup (tier 1 and above) the run recorded any file on, at
    // least the files the run verified on its primary destination: all of them were to be backed up.
    std::uint64_t total = 0;
    // A backup the run was given but never began (it ended first): none of the run's verified files are on it.
    bool not_started = false;
    // Every file the run was to put on this drive has a proven copy there: nothing short, nothing of the run failed
    // or left uncopied. The one test of a complete drive; the receipt's readers show it as it is.
    bool complete = false;
    bool operator==(const RunReceiptDestination&) const = default;
};

// One warning the run stored, as a receipt shows it.
struct RunReceiptWarning {
    std::string rel_path;
    std::string reason;
    std::string message;
    // The files a stopped run never attempted, on the warning that stopped it; nothing on any other warning.
    std::optional<std::uint64_t> not_copied{};
    // On a drive's warning that it is full: the bytes the files left needed there and the bytes it had free.
    std::optional<std::uint64_t> needed_bytes{};
    std::optional<std::uint64_t> free_bytes{};
    // On a refusal before anything was written: the share of the drive kept free beyond the bytes needed.
    std::optional<std::uint64_t> kept_free_percent{};
    bool operator==(const RunReceiptWarning&) const = default;
};

// The stored warnings of one reason: how many there are, and the first few of them in their order.
struct RunReceiptWarningGroup {
    std::string reason;
    std::uint64_t count = 0;
    std::vector<RunReceiptWarning> first;
    bool operator==(const RunReceiptWarningGroup&) const = default;
};

struct RunReceipt {
    std::string run_id;
    std::string project_id;
    std::string card_id;
    std::uint64_t new_copied = 0;         // files_copied
    std::uint64_t already_offloaded = 0;  // files_skipped
    std::uint64_t total_for_run = 0;      // copied + skipped (saturating)
    std::uint64_t filtered = 0;
    std::uint64_t failed = 0;
    std::uint64_t warnings = 0;
    std::uint64_t bytes_copied = 0;
    std::string status;  // as stored, "running" while unfinished
    std::vector<RunReceiptDestination> destinations;
    std::string integrity_issues_json;  // unparsed
    // Only when asked for: the run's stored warnings grouped by reason (summarize_warning_details); absent when the
    // run stored none.
    std::optional<std::vector<RunReceiptWarningGroup>> warning_groups;
    std::uint64_t files_not_copied = 0;    // files a stopped run never attempted (its stored stop warning)
    std::string stop_reason{};             // the reason its stored stop warning gives; empty for a run not stopped
    std::optional<DriveRoom> stop_room{};  // the room its stop warning says a full drive lacked
    // What later verifications found of the copies the run made (run_copy_notes); the counts above stay the run's.
    std::vector<RunCopyNote> copy_notes{};
    // The card's files its runs copied up to and including this one, each file once (a copy made again, of a
    // damaged or missing copy, is not a new file of the card).
    std::uint64_t card_files_copied = 0;
    // What the run backed up of files it did not copy to its primary (run_backed_up_only).
    std::uint64_t files_backed_up = 0;
    std::uint64_t bytes_backed_up = 0;
    // The card's files as the run saw them (run_card_files): copied, already verified, failed and not copied.
    std::uint64_t card_files = 0;
    // Every one of them has a proven copy on every drive the run was to put it on (each destination complete).
    bool complete = false;
    bool operator==(const RunReceipt&) const = default;
};

// The card's files as a run saw them, each counted once in one of its counts: those it copied, those it found
// already verified, those that failed and those it never copied (saturating). Every way a run ends keeps its
// counts so that they add up to this; each drive the run was to put the card on is measured against it.
std::uint64_t run_card_files(std::uint64_t copied, std::uint64_t already_verified, std::uint64_t failed,
                             std::uint64_t not_copied);

// A destination row as the receipt reads it.
struct ReconcileDestinationCatalog {
    std::string id;
    std::string display_name;
    std::uint32_t tier = 0;
    std::string root_path;
    bool operator==(const ReconcileDestinationCatalog&) const = default;
};

// `warnings_per_reason`: also the run's stored warnings, that many of each reason kept, for a receipt that shows them.
Result<RunReceipt> run_receipt(const std::filesystem::path& catalog_path, std::string_view project_id,
                               std::string_view run_id, std::optional<std::size_t> warnings_per_reason = std::nullopt);

// A run's stored warning details (the JSON text of ingest_runs.warnings_json) grouped by reason in the order each
// reason first appears, each group counting all of its warnings and keeping the first `kept`. Read as the report
// data's readers read them, leniently: an element that is not an object with the texts "relPath", "reason" and
// "message" is left out; text that is not an array gives none. Read event by event, never as a whole tree, so a run
// with tens of thousands of warnings costs one pass and a few of them.
std::optional<std::vector<RunReceiptWarningGroup>> summarize_warning_details(std::string_view json, std::size_t kept);

// What one pass over a run's stored warnings finds: the groups as above (absent when the text is not a list), and the
// files its stop warning says were not copied (0 without one) with that warning's reason.
struct StoredWarningsSummary {
    std::optional<std::vector<RunReceiptWarningGroup>> groups;
    std::uint64_t files_not_copied = 0;
    std::string stop_reason{};             // the stop warning's reason (is_run_stop_warning); empty without one
    std::optional<DriveRoom> stop_room{};  // the stop warning's room, for a drive that was full
};

// Summarizes the stored warnings of the run in ingest_runs row `rowid` (which must hold text), read a chunk at a time;
// a read that fails part-way is an error, never a shorter summary.
sqlite::SqlResult<StoredWarningsSummary> summarize_stored_warnings(sqlite::Connection& connection, std::int64_t rowid,
                                                                   std::size_t kept);

// The project's enabled destinations that have a root path: by tier (primary first), priority, creation time.
Result<std::vector<ReconcileDestinationCatalog>> reconcile_enabled_destinations(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path, std::string_view project_id);

// (verified, total) over the record of `run_id` on `destination_id`.
Result<std::pair<std::uint64_t, std::uint64_t>> run_receipt_destination_counts(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path, std::string_view project_id,
    std::string_view run_id, std::string_view destination_id);

}  // namespace quivane
