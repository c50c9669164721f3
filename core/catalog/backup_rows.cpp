/*
 * Reads from the catalog what the safety backup's status needs: the card's latest offload run, the
 * primary copies verified for it, the enabled backup destination at a given root, and each of the
 * card's file states on one backup. Each reader prepares one statement, binds its parameters and
 * steps through the rows. A SQLite failure, or a required text column that column_required_text
 * rejects, becomes a catalog error naming the catalog path. BackupStatusReader's methods pass
 * their own connection and catalog path to the free reader with the same purpose, and also forward
 * end_interrupted_runs.
 */
#include "core/catalog/backup_rows.hpp"

#include "core/base/paths.hpp"
#include "core/catalog/columns.hpp"
#include "core/catalog/interrupted_runs.hpp"
#include "core/catalog/write_errors.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// The minimum tier is bound to 1 below, so tier-0 primaries are left out. The ORDER BY decides
// which destination wins when two share a root.
constexpr std::string_view kBackupDestinationsSql =
    "SELECT id, display_name, root_path "
    "FROM destinations "
    "WHERE project_id = ?1 AND tier >= ?2 AND enabled = 1 AND root_path IS NOT NULL "
    "ORDER BY tier, priority, created_at";

// The card's latest run, and the verified primary files it recorded or verified again since it started. The card's
// files come first (CROSS JOIN fixes the order), so the cost follows the card and not the project's states. A
// verification of the card's copies is no pass of its backup: the latest run is the card's latest offload.
constexpr std::string_view kPrimaryRowsSql =
    "WITH latest_run AS ("
    "SELECT id, started_at FROM ingest_runs "
    "WHERE project_id = ?1 AND card_id = ?2 AND kind IS NULL "
    "ORDER BY started_at DESC, id DESC LIMIT 1"
    ") "
    "SELECT f.id, d.root_path, dfs.dest_rel_path, dfs.size "
    "FROM files f "
    "CROSS JOIN destination_file_states dfs ON f.project_id = dfs.project_id AND f.id = dfs.file_id "
    "JOIN destinations d ON d.project_id = dfs.project_id AND d.id = dfs.destination_id "
    "JOIN latest_run lr "
    "WHERE dfs.project_id = ?1 AND f.card_id = ?2 AND d.tier = 0 AND d.enabled = 1 "
    "AND dfs.status = 'verified' "
    "AND (f.run_id = lr.id OR COALESCE(dfs.verified_at, 0) >= lr.started_at) "
    "ORDER BY dfs.dest_rel_path";

// The card's files first, then each one's state at the backup. A state whose file belongs to another project is
// never among the primary rows and so is passed over below; leaving it out here changes nothing and lets the
// card's files be found through the project.
constexpr std::string_view kBackupRowsSql =
    "SELECT dfs.file_id, dfs.status, dfs.dest_rel_path, dfs.size, dfs.last_error, "
    "EXISTS(SELECT 1 FROM run_file_states r "
    "WHERE r.run_id = ?4 AND r.file_id = dfs.file_id AND r.destination_id = dfs.destination_id) "
    "FROM files f "
    "CROSS JOIN destination_file_states dfs ON f.id = dfs.file_id AND f.project_id = dfs.project_id "
    "WHERE dfs.project_id = ?1 AND dfs.destination_id = ?2 AND f.card_id = ?3 "
    "ORDER BY dfs.dest_rel_path";

// "kind IS NULL" keeps only offload runs, as latest_run does in kPrimaryRowsSql. When two runs
// started at the same time, the larger id counts as later.
constexpr std::string_view kLatestRunSql =
    "SELECT id, status, destination_volumes_json FROM ingest_runs WHERE project_id = ?1 AND card_id = ?2 "
    "AND kind IS NULL "
    "ORDER BY started_at DESC, id DESC LIMIT 1";

}  // namespace

Result<std::optional<LatestRun>> read_latest_run(sqlite::Connection& connection, const fs::path& catalog_path,
                                                 std::string_view project_id, std::string_view card_id) {
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = connection.prepare(kLatestRunSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id, card_id}); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // A card with no offload run gives an empty optional, not an error.
    if (!*row) return std::optional<LatestRun>();
    // destination_volumes_json may be NULL, so it is read as optional text.
    return std::optional<LatestRun>(
        LatestRun{stmt->column_text(0), stmt->column_text(1), stmt->column_optional_text(2)});
}

Result<std::vector<PrimaryVerifiedRow>> read_primary_verified_rows(sqlite::Connection& connection,
                                                                   const fs::path& catalog_path,
                                                                   std::string_view project_id,
                                                                   std::string_view card_id) {
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = connection.prepare(kPrimaryRowsSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id, card_id}); !b) return fail(b.error());
    std::vector<PrimaryVerifiedRow> rows;
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        PrimaryVerifiedRow row;
        row.file_id = stmt->column_int64(0);
        // A row whose root or relative path is rejected here ends the whole read with an error; it
        // is not skipped.
        auto root_path = sqlite::column_required_text(*stmt, 1, "root_path");
        if (!root_path) return fail(root_path.error());
        auto dest_rel_path = sqlite::column_required_text(*stmt, 2, "dest_rel_path");
        if (!dest_rel_path) return fail(dest_rel_path.error());
        row.root_path = std::move(*root_path);
        row.dest_rel_path = std::move(*dest_rel_path);
        row.size = stmt->column_int64(3);
        // A row with a negative size is dropped without an error; a size of -1 is simply absent
        // from the result.
        if (row.size < 0) continue;
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::optional<MatchedDestination>> find_enabled_backup_for_root(sqlite::Connection& connection,
                                                                       const fs::path& catalog_path,
                                                                       std::string_view project_id,
                                                                       const fs::path& root) {
    // The given root is canonicalized before any SQL runs. Its failure is returned as it is, not
    // wrapped as a catalog error.
    auto canonical_root = canonicalize_with_missing(root);
    if (!canonical_root) return std::unexpected(canonical_root.error());
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = connection.prepare(kBackupDestinationsSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id, 1}); !b) return fail(b.error());
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(more.error());
        // Every row has been compared and none matched, so the result is an empty optional.
        if (!*more) return std::optional<MatchedDestination>{};
        auto id = sqlite::column_required_text(*stmt, 0, "id");
        if (!id) return fail(id.error());
        auto display_name = sqlite::column_required_text(*stmt, 1, "display_name");
        if (!display_name) return fail(display_name.error());
        // A stored root that cannot be canonicalized skips that row, so one bad destination
        // neither matches nor fails the lookup.
        auto row_root = canonicalize_with_missing(path_from_catalog_text(stmt->column_text(2)));
        if (!row_root) continue;
        // Both sides are canonicalized, so two spellings that canonicalize_with_missing maps to
        // one path still match. The first row in tier, priority and creation order is returned.
        if (*row_root == *canonical_root) {
            return std::optional<MatchedDestination>{MatchedDestination{std::move(*id), std::move(*display_name)}};
        }
    }
}

Result<std::vector<BackupStateRow>> read_backup_state_rows(sqlite::Connection& connection, const fs::path& catalog_path,
                                                           std::string_view project_id, std::string_view destination_id,
                                                           std::string_view card_id, std::string_view run_id) {
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = connection.prepare(kBackupRowsSql);
    if (!stmt) return fail(stmt.error());
    // run_id is ?4 and feeds the EXISTS column: recorded_by_run is true once this run has a
    // run_file_states row for the file on this destination.
    if (auto b = stmt->bind({project_id, destination_id, card_id, run_id}); !b) return fail(b.error());
    std::vector<BackupStateRow> rows;
    for (;;) {
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        BackupStateRow row;
        row.file_id = stmt->column_int64(0);
        auto state = sqlite::column_required_text(*stmt, 1, "status");
        if (!state) return fail(state.error());
        auto dest_rel_path = sqlite::column_required_text(*stmt, 2, "dest_rel_path");
        if (!dest_rel_path) return fail(dest_rel_path.error());
        row.status = std::move(*state);
        row.dest_rel_path = std::move(*dest_rel_path);
        row.size = stmt->column_int64(3);
        // last_error may be NULL and is read as optional text. States of every status are
        // returned, in dest_rel_path order.
        row.last_error = stmt->column_optional_text(4);
        row.recorded_by_run = stmt->column_int64(5) != 0;
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::uint64_t> BackupStatusReader::end_interrupted_runs() {
    return quivane::end_interrupted_runs(connection(), catalog_path());
}

Result<std::optional<MatchedDestination>> BackupStatusReader::backup_destination_at(std::string_view project_id,
                                                                                    const std::filesystem::path& root) {
    return find_enabled_backup_for_root(connection(), catalog_path(), project_id, root);
}

Result<std::vector<PrimaryVerifiedRow>> BackupStatusReader::primary_verified_rows(std::string_view project_id,
                                                                                  std::string_view card_id) {
    return read_primary_verified_rows(connection(), catalog_path(), project_id, card_id);
}

Result<std::optional<LatestRun>> BackupStatusReader::latest_run(std::string_view project_id, std::string_view card_id) {
    return read_latest_run(connection(), catalog_path(), project_id, card_id);
}

Result<std::vector<BackupStateRow>> BackupStatusReader::backup_state_rows(std::string_view project_id,
                                                                          std::string_view destination_id,
                                                                          std::string_view card_id,
                                                                          std::string_view run_id) {
    return read_backup_state_rows(connection(), catalog_path(), project_id, destination_id, card_id, run_id);
}

}  // namespace quivane
