// The safety backup's two catalog writers (mirror_records.hpp): a batch of mirror states with the run's records of
// them, or the run's records alone, each in one transaction under the write guard. Calls the SQL wrapper, the
// destination states and the run records; nothing else.
#include "core/catalog/mirror_records.hpp"

#include <cstdint>

#include "core/catalog/pool.hpp"
#include "core/catalog/run_records.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/catalog/transaction_numbers.hpp"
#include "core/catalog/write_errors.hpp"

namespace quivane {

// Writes the rows of outcomes, each with the run's record of it, in one transaction.
Status write_mirror_states(CatalogDb& catalog, std::span<const DestinationFileStateRecord> states) {
    if (states.empty()) return {};
    const std::uint64_t tx = next_catalog_transaction_number();
    auto guard = acquire_catalog_write_guard(catalog.catalog_path);
    if (!guard) return std::unexpected(guard.error());
    sqlite::Connection& db = catalog.conn.connection();
    const auto context = [&](std::string_view operation, std::string_view statement) {
        return CatalogWriteContext{catalog.conn.number(), tx, operation, statement};
    };
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) {
        return std::unexpected(catalog_write_error_with_context(
            catalog.catalog_path, context("record_destination_states.begin_transaction", "BEGIN DEFERRED TRANSACTION"),
            "starting record_destination_states transaction", transaction.error()));
    }
    for (const DestinationFileStateRecord& state : states) {
        if (auto r = upsert_destination_file_state_locked_with_context(
                db, catalog.catalog_path, state,
                context("record_destination_state.upsert_destination_file_state", kStateUpsertStatement));
            !r) {
            return r;
        }
        if (auto r =
                record_run_file_state_locked(db, catalog.catalog_path, catalog.run_id, RunFileAction::Mirrored, state,
                                             context("record_destination_state.record_run_file_state",
                                                     "INSERT INTO run_file_states(...) ON CONFLICT"));
            !r) {
            return r;
        }
    }
    if (auto r = transaction->commit(); !r) {
        return std::unexpected(catalog_write_error_with_context(
            catalog.catalog_path, context("record_destination_states.commit", "COMMIT"),
            "committing record_destination_states transaction", r.error()));
    }
    return {};
}

// Writes the run's own record of `states` (mirrored, as the run leaves them) in one transaction, leaving the
// files' states on the mirror as they are.
Status write_mirror_run_records(CatalogDb& catalog, std::span<const DestinationFileStateRecord> states) {
    if (states.empty()) return {};
    const std::uint64_t tx = next_catalog_transaction_number();
    auto guard = acquire_catalog_write_guard(catalog.catalog_path);
    if (!guard) return std::unexpected(guard.error());
    sqlite::Connection& db = catalog.conn.connection();
    const auto context = [&](std::string_view operation, std::string_view statement) {
        return CatalogWriteContext{catalog.conn.number(), tx, operation, statement};
    };
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) {
        return std::unexpected(catalog_write_error_with_context(
            catalog.catalog_path, context("record_run_file_states.begin_transaction", "BEGIN DEFERRED TRANSACTION"),
            "starting record_run_file_states transaction", transaction.error()));
    }
    for (const DestinationFileStateRecord& state : states) {
        if (auto r =
                record_run_file_state_locked(db, catalog.catalog_path, catalog.run_id, RunFileAction::Mirrored, state,
                                             context("record_run_file_states.record_run_file_state",
                                                     "INSERT INTO run_file_states(...) ON CONFLICT"));
            !r) {
            return r;
        }
    }
    if (auto r = transaction->commit(); !r) {
        return std::unexpected(
            catalog_write_error_with_context(catalog.catalog_path, context("record_run_file_states.commit", "COMMIT"),
                                             "committing record_run_file_states transaction", r.error()));
    }
    return {};
}

}  // namespace quivane
