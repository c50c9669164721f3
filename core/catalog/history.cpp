#include "core/catalog/history.hpp"

#include <sqlite3.h>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/catalog/columns.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/catalog/interrupted_runs.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/receipt.hpp"
#include "core/catalog/report.hpp"
#include "core/catalog/run_records.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/platform/clock.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kListHead =
    "SELECT r.id, r.project_id, r.started_at, r.finished_at, "
    "CASE "
    "WHEN r.finished_at IS NULL THEN NULL "
    "WHEN r.finished_at < r.started_at THEN 0 "
    "ELSE r.finished_at - r.started_at "
    "END AS duration_seconds, "
    "r.cam_id, "
    "COALESCE(r.cam_display, cams.name, r.cam_id) AS cam_name, "
    "r.card_id, "
    "COALESCE(r.card_display, cards.card_subfolder, r.card_id) AS card_subfolder, "
    "r.status, r.files_copied, r.files_skipped, r.files_failed, r.files_filtered, r.warnings, r.bytes_copied, "
    "r.log_path, r.integrity_issues_json, r.kind, r.files_verified, p.project_path, "
    "CASE WHEN r.kind = 'verify' THEN r.destination_volumes_json END AS verified_volumes, "
    "r.rowid, typeof(r.warnings_json) IN ('text', 'blob') AS has_warnings "
    "FROM ingest_runs r "
    "JOIN projects p ON p.id = r.project_id "
    "LEFT JOIN cams ON cams.project_id = r.project_id AND cams.id = r.cam_id "
    "LEFT JOIN cards ON cards.project_id = r.project_id AND cards.id = r.card_id ";

constexpr std::string_view kListOneProjectTail =
    "WHERE r.project_id = ?1 "
    "AND r.started_at > COALESCE(("
    "SELECT CAST(value AS INTEGER) "
    "FROM settings "
    "WHERE key = ?2"
    "), -1) "
    "ORDER BY r.started_at DESC, r.id DESC";

constexpr std::string_view kListAllProjectsTail =
    "LEFT JOIN settings s ON s.key = 'history.clear_before.' || r.project_id "
    "WHERE r.started_at > COALESCE(CAST(s.value AS INTEGER), -1) "
    "ORDER BY r.started_at DESC, r.id";

constexpr std::string_view kCountVisibleSql =
    "SELECT COUNT(*) "
    "FROM ingest_runs r "
    "WHERE r.project_id = ?1 "
    "AND r.started_at > COALESCE(("
    "SELECT CAST(value AS INTEGER) "
    "FROM settings "
    "WHERE key = ?2"
    "), -1)";

constexpr std::string_view kWriteMarkSql =
    "INSERT INTO settings(key, value) "
    "VALUES(?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// Only a run that left nothing to look back at is deleted: one that owns no file rows and has no record of files it
// copied, skipped, backed up or read back, is no verification, ended without failures, warnings or integrity issues,
// and is not still running (that one may not have recorded its first file yet; deleting it would leave its later
// records and its finish pointing at nothing). Every other run stays, hidden by the mark, with its receipt, report
// and exports.
constexpr std::string_view kDeleteRunsWithoutFilesSql =
    "DELETE FROM ingest_runs "
    "WHERE project_id = ?1 "
    "AND status <> 'running' "
    "AND kind IS NULL "
    "AND files_failed = 0 "
    "AND warnings = 0 "
    "AND TRIM(integrity_issues_json, ' ' || char(9, 10, 13)) IN ('', '[]') "
    "AND NOT EXISTS ("
    "SELECT 1 "
    "FROM files "
    "WHERE files.project_id = ingest_runs.project_id "
    "AND files.run_id = ingest_runs.id "
    "LIMIT 1"
    ") "
    "AND NOT EXISTS ("
    "SELECT 1 "
    "FROM run_file_states "
    "WHERE run_file_states.run_id = ingest_runs.id "
    "LIMIT 1"
    ")";

constexpr std::string_view kDeleteListingsOfDeletedRunsSql =
    "DELETE FROM run_card_files WHERE run_id NOT IN (SELECT id FROM ingest_runs)";

// The drive a verification read, as its snapshot names it: the volume name, else the root's last folder name.
std::optional<std::string> verified_destination_name(std::string_view volumes_json) {
    const std::vector<ReportDestinationVolumeSnapshot> snapshots = report_destination_snapshots_of_text(volumes_json);
    if (snapshots.empty()) return std::nullopt;
    const ReportDestinationVolumeSnapshot& verified = snapshots.front();
    if (verified.volume_name && !trim_unicode_white_space(*verified.volume_name).empty()) {
        return verified.volume_name;
    }
    return report_root_folder_name(verified.root_path);
}

sqlite::SqlResult<IngestRunRow> read_run_row(const sqlite::Statement& s) {
    using sqlite::column_required_text;
    IngestRunRow row;
    // Read column by column first (a NULL text fails here), then test the fields held unsigned, in column order.
    auto text = [&](int index, std::string_view name, std::string& out) -> sqlite::SqlStatus {
        auto v = column_required_text(s, index, name);
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
        return {};
    };
    if (auto r = text(0, "id", row.id); !r) return std::unexpected(r.error());
    if (auto r = text(1, "project_id", row.project_id); !r) return std::unexpected(r.error());
    row.started_at = s.column_int64(2);
    row.finished_at = s.column_optional_int64(3);
    const std::optional<std::int64_t> duration = s.column_optional_int64(4);
    if (auto r = text(5, "cam_id", row.cam_id); !r) return std::unexpected(r.error());
    if (auto r = text(6, "cam_name", row.cam_name); !r) return std::unexpected(r.error());
    if (auto r = text(7, "card_id", row.card_id); !r) return std::unexpected(r.error());
    if (auto r = text(8, "card_subfolder", row.card_subfolder); !r) return std::unexpected(r.error());
    if (auto r = text(9, "status", row.status); !r) return std::unexpected(r.error());
    std::int64_t counters[6];
    for (int i = 0; i < 6; ++i)
        counters[i] = s.column_int64(10 + i);
    if (auto r = text(16, "log_path", row.log_path); !r) return std::unexpected(r.error());
    if (auto r = text(17, "integrity_issues_json", row.integrity_issues_json); !r) return std::unexpected(r.error());
    row.kind = s.column_optional_text(18);
    const std::optional<std::int64_t> files_verified = s.column_optional_int64(19);
    if (auto r = text(20, "project_path", row.project_path); !r) return std::unexpected(r.error());
    row.project_path = catalog_path_display(row.project_path);

    auto d = sqlite::checked_unsigned(duration, 4);
    if (!d) return std::unexpected(d.error());
    row.duration_seconds = *d;
    std::uint64_t* const unsigned_counters[6] = {&row.files_copied,   &row.files_skipped, &row.files_failed,
                                                 &row.files_filtered, &row.warnings,      &row.bytes_copied};
    for (int i = 0; i < 6; ++i) {
        auto v = sqlite::checked_unsigned(counters[i], 10 + i);
        if (!v) return std::unexpected(v.error());
        *unsigned_counters[i] = *v;
    }
    auto fv = sqlite::checked_unsigned(files_verified, 19);
    if (!fv) return std::unexpected(fv.error());
    row.files_verified = *fv;
    if (auto volumes = s.column_optional_text(21)) row.verified_destination = verified_destination_name(*volumes);
    return row;
}

// The project a history request names: the project of that id, else the one whose destination was last found at
// that folder (asked by the folder a drive is mounted at now), else the text as given (no project: nothing listed).
Result<std::string> stored_project_id(sqlite::Connection& db, const fs::path& catalog_path,
                                      std::string_view project_id) {
    auto named = project_named_by_root_text(db, catalog_path, project_id);
    if (!named) return std::unexpected(named.error());
    return named->value_or(std::string(project_id));
}

}  // namespace

std::string history_clear_mark_key(std::string_view project_id) {
    return "history.clear_before." + std::string(project_id);
}

Result<std::vector<IngestRunRow>> list_ingest_runs(const fs::path& catalog_path,
                                                   const std::optional<std::string>& project_id) {
    auto conn = open_ready_catalog_connection(catalog_path);
    if (!conn) return std::unexpected(conn.error());
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    // A run whose process is gone is listed as what it became, never as running (best effort).
    (void)end_interrupted_runs(conn->connection(), catalog_path);

    std::string sql(kListHead);
    sql += project_id ? kListOneProjectTail : kListAllProjectsTail;
    auto stmt = conn->connection().prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (project_id) {
        auto stored = stored_project_id(conn->connection(), catalog_path, *project_id);
        if (!stored) return std::unexpected(stored.error());
        if (auto b = stmt->bind({*stored, history_clear_mark_key(*stored)}); !b) return fail(b.error());
    }

    std::vector<IngestRunRow> rows;
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        auto row = read_run_row(*stmt);
        if (!row) return fail(row.error());
        // The files a stopped run left come from the stop warning among its stored warnings, read a chunk at a time
        // while the statement still holds the row.
        if (stmt->column_int64(23) != 0) {
            auto warnings = summarize_stored_warnings(conn->connection(), stmt->column_int64(22), 0);
            if (!warnings) return fail(warnings.error());
            row->files_not_copied = warnings->files_not_copied;
            row->stop_reason = std::move(warnings->stop_reason);
            row->stop_room = warnings->stop_room;
        }
        // Only an offload that found files already on its primary can have backed up files it did not copy.
        if (!row->kind && row->files_skipped > 0) {
            auto backed_up = run_backed_up_only(conn->connection(), catalog_path, row->id);
            if (!backed_up) return std::unexpected(backed_up.error());
            row->files_backed_up = backed_up->files;
            row->bytes_backed_up = backed_up->bytes;
        }
        rows.push_back(std::move(*row));
    }
    return rows;
}

Result<ClearIngestRunsResult> clear_ingest_runs(const fs::path& catalog_path, std::string_view project_id) {
    auto conn = open_ready_catalog_connection(catalog_path);
    if (!conn) return std::unexpected(conn.error());
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    sqlite::Connection& db = conn->connection();

    auto stored = stored_project_id(db, catalog_path, project_id);
    if (!stored) return std::unexpected(stored.error());
    const std::string mark_key = history_clear_mark_key(*stored);
    const std::int64_t clear_before = now_unix_seconds();

    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());
    // Declared after the guard, so a failure rolls back before the guard is released.
    auto tx = sqlite::Transaction::begin(db);
    if (!tx) return fail(tx.error());

    auto visible = db.query_int64(kCountVisibleSql, {*stored, mark_key});
    if (!visible) return fail(visible.error());
    auto visible_count = sqlite::checked_unsigned(*visible, 0);
    if (!visible_count) return fail(visible_count.error());

    if (auto r = db.execute(kWriteMarkSql, {mark_key, std::to_string(clear_before)}); !r) return fail(r.error());
    if (auto r = db.execute(kDeleteRunsWithoutFilesSql, {*stored}); !r) return fail(r.error());
    const std::int64_t deleted = sqlite3_changes64(db.handle());
    // The card listings of the runs deleted go with them (rare: such a run saw a card and left no trace of it).
    if (deleted > 0) {
        if (auto r = db.execute(kDeleteListingsOfDeletedRunsSql); !r) return fail(r.error());
    }

    if (auto r = tx->commit(); !r) return fail(r.error());
    guard->release();
    return ClearIngestRunsResult{clear_before, *visible_count, static_cast<std::uint64_t>(deleted)};
}

}  // namespace quivane
