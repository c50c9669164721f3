#include "core/catalog/receipt.hpp"

#include "core/base/saturating.hpp"
#include "core/catalog/columns.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/result.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunSql =
    "SELECT card_id, files_copied, files_skipped, files_filtered, files_failed, warnings, bytes_copied, status, "
    "integrity_issues_json, warnings_json "
    "FROM ingest_runs "
    "WHERE project_id = ?1 "
    "AND id = ?2";

constexpr std::string_view kDestinationsSql =
    "SELECT id, display_name, tier, root_path "
    "FROM destinations "
    "WHERE project_id = ?1 "
    "AND enabled = 1 "
    "AND root_path IS NOT NULL "
    "ORDER BY tier, priority, created_at";

// The run's files first (by run_id), then each one's state at the destination: the cost follows the run. CROSS
// JOIN fixes that order; left to itself the planner would walk every state of the destination instead.
// Only the states the run itself wrote count: one written before the run started (a backup an earlier run made of a
// file this run copied again) or after it ended (a later run's) is not this run's work. A state is written at its
// verification time, or, not verified, five minutes before its next retry; one without either counts as the run's.
constexpr std::string_view kCountsSql =
    "SELECT COUNT(*) AS total, "
    "COALESCE(SUM(CASE WHEN dfs.status = 'verified' THEN 1 ELSE 0 END), 0) AS verified "
    "FROM ingest_runs r "
    "CROSS JOIN files f "
    "ON f.project_id = r.project_id "
    "AND f.run_id = r.id "
    "CROSS JOIN destination_file_states dfs "
    "ON f.project_id = dfs.project_id "
    "AND f.id = dfs.file_id "
    "WHERE r.id = ?3 "
    "AND dfs.project_id = ?1 "
    "AND dfs.destination_id = ?2 "
    "AND COALESCE(dfs.verified_at, dfs.next_retry_at - 300, r.started_at) >= r.started_at "
    "AND COALESCE(dfs.verified_at, dfs.next_retry_at - 300, r.started_at) <= "
    "COALESCE(r.finished_at, COALESCE(dfs.verified_at, dfs.next_retry_at - 300, r.started_at))";

}  // namespace

Result<std::vector<ReconcileDestinationCatalog>> reconcile_enabled_destinations(sqlite::Connection& connection,
                                                                                const fs::path& catalog_path,
                                                                                std::string_view project_id) {
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = connection.prepare(kDestinationsSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id}); !b) return fail(b.error());
    std::vector<ReconcileDestinationCatalog> rows;
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        ReconcileDestinationCatalog row;
        auto id = sqlite::column_required_text(*stmt, 0, "id");
        if (!id) return fail(id.error());
        auto name = sqlite::column_required_text(*stmt, 1, "display_name");
        if (!name) return fail(name.error());
        const std::int64_t tier = stmt->column_int64(2);
        auto root = sqlite::column_required_text(*stmt, 3, "root_path");
        if (!root) return fail(root.error());
        auto tier32 = sqlite::checked_unsigned32(tier, 2);
        if (!tier32) return fail(tier32.error());
        rows.push_back({std::move(*id), std::move(*name), *tier32, std::move(*root)});
    }
    return rows;
}

Result<std::pair<std::uint64_t, std::uint64_t>> run_receipt_destination_counts(
    sqlite::Connection& connection, const fs::path& catalog_path, std::string_view project_id,
    std::string_view run_id, std::string_view destination_id) {
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = connection.prepare(kCountsSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id, destination_id, run_id}); !b) return fail(b.error());
    auto has_row = stmt->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return fail(sqlite::no_rows_error());
    auto verified = sqlite::checked_unsigned(stmt->column_int64(1), 1);
    if (!verified) return fail(verified.error());
    auto total = sqlite::checked_unsigned(stmt->column_int64(0), 0);
    if (!total) return fail(total.error());
    return std::pair{*verified, *total};
}

Result<RunReceipt> run_receipt(const fs::path& catalog_path, std::string_view project_id, std::string_view run_id) {
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto conn = open_catalog_connection_read_only(catalog_path);
    if (!conn) return std::unexpected(conn.error());

    RunReceipt receipt;
    receipt.run_id = std::string(run_id);
    receipt.project_id = std::string(project_id);
    {
        auto stmt = conn->prepare(kRunSql);
        if (!stmt) return fail(stmt.error());
        if (auto b = stmt->bind({project_id, run_id}); !b) return fail(b.error());
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) return fail(sqlite::no_rows_error());

        auto card_id = sqlite::column_required_text(*stmt, 0, "card_id");
        if (!card_id) return fail(card_id.error());
        std::int64_t counters[6];
        for (int i = 0; i < 6; ++i) counters[i] = stmt->column_int64(1 + i);
        auto status = sqlite::column_required_text(*stmt, 7, "status");
        if (!status) return fail(status.error());
        auto issues = sqlite::column_required_text(*stmt, 8, "integrity_issues_json");
        if (!issues) return fail(issues.error());
        receipt.files_not_copied = files_not_copied_in_warnings_json(stmt->column_text(9));

        // Column order: copied, skipped, filtered, failed, warnings, bytes.
        std::uint64_t* const fields[6] = {&receipt.new_copied, &receipt.already_offloaded, &receipt.filtered,
                                          &receipt.failed,     &receipt.warnings,          &receipt.bytes_copied};
        for (int i = 0; i < 6; ++i) {
            auto v = sqlite::checked_unsigned(counters[i], 1 + i);
            if (!v) return fail(v.error());
            *fields[i] = *v;
        }
        receipt.card_id = std::move(*card_id);
        receipt.status = std::move(*status);
        receipt.integrity_issues_json = std::move(*issues);
        receipt.total_for_run = saturating_add(receipt.new_copied, receipt.already_offloaded);
    }

    auto destinations = reconcile_enabled_destinations(*conn, catalog_path, project_id);
    if (!destinations) return std::unexpected(destinations.error());
    for (auto& d : *destinations) {
        auto counts = run_receipt_destination_counts(*conn, catalog_path, project_id, run_id, d.id);
        if (!counts) return std::unexpected(counts.error());
        receipt.destinations.push_back(RunReceiptDestination{std::move(d.id), std::move(d.display_name), d.tier,
                                                             std::move(d.root_path), counts->first,
                                                             counts->second});
    }
    return receipt;
}

}  // namespace quivane
