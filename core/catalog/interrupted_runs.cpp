#include "core/catalog/interrupted_runs.hpp"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/file_issues.hpp"
#include "core/ingest/result.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/transaction_numbers.hpp"
#include "core/catalog/write_errors.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunningRunsSql = "SELECT id FROM ingest_runs WHERE status = 'running' AND kind IS NULL";

// What the run left: the copies it made and recorded (its file rows, less the copies it found in place and adopted,
// which it recorded as found), the files it found already copied (every file it recorded as found), the last time it
// recorded one, and how many files it set out to copy (NULL for a run of an older version). A run that recorded
// nothing counts no copy: the rows are counted by their own ids, never by the run's joined row.
constexpr std::string_view kRunWorkSql =
    "SELECT COUNT(f.id), COALESCE(SUM(f.size), 0), "
    "COALESCE((SELECT MAX(dfs.verified_at) FROM destination_file_states dfs "
    "JOIN files g ON g.project_id = dfs.project_id AND g.id = dfs.file_id "
    "WHERE g.project_id = r.project_id AND g.run_id = r.id AND dfs.verified_at >= r.started_at), r.started_at), "
    "(SELECT COUNT(DISTINCT s.file_id) FROM run_file_states s WHERE s.run_id = r.id AND s.action = 'skipped'), "
    "r.files_planned "
    "FROM ingest_runs r LEFT JOIN files f ON f.project_id = r.project_id AND f.run_id = r.id "
    "AND NOT EXISTS (SELECT 1 FROM run_file_states a WHERE a.run_id = r.id AND a.file_id = f.id "
    "AND a.action = 'skipped') "
    "WHERE r.id = ?1 GROUP BY r.id";

// A run keeps the files it found already copied in memory until it finishes, and a killed run never finishes: the
// files of its card that earlier runs had proven on its primary destination are what it found (or would have found)
// there, and are recorded as such, with their states as the catalog holds them. Without this, a card killed a second
// time would count as not copied every file whose verified copy the first run left on the drive.
constexpr std::string_view kRecordFoundCopiesSql =
    "INSERT INTO run_file_states(run_id, project_id, file_id, action, destination_id, dest_rel_path, status, size, "
    "xxh64, verified_at) "
    "SELECT r.id, f.project_id, f.id, 'skipped', dfs.destination_id, dfs.dest_rel_path, dfs.status, dfs.size, "
    "dfs.xxh64, dfs.verified_at "
    "FROM ingest_runs r "
    "JOIN files f ON f.project_id = r.project_id AND f.card_id = r.card_id "
    "JOIN ingest_runs earlier ON earlier.id = f.run_id AND earlier.rowid < r.rowid "
    "JOIN destinations d ON d.project_id = r.project_id AND d.tier = 0 "
    "JOIN destination_file_states dfs ON dfs.project_id = f.project_id AND dfs.destination_id = d.id "
    "AND dfs.file_id = f.id AND dfs.status = 'verified' "
    "WHERE r.id = ?1 "
    "AND NOT EXISTS (SELECT 1 FROM run_file_states own WHERE own.run_id = r.id AND own.file_id = f.id) "
    "ON CONFLICT(run_id, file_id, destination_id) DO NOTHING";

// Only a run still "running" is ended: one its own process finished meanwhile keeps its row.
constexpr std::string_view kEndRunSql =
    "UPDATE ingest_runs\n"
    "SET finished_at = ?1,\n"
    "    status = 'cancelled',\n"
    "    files_copied = ?2,\n"
    "    bytes_copied = ?3,\n"
    "    files_skipped = ?4,\n"
    "    warnings = 1,\n"
    "    warnings_json = ?5\n"
    "WHERE id = ?6 AND status = 'running'";

// Run ids the engine makes are file-name safe; any other id is never turned into a path.
bool safe_lock_name(std::string_view run_id) {
    if (run_id.empty() || run_id.front() == '.') return false;
    for (const char c : run_id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

fs::path lock_file(const fs::path& catalog_path, std::string_view run_id) {
    return run_locks_folder(catalog_path) / (std::string(run_id) + ".lock");
}

Status end_run(sqlite::Connection& db, const fs::path& catalog_path, const std::string& run_id) {
    const std::uint64_t tx = next_catalog_transaction_number();
    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());
    const auto write_error = [&](std::string_view operation, std::string_view statement, std::string text,
                                 SqliteError error) {
        return std::unexpected(catalog_write_error_with_context(
            catalog_path, CatalogWriteContext{std::nullopt, tx, operation, statement}, std::move(text), error));
    };
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) {
        return write_error("end_interrupted_run.begin_transaction", "BEGIN DEFERRED TRANSACTION",
                           "starting end_interrupted_run transaction", transaction.error());
    }
    // Only a run still "running" is looked at: one its own process finished meanwhile keeps its record.
    auto running = db.query_exists("SELECT 1 FROM ingest_runs WHERE id = ?1 AND status = 'running'", {run_id});
    if (!running) return std::unexpected(catalog_error(catalog_path, running.error()));
    if (!*running) return {};
    if (auto r = db.execute(kRecordFoundCopiesSql, {run_id}); !r) {
        return write_error("end_interrupted_run.record_found_copies", "INSERT INTO run_file_states(...) SELECT",
                           "recording the copies a run left running found", r.error());
    }

    const auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    std::int64_t copied = 0;
    std::int64_t bytes = 0;
    std::int64_t finished_at = 0;
    std::int64_t skipped = 0;
    std::optional<std::int64_t> planned;
    {
        auto stmt = db.prepare(kRunWorkSql);
        if (!stmt) return fail(stmt.error());
        if (auto b = stmt->bind({run_id}); !b) return fail(b.error());
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        copied = stmt->column_int64(0);
        bytes = stmt->column_int64(1);
        finished_at = stmt->column_int64(2);
        skipped = stmt->column_int64(3);
        if (!stmt->column_is_null(4)) planned = stmt->column_int64(4);
    }
    // The files of the card the run never copied: what it set out to copy less what it copied and found copied.
    // Without its planned count (a run of an older version) the warning says no number.
    std::uint64_t not_copied = 0;
    if (planned) {
        const std::int64_t left = *planned - copied - skipped;
        not_copied = left > 0 ? static_cast<std::uint64_t>(left) : 0;
    }
    const std::string warnings = file_warnings_json(
        {run_stop_warning(not_copied, std::string(kInterruptedRunMessage), FileIssueReason::RunInterrupted)});

    if (auto r = db.execute(kEndRunSql, {finished_at, copied, bytes, skipped, warnings, run_id}); !r) {
        return write_error("end_interrupted_run.update_ingest_run", "UPDATE ingest_runs SET finished_at = ...",
                           "ending a run left running", r.error());
    }
    if (auto r = transaction->commit(); !r) {
        return write_error("end_interrupted_run.commit", "COMMIT", "committing end_interrupted_run transaction",
                           r.error());
    }
    return {};
}

}  // namespace

fs::path run_locks_folder(const fs::path& catalog_path) {
    fs::path folder = catalog_path;
    folder += "-runs";
    return folder;
}

Result<std::unique_ptr<platform::RunLockHold>> hold_run_alive(const fs::path& catalog_path, std::string_view run_id) {
    const fs::path folder = run_locks_folder(catalog_path);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(QuivaneError::io_errno(folder, ec.value()));
    if (!safe_lock_name(run_id)) return std::unexpected(QuivaneError::io_message(folder, "run id is not a file name"));
    const fs::path path = lock_file(catalog_path, run_id);
    auto hold = platform::Facility<platform::RunLocks>::get().try_hold(path);
    if (!hold) return std::unexpected(QuivaneError::io_errno(path, hold.error()));
    if (!*hold) return std::unexpected(QuivaneError::io_errno(path, EWOULDBLOCK));
    return std::move(*hold);
}

Result<std::uint64_t> end_interrupted_runs(sqlite::Connection& connection, const fs::path& catalog_path) {
    std::vector<std::string> running;
    {
        auto stmt = connection.prepare(kRunningRunsSql);
        if (!stmt) return std::unexpected(catalog_error(catalog_path, stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
            if (!*row) break;
            running.push_back(stmt->column_text(0));
        }
    }
    std::uint64_t ended = 0;
    for (const std::string& run_id : running) {
        // The dead run's lock is held while its row is ended, so a second caller cannot end it too.
        std::unique_ptr<platform::RunLockHold> hold;
        if (safe_lock_name(run_id)) {
            std::error_code ec;
            if (!fs::is_directory(run_locks_folder(catalog_path), ec)) {
                // No run of this catalog holds a lock now.
            } else {
                auto taken = platform::Facility<platform::RunLocks>::get().try_hold(lock_file(catalog_path, run_id));
                if (!taken) continue;   // cannot tell: left as it is
                if (!*taken) continue;  // its process still runs it
                hold = std::move(*taken);
            }
        }
        if (auto done = end_run(connection, catalog_path, run_id); !done) return std::unexpected(done.error());
        ++ended;
    }
    return ended;
}

}  // namespace quivane
