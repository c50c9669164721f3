// The catalog rows behind a card's backup status: the verified primary copies of its latest run, how that run ended,
// the backup destination recorded for a root, and each file's state at that backup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/catalog/catalog_object.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

// One verified primary file of a card's latest run.
struct PrimaryVerifiedRow {
    std::string root_path;
    std::string dest_rel_path;
    std::int64_t file_id = 0;
    std::int64_t size = 0;
};

// The enabled backup destination row recorded for a root.
struct MatchedDestination {
    std::string id;
    std::string display_name;
    bool operator==(const MatchedDestination&) const = default;
};

// One file's state at a backup destination, as stored.
struct BackupStateRow {
    std::string status;
    std::string dest_rel_path;
    std::optional<std::string> last_error;
    std::int64_t file_id = 0;
    std::int64_t size = 0;
    bool recorded_by_run = false;  // the run asked about wrote this state (its own record holds it)
};

// A card's latest run: its id and status ("running" while it runs, else how it ended), and the destination volumes
// it was given as its record stored them (none for a run that stored none).
struct LatestRun {
    std::string id;
    std::string status;
    std::optional<std::string> destination_volumes_json;
};

// The first enabled backup destination (tier 1 or more; by tier, priority, creation) whose root, canonicalised, is the
// canonical `root`; rows whose root cannot be canonicalised are passed over. Errors: `root` not canonicalisable
// (Io), query failures (Catalog naming `catalog_path`).
Result<std::optional<MatchedDestination>> find_enabled_backup_for_root(sqlite::Connection& connection,
                                                                       const std::filesystem::path& catalog_path,
                                                                       std::string_view project_id,
                                                                       const std::filesystem::path& root);

// The card's verified primary files of its latest run (recorded by it, or verified again since it started), in
// dest_rel_path order; rows with a negative size are left out. Catalog naming `catalog_path` on failure.
Result<std::vector<PrimaryVerifiedRow>> read_primary_verified_rows(sqlite::Connection& connection,
                                                                   const std::filesystem::path& catalog_path,
                                                                   std::string_view project_id,
                                                                   std::string_view card_id);

// The card's latest run (by start, then id), an offload: a verification of its copies backs nothing up. None for a
// card without offloads. Catalog naming `catalog_path` on failure.
Result<std::optional<LatestRun>> read_latest_run(sqlite::Connection& connection,
                                                 const std::filesystem::path& catalog_path, std::string_view project_id,
                                                 std::string_view card_id);

// Every state at `destination_id` of a file of the card, in dest_rel_path order, each saying whether the run `run_id`
// recorded it. Catalog naming `catalog_path` on failure, a missing status or path too.
Result<std::vector<BackupStateRow>> read_backup_state_rows(sqlite::Connection& connection,
                                                           const std::filesystem::path& catalog_path,
                                                           std::string_view project_id, std::string_view destination_id,
                                                           std::string_view card_id, std::string_view run_id = {});

// The catalog as a card's backup status reads it, on one pooled connection it holds for its life (the thread that
// opened it must not take another of the same catalog meanwhile). Reads only, apart from ending the runs whose
// process is gone.
class BackupStatusReader : public CatalogObject<BackupStatusReader> {
public:
    // Ends the runs left running by processes that are gone (end_interrupted_runs); how many.
    Result<std::uint64_t> end_interrupted_runs();
    // find_enabled_backup_for_root.
    Result<std::optional<MatchedDestination>> backup_destination_at(std::string_view project_id,
                                                                    const std::filesystem::path& root);
    // read_primary_verified_rows.
    Result<std::vector<PrimaryVerifiedRow>> primary_verified_rows(std::string_view project_id,
                                                                  std::string_view card_id);
    // read_latest_run.
    Result<std::optional<LatestRun>> latest_run(std::string_view project_id, std::string_view card_id);
    // read_backup_state_rows.
    Result<std::vector<BackupStateRow>> backup_state_rows(std::string_view project_id, std::string_view destination_id,
                                                          std::string_view card_id, std::string_view run_id = {});

private:
    friend CatalogObject;
    using CatalogObject::CatalogObject;
};

}  // namespace quivane
