// The receipt of one run: its counters as recorded, its status and integrity issues, and for every enabled
// destination of its project how many of the run's files have a state there and how many of those are verified.
//
// A run's files are the file rows whose run_id is the run (a later run that records a file again takes its row
// over). The receipt reads through its own read-only connection, outside the pool and without the schema step;
// it writes nothing and takes no engine lock. Every failure is QuivaneError::Catalog naming the catalog path as
// passed: "unable to open database file" for a missing catalog, "Query returned no rows" for a run that is not in
// the catalog under this project, an out-of-range error for a negative counter or a tier beyond 32 bits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

struct RunReceiptDestination {
    std::string destination_id;
    std::string display_name;
    std::uint32_t tier = 0;  // 0 the primary destination, 1 and above mirrors
    std::string root_path;
    std::uint64_t verified = 0;  // states the run wrote here for its files with status "verified"
    std::uint64_t total = 0;     // states the run wrote here for its files, any status
    bool operator==(const RunReceiptDestination&) const = default;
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
    std::uint64_t files_not_copied = 0;  // files a stopped run never attempted (its stored stop warning)
    bool operator==(const RunReceipt&) const = default;
};

// A destination row as the receipt reads it.
struct ReconcileDestinationCatalog {
    std::string id;
    std::string display_name;
    std::uint32_t tier = 0;
    std::string root_path;
    bool operator==(const ReconcileDestinationCatalog&) const = default;
};

Result<RunReceipt> run_receipt(const std::filesystem::path& catalog_path, std::string_view project_id,
                               std::string_view run_id);

// The project's enabled destinations that have a root path: by tier (primary first), priority, creation time.
Result<std::vector<ReconcileDestinationCatalog>> reconcile_enabled_destinations(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path, std::string_view project_id);

// (verified, total) over the states on `destination_id` of the files that `run_id` owns, written while the run ran
// (an unfinished run: since it started).
Result<std::pair<std::uint64_t, std::uint64_t>> run_receipt_destination_counts(
    sqlite::Connection& connection, const std::filesystem::path& catalog_path, std::string_view project_id,
    std::string_view run_id, std::string_view destination_id);

}  // namespace quivane
