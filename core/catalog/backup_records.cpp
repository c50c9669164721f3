// The safety backup's two catalog writers (backup_records.hpp): a batch of backup states with the run's records of
// them, or the run's records alone, each in one transaction under the write guard. Calls the SQL wrapper, the
// destination states and the run records; nothing else.
#include "core/catalog/backup_records.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include "core/catalog/pool.hpp"
#include "core/catalog/run_records.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/catalog/transaction_numbers.hpp"
#include "core/catalog/write_errors.hpp"

namespace quivane {

namespace {

// A verified copy on the run's primary destination that is no longer the bytes it was proven to hold.
constexpr std::string_view kPrimaryCopyChangedSql =
    "UPDATE destination_file_states "
    "SET status = 'failed', last_error = ?1, verified_at = NULL "
    "WHERE project_id = ?2 AND destination_id = ?3 AND file_id = ?4 AND status = 'verified'";

// A file's recorded copy on a backup, and how many other files' states there name its path.
constexpr std::string_view kRecordedBackupCopySql =
    "SELECT dfs.dest_rel_path, dfs.status, "
    "(SELECT COUNT(*) FROM destination_file_states other "
    "WHERE other.project_id = dfs.project_id AND other.destination_id = dfs.destination_id "
    "AND other.dest_rel_path = dfs.dest_rel_path AND other.file_id <> dfs.file_id) "
    "FROM destination_file_states dfs "
    "WHERE dfs.project_id = ?1 AND dfs.destination_id = ?2 AND dfs.file_id = ?3";

// The `count` rows of a batch of backup outcomes in one transaction: each file's state on the backup too
// (with_states), or only the run's own record of it. `name` names the transaction in its errors. A row `found`
// names is recorded as a copy the run found there ("skipped"), every other as `made` (its backup, "mirrored", unless
// the caller says otherwise).
Status write_backup_rows(CatalogDb& catalog, std::size_t count, const BackupStateSource& row, bool with_states,
                         std::string_view name, const std::vector<bool>& found = {},
                         RunFileAction made = RunFileAction::BackedUp) {
    if (count == 0) return {};
    const std::uint64_t tx = next_catalog_transaction_number();
    auto guard = acquire_catalog_write_guard(catalog.catalog_path);
    if (!guard) return std::unexpected(guard.error());
    sqlite::Connection& db = catalog.conn.connection();
    const std::string transaction_name(name);
    const auto context = [&](std::string_view operation, std::string_view statement) {
        return CatalogWriteContext{catalog.conn.number(), tx, operation, statement};
    };
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) {
        return std::unexpected(catalog_write_error_with_context(
            catalog.catalog_path, context(transaction_name + ".begin_transaction", "BEGIN DEFERRED TRANSACTION"),
            "starting " + transaction_name + " transaction", transaction.error()));
    }
    // Each row's operation as the single-row writers name it: the state and its record, or the record alone.
    const std::string row_operation = with_states ? "record_destination_state" : transaction_name;
    const std::string upsert_operation = row_operation + ".upsert_destination_file_state";
    const std::string record_operation = row_operation + ".record_run_file_state";
    for (std::size_t k = 0; k < count; ++k) {
        const DestinationFileStateRecord& state = row(k);
        if (with_states) {
            if (auto r = upsert_destination_file_state_locked_with_context(
                    db, catalog.catalog_path, state, context(upsert_operation, kStateUpsertStatement));
                !r) {
                return r;
            }
        }
        const RunFileAction action = k < found.size() && found[k] ? RunFileAction::Skipped : made;
        if (auto r =
                record_run_file_state_locked(db, catalog.catalog_path, catalog.run_id, action, state,
                                             context(record_operation, "INSERT INTO run_file_states(...) ON CONFLICT"));
            !r) {
            return r;
        }
    }
    if (auto r = transaction->commit(); !r) {
        return std::unexpected(
            catalog_write_error_with_context(catalog.catalog_path, context(transaction_name + ".commit", "COMMIT"),
                                             "committing " + transaction_name + " transaction", r.error()));
    }
    return {};
}

}  // namespace

// Writes the rows of outcomes, each with the run's record of it, in one transaction.
Status write_backup_states(CatalogDb& catalog, std::span<const DestinationFileStateRecord> states,
                           const std::vector<bool>& found) {
    return write_backup_rows(
        catalog, states.size(), [states](std::size_t k) -> const auto& { return states[k]; }, true,
        "record_destination_states", found);
}

Status write_backup_states(CatalogDb& catalog, std::size_t count, const BackupStateSource& row) {
    return write_backup_rows(catalog, count, row, true, "record_destination_states");
}

// Writes the run's own record of `states` (backed up, as the run leaves them) in one transaction, leaving the
// files' states on the backup as they are.
Status write_backup_run_records(CatalogDb& catalog, std::span<const DestinationFileStateRecord> states) {
    return write_backup_rows(
        catalog, states.size(), [states](std::size_t k) -> const auto& { return states[k]; }, false,
        "record_run_file_states");
}

Status record_primary_copied_again(CatalogDb& catalog, const DestinationFileStateRecord& state) {
    return write_backup_rows(
        catalog, 1, [&state](std::size_t) -> const auto& { return state; }, true, "record_primary_copied_again", {},
        RunFileAction::Copied);
}

Status mark_primary_copy_changed(CatalogDb& catalog, std::int64_t file_id, std::string_view why) {
    const std::uint64_t tx = next_catalog_transaction_number();
    auto guard = acquire_catalog_write_guard(catalog.catalog_path);
    if (!guard) return std::unexpected(guard.error());
    if (auto r = catalog.conn.connection().execute(kPrimaryCopyChangedSql,
                                                   {why, catalog.project_id, catalog.primary_destination_id, file_id});
        !r) {
        return std::unexpected(catalog_write_error_with_context(
            catalog.catalog_path,
            CatalogWriteContext{catalog.conn.number(), tx, "mark_primary_copy_changed",
                                "UPDATE destination_file_states SET status = 'failed'"},
            "marking a changed primary copy failed", r.error()));
    }
    return {};
}

Result<std::optional<RecordedBackupCopy>> recorded_backup_copy(CatalogDb& catalog, std::string_view destination_id,
                                                               std::int64_t file_id) {
    std::optional<RecordedBackupCopy> recorded;
    auto row = catalog.conn.connection().query_first_row(
        kRecordedBackupCopySql, {catalog.project_id, destination_id, file_id}, [&](const sqlite::Statement& stmt) {
            recorded = RecordedBackupCopy{stmt.column_text(0), stmt.column_text(1), stmt.column_int64(2) > 0};
        });
    if (!row) return std::unexpected(catalog_error(catalog.catalog_path, row.error()));
    return recorded;
}

Status record_run_destination(CatalogDb& catalog, const DestinationRecord& record) {
    auto guard = acquire_catalog_write_guard(catalog.catalog_path);
    if (!guard) return std::unexpected(guard.error());
    return insert_or_update_destination_locked_with_context(
        catalog.conn.connection(), catalog.catalog_path, record,
        CatalogWriteContext{catalog.conn.number(), std::nullopt, "ensure_backup_destination.upsert_destination",
                            "INSERT INTO destinations(...) ON CONFLICT"});
}

Status record_primary_copy_state(CatalogDb& catalog, const DestinationFileStateRecord& state) {
    return upsert_destination_file_state_with_context(
        catalog.conn.connection(), catalog.catalog_path, state,
        CatalogWriteContext{catalog.conn.number(), std::nullopt,
                            "record_primary_verified_for_entry.upsert_destination_file_state", kStateUpsertStatement});
}

}  // namespace quivane
