// What each run did with each file, kept with the run. A run's receipt, report data and exports read only this
// record, so they describe that run's own work: a later run that copies, skips or backs up the same file adds rows of
// its own and never changes or takes over an earlier run's.
//
// Table run_file_states, one row per run, file and destination the run worked on, holding the file's state on that
// destination as the run left it:
//   run_id, project_id, file_id;
//   action: "copied" (the run copied the file from the card to the destination), "skipped" (the run found the file
//     already there: the catalog's copy, or an identical file it adopted, on the primary or the backup), "mirrored"
//     (the run's safety backup of the file, made or tried), "verified" (a verification run read the copy back:
//     "verified" or "failed" as it found it, "pending" when the drive left before it could be read);
//   destination_id: NULL only in a row that says no more than that the run listed the file, which the migration
//     writes for a file of an older catalog that had no destination state;
//   dest_rel_path, status, size, xxh64 as in destination_file_states; verified_at only for a "verified" state.
// A row is written in the transaction of the write it describes and is never deleted. A later offload never changes
// it; only a verification does, carrying what it proved of that very copy (same file, destination and path) into
// the records of the offloads that hold it (core/catalog/verify_runs.hpp). A run that meets one file twice on one
// destination keeps the later row. The table is made by the catalog migration to
// version 71 (core/catalog/migrations.hpp), which also gives every run of an older catalog the record its report
// then showed.
//
// Writers hold the catalog write guard; failures are the detailed catalog write error with the caller's context.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/planning.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/catalog/write_errors.hpp"

namespace quivane {

enum class RunFileAction : std::uint8_t { Copied, Skipped, BackedUp, Verified };

constexpr std::string_view run_file_action_name(RunFileAction action) {
    switch (action) {
        case RunFileAction::Copied:
            return "copied";
        case RunFileAction::Skipped:
            return "skipped";
        case RunFileAction::BackedUp:
            return "mirrored";  // the word stored catalogs hold
        case RunFileAction::Verified:
            return "verified";
    }
    return "copied";
}

// SQL, true (1) when the copy the run record aliased `own` names (a verified state of its file on its destination,
// at its path) is known damaged now: the last proof of it since (a verification that read that path and found it
// intact or damaged or missing; a copy of the file made again on that destination replaces it) is a verification
// that failed. A verification that could not read the drive proves nothing and is not recorded as failed.
std::string recorded_copy_damaged_sql(std::string_view own);

// What a run wrote to its backups of files it did not copy to its primary (found there already): the copies a start
// that completes a backup made. Each file once, whatever number of backups it went to, with its size.
struct RunBackedUpOnly {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    bool operator==(const RunBackedUpOnly&) const = default;
};

// Those of the run `run_id`, from its record: its verified backup copies ("mirrored") of files it has no "copied"
// row for. Catalog naming `catalog_path` on failure.
Result<RunBackedUpOnly> run_backed_up_only(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                           std::string_view run_id);

// CREATE TABLE IF NOT EXISTS of run_file_states.
extern const char* const kRunFileStatesTableSql;

// Records `state` (as just written to destination_file_states) as the run's row for its file and destination.
Status record_run_file_state_locked(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                    std::string_view run_id, RunFileAction action,
                                    const DestinationFileStateRecord& state, const CatalogWriteContext& context);

// The same for several states, `actions[i]` the action of `states[i]`, in their order, in as few statements as the
// multi-row insert allows. Probes on failure: the run, the first state's destination, and the file of each state the
// failed statement wrote.
Status record_run_file_states_locked(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                     std::string_view run_id, std::span<const RunFileAction> actions,
                                     std::span<const DestinationFileStateRecord> states,
                                     const CatalogWriteContext& context);

// Records the files of `keys` (the card's files the run found already offloaded) as "skipped" on `destination_id`,
// each with its state there as the catalog holds it now (a catalogued copy without a state counts as the verified
// copy its row records). A key the catalog does not hold, or already recorded for the run, adds nothing.
Status record_run_skipped_files_locked(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                       std::string_view run_id, std::string_view project_id, std::string_view card_id,
                                       std::string_view destination_id, std::span<const CatalogFileKey> keys,
                                       const CatalogWriteContext& context);

// The card's files as the run `run_id` saw them at its start (table run_card_files, core/catalog/schema.hpp): name,
// size and own date of each, so that the files a run never copied (it was stopped, refused or killed) can be named
// later. One multi-row insert per 64 files, in the caller's transaction; a name listed twice is kept once. The
// caller holds the write guard. Io for a candidate whose key cannot be formed; the detailed catalog write error
// with the caller's context on a failed insert.
Status record_run_card_files_locked(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                    std::string_view run_id, std::span<const CandidateFile> candidates,
                                    const CatalogWriteContext& context);

// A file of a run's card it has no record of: it never copied, found or failed it.
struct RunCardFile {
    std::string src_rel_path;  // as the catalog stores names
    std::uint64_t size = 0;
    std::int64_t mtime_unix = 0;
    bool operator==(const RunCardFile&) const = default;
};

// The files of the run's card listing whose names are not in `accounted` (the names the run copied, found or failed),
// in name order. Nothing for a run without a listing (one of a catalog made before the listing was kept). Catalog
// error on failure.
Result<std::vector<RunCardFile>> run_card_files_left(sqlite::Connection& connection,
                                                     const std::filesystem::path& catalog_path, std::string_view run_id,
                                                     const std::set<std::string, std::less<>>& accounted);

// Gives every run of a catalog made before the record its rows, as its report showed them then: an ingest lists
// the files of its card it recorded ("copied") and those earlier runs of the card had recorded ("skipped"), each
// with its states on every destination; a verification lists the card's files of earlier runs with their state on
// the destination it verified. The caller holds the write guard and the transaction. Catalog error on failure.
Status backfill_run_file_states_locked(sqlite::Connection& connection, const std::filesystem::path& catalog_path);

}  // namespace quivane
