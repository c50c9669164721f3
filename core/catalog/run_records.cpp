/*
 * Writes and reads the per-run record in run_file_states and the card listing in run_card_files.
 * Writers batch rows through multi-row inserts with a fixed column count per row, keep the texts
 * they bind alive in vectors the parameters view, and on a failed write probe the run, destination
 * and file parents to name the missing one. Skipped rows are copied from the catalog's current
 * state rather than passed in. Readers count a run's backup-only copies and list the card files it
 * never accounted for. The backfill fills the record for catalogs made before it existed. All
 * writers expect the caller to hold the write guard and transaction.
 */
#include "core/catalog/run_records.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "core/base/paths.hpp"
#include "core/catalog/columns.hpp"
#include "core/catalog/schema.hpp"

namespace quivane {

namespace fs = std::filesystem;

// The key leads with the run, so a run's rows are read through it (the rows of one copy are found through an index
// of the catalog's, core/catalog/schema.hpp). A plain row id, as nothing refers to a row.
const char* const kRunFileStatesTableSql = R"sql(
CREATE TABLE IF NOT EXISTS run_file_states (
  id INTEGER PRIMARY KEY,
  run_id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  file_id INTEGER NOT NULL,
  action TEXT NOT NULL,
  destination_id TEXT NULL,
  dest_rel_path TEXT NULL,
  status TEXT NULL,
  size INTEGER NOT NULL,
  xxh64 TEXT NOT NULL,
  verified_at INTEGER NULL,
  UNIQUE(run_id, file_id, destination_id),
  FOREIGN KEY(run_id) REFERENCES ingest_runs(id),
  FOREIGN KEY(project_id) REFERENCES projects(id),
  FOREIGN KEY(project_id, destination_id) REFERENCES destinations(project_id, id),
  FOREIGN KEY(file_id) REFERENCES files(id)
);
)sql";

// `own` is spliced in as an SQL alias, so it must name a run_file_states row in the enclosing
// query. Among later rows (higher id) for the same project, file and destination, only two kinds
// count as proof: a verification at the same path that found the copy verified or failed, or a
// copy or backup that ended verified. Pending verifications are filtered out. The newest proof
// decides. For example, with own id 5, a failed verification at id 8 and a verified copy at id 12,
// id 12 wins and the result is 0. COALESCE gives 0 when there is no later proof.
std::string recorded_copy_damaged_sql(std::string_view own) {
    const std::string o(own);
    return "COALESCE((SELECT later.action = 'verified' AND later.status = 'failed' FROM run_file_states later "
           "WHERE later.file_id = " +
           o + ".file_id AND later.destination_id = " + o +
           ".destination_id "
           "AND later.project_id = " +
           o + ".project_id AND later.id > " + o +
           ".id "
           "AND ((later.action = 'verified' AND later.status IN ('verified', 'failed') "
           "AND later.dest_rel_path = " +
           o +
           ".dest_rel_path) "
           "OR (later.action IN ('copied', 'mirrored') AND later.status = 'verified')) "
           "ORDER BY later.id DESC LIMIT 1), 0)";
}

Result<RunBackedUpOnly> run_backed_up_only(sqlite::Connection& connection, const fs::path& catalog_path,
                                           std::string_view run_id) {
    // The inner query groups by file, so a file backed up to two drives counts once, with MAX
    // picking one size for it. A file the run also copied is excluded. For example, A mirrored and
    // verified twice at 100 bytes, plus B copied and mirrored, gives 1 file and 100 bytes.
    // COALESCE turns an empty sum into 0.
    static constexpr std::string_view kSql =
        "SELECT COUNT(*), COALESCE(SUM(b.size), 0) FROM ("
        "SELECT backed.file_id, MAX(backed.size) AS size FROM run_file_states backed "
        "WHERE backed.run_id = ?1 AND backed.action = 'mirrored' AND backed.status = 'verified' "
        "AND NOT EXISTS (SELECT 1 FROM run_file_states own WHERE own.run_id = ?1 "
        "AND own.file_id = backed.file_id AND own.action = 'copied') "
        "GROUP BY backed.file_id) b";
    RunBackedUpOnly counts;
    auto row = connection.query_first_row(kSql, {run_id}, [&](const sqlite::Statement& stmt) {
        // Negative stored values are clamped to 0 before the unsigned cast, so they cannot wrap
        // into huge counts.
        counts.files = static_cast<std::uint64_t>(std::max<std::int64_t>(stmt.column_int64(0), 0));
        counts.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(stmt.column_int64(1), 0));
    });
    if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
    return counts;
}

namespace {

// The run's row of a file's state on a destination, for several rows at once.
const sqlite::MultiRowInsert& run_file_state_upsert() {
    // Ten parameters per row in column order. On a repeated run, file and destination, every
    // non-key column is overwritten, so within one run the later write wins.
    static const sqlite::MultiRowInsert kUpsert(
        "INSERT INTO run_file_states(run_id, project_id, file_id, action, destination_id, dest_rel_path, status, size, "
        "xxh64, verified_at) VALUES",
        10,
        "ON CONFLICT(run_id, file_id, destination_id) DO UPDATE SET "
        "action = excluded.action, dest_rel_path = excluded.dest_rel_path, status = excluded.status, "
        "size = excluded.size, xxh64 = excluded.xxh64, verified_at = excluded.verified_at");
    return kUpsert;
}

// The newest row of the key (as lookups find it) with its state on the destination.
constexpr std::string_view kRecordSkippedSql =
    "INSERT INTO run_file_states(run_id, project_id, file_id, action, destination_id, dest_rel_path, status, size, "
    "xxh64, verified_at) "
    "SELECT ?1, f.project_id, f.id, 'skipped', ?4, COALESCE(dfs.dest_rel_path, f.dest_rel_path), "
    "COALESCE(dfs.status, 'verified'), COALESCE(dfs.size, f.size), COALESCE(dfs.xxh64, f.xxh64), "
    "CASE WHEN dfs.id IS NULL THEN f.copied_at WHEN dfs.status = 'verified' THEN dfs.verified_at END "
    "FROM files f "
    "LEFT JOIN destination_file_states dfs "
    "ON dfs.project_id = f.project_id AND dfs.destination_id = ?4 AND dfs.file_id = f.id "
    "WHERE f.project_id = ?2 AND f.card_id = ?3 AND f.src_rel_path = ?5 AND f.size = ?6 "
    "AND ABS(f.mtime_unix - ?7) <= 2 "
    "ORDER BY f.copied_at DESC LIMIT 1 "
    "ON CONFLICT(run_id, file_id, destination_id) DO NOTHING";

// Runs in the order they were recorded (row ids), as the report of an older catalog ordered them. A state whose
// destination row is missing was never shown and is left out; a file without any shown state gets one row without
// a destination.
constexpr const char* kBackfillIngestRunsSql = R"sql(
INSERT OR IGNORE INTO run_file_states(run_id, project_id, file_id, action, destination_id, dest_rel_path, status,
                                      size, xxh64, verified_at)
SELECT r.id, f.project_id, f.id,
       CASE WHEN f.run_id = r.id THEN 'copied' ELSE 'skipped' END,
       dfs.destination_id, dfs.dest_rel_path, dfs.status, COALESCE(dfs.size, f.size), COALESCE(dfs.xxh64, f.xxh64),
       CASE WHEN dfs.status = 'verified' THEN dfs.verified_at END
FROM ingest_runs r
JOIN files f ON f.project_id = r.project_id AND f.card_id = r.card_id
LEFT JOIN destination_file_states dfs
  ON dfs.project_id = f.project_id AND dfs.file_id = f.id
  AND EXISTS (SELECT 1 FROM destinations d WHERE d.project_id = dfs.project_id AND d.id = dfs.destination_id)
WHERE r.kind IS NULL
  AND EXISTS (SELECT 1 FROM projects p WHERE p.id = f.project_id)
  AND (f.run_id = r.id
       OR EXISTS (SELECT 1 FROM ingest_runs earlier WHERE earlier.id = f.run_id AND earlier.rowid < r.rowid));
)sql";

// A verification names the destination it read in its volume snapshot; a snapshot that is not JSON names none.
constexpr const char* kBackfillVerifyRunsSql = R"sql(
INSERT OR IGNORE INTO run_file_states(run_id, project_id, file_id, action, destination_id, dest_rel_path, status,
                                      size, xxh64, verified_at)
SELECT r.id, f.project_id, f.id, 'verified', dfs.destination_id, dfs.dest_rel_path, dfs.status, dfs.size,
       dfs.xxh64, CASE WHEN dfs.status = 'verified' THEN dfs.verified_at END
FROM ingest_runs r
JOIN destinations d
  ON d.project_id = r.project_id AND d.enabled = 1
  AND d.root_path = CASE WHEN json_valid(r.destination_volumes_json)
                         THEN json_extract(r.destination_volumes_json, '$[0].rootPath') END
JOIN files f ON f.project_id = r.project_id AND f.card_id = r.card_id
JOIN destination_file_states dfs ON dfs.project_id = f.project_id AND dfs.file_id = f.id AND dfs.destination_id = d.id
WHERE r.kind = 'verify'
  AND EXISTS (SELECT 1 FROM ingest_runs earlier WHERE earlier.id = f.run_id AND earlier.rowid < r.rowid);
)sql";

}  // namespace

// The one-element spans view the arguments, which outlive the call.
Status record_run_file_state_locked(sqlite::Connection& connection, const fs::path& catalog_path,
                                    std::string_view run_id, RunFileAction action,
                                    const DestinationFileStateRecord& state, const CatalogWriteContext& context) {
    return record_run_file_states_locked(connection, catalog_path, run_id, std::span<const RunFileAction>(&action, 1),
                                         std::span<const DestinationFileStateRecord>(&state, 1), context);
}

Status record_run_file_states_locked(sqlite::Connection& connection, const fs::path& catalog_path,
                                     std::string_view run_id, std::span<const RunFileAction> actions,
                                     std::span<const DestinationFileStateRecord> states,
                                     const CatalogWriteContext& context) {
    std::vector<std::string> dest_texts;
    std::vector<sqlite::Param> params;
    for (std::size_t done = 0; done < states.size();) {
        // next() sizes this chunk from the rows still to write and gives its SQL; the last chunk
        // may hold fewer rows than the others.
        const auto part = run_file_state_upsert().next(states.size() - done);
        const auto rows = states.subspan(done, part.rows);
        dest_texts.clear();
        // Reserving once means push_back never reallocates within the chunk. A reallocation could
        // move short strings held inline and leave the views already in params dangling.
        dest_texts.reserve(rows.size());  // the parameters view these texts
        params.clear();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const DestinationFileStateRecord& state = rows[i];
            // A size above INT64_MAX would turn negative when bound as a signed column, so it is
            // refused. The error names the destination path.
            if (state.size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::unexpected(QuivaneError::io_message(
                    state.dest_path, "file size does not fit the catalog's signed 64-bit range"));
            }
            // Stored as destination_file_states stores it: the name's own bytes.
            dest_texts.push_back(relative_path_catalog_text(state.dest_path));
            // A verification time is bound only for a verified state; every other status stores
            // NULL.
            const bool verified = state.status == DestinationFileStatus::Verified;
            // Actions are indexed by done + i because `actions` lines up with the whole `states`
            // span, not with this chunk.
            params.insert(
                params.end(),
                {run_id, state.project_id, state.file_id, run_file_action_name(actions[done + i]), state.destination_id,
                 dest_texts.back(), destination_file_status_name(state.status), static_cast<std::int64_t>(state.size),
                 state.xxh64, verified ? state.verified_at : std::nullopt});
        }
        // Only the first row's destination is probed, alongside the run and every file of the
        // failed chunk. Chunks already written are not undone here; the caller's transaction
        // decides their fate.
        if (auto written = connection.execute(part.sql, params); !written) {
            std::vector<CatalogFkProbeCall> probes{
                {kRunFkProbe, {run_id}}, {kDestinationFkProbe, {rows.front().project_id, rows.front().destination_id}}};
            for (const DestinationFileStateRecord& state : rows)
                probes.push_back({kFileFkProbe, {state.file_id}});
            return std::unexpected(catalog_write_error_with_context(
                catalog_path, context, catalog_fk_probes_context(connection, probes), written.error()));
        }
        done += part.rows;
    }
    return {};
}

namespace {

const sqlite::MultiRowInsert& run_card_file_insert() {
    // Four columns per row. DO NOTHING keeps the first listing of a name, so a name listed twice
    // does not fail the insert.
    static const sqlite::MultiRowInsert kInsert(
        "INSERT INTO run_card_files(run_id, src_rel_path, size, mtime_unix) VALUES", 4,
        "ON CONFLICT(run_id, src_rel_path) DO NOTHING");
    return kInsert;
}

}  // namespace

Status record_run_card_files_locked(sqlite::Connection& connection, const fs::path& catalog_path,
                                    std::string_view run_id, std::span<const CandidateFile> candidates,
                                    const CatalogWriteContext& context) {
    std::vector<CatalogFileKey> keys;
    std::vector<sqlite::Param> params;
    for (std::size_t done = 0; done < candidates.size();) {
        const auto part = run_card_file_insert().next(candidates.size() - done);
        keys.clear();
        // Reserved for the same reason as dest_texts: the bound parameters view these keys'
        // strings.
        keys.reserve(part.rows);  // the parameters view these texts
        params.clear();
        for (const CandidateFile& candidate : candidates.subspan(done, part.rows)) {
            // A key that cannot be formed stops the listing with that error, unchanged. Rows from
            // earlier chunks stay written.
            auto key = catalog_file_key(candidate);
            if (!key) return std::unexpected(key.error());
            keys.push_back(std::move(*key));
            params.insert(params.end(),
                          {run_id, keys.back().src_rel_path, keys.back().size, modified_unix_seconds(candidate)});
        }
        if (auto written = connection.execute(part.sql, params); !written) {
            return std::unexpected(catalog_write_error_with_context(catalog_path, context, "", written.error()));
        }
        done += part.rows;
    }
    return {};
}

Result<std::vector<RunCardFile>> run_card_files_left(sqlite::Connection& connection, const fs::path& catalog_path,
                                                     std::string_view run_id,
                                                     const std::set<std::string, std::less<>>& accounted) {
    // An older catalog without the table gives an empty list rather than a failed prepare.
    auto listed = catalog_table_exists(connection, catalog_path, "run_card_files");
    if (!listed) return std::unexpected(listed.error());
    std::vector<RunCardFile> left;
    if (!*listed) return left;
    auto stmt = connection.prepare(
        "SELECT src_rel_path, size, mtime_unix FROM run_card_files WHERE run_id = ?1 ORDER BY src_rel_path");
    auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({run_id}); !b) return fail(b.error());
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        auto name = sqlite::column_required_text(*stmt, 0, "src_rel_path");
        if (!name) return fail(name.error());
        // Names the run accounted for are skipped before the size is checked, so a bad size on
        // such a row is never reported.
        if (accounted.contains(*name)) continue;
        // A negative stored size is an out-of-range error naming column 1, not a wrapped value.
        // The stored mtime is taken as is.
        auto size = sqlite::checked_unsigned(stmt->column_int64(1), 1);
        if (!size) return fail(size.error());
        left.push_back(RunCardFile{std::move(*name), *size, stmt->column_int64(2)});
    }
    return left;
}

Status record_run_skipped_files_locked(sqlite::Connection& connection, const fs::path& catalog_path,
                                       std::string_view run_id, std::string_view project_id, std::string_view card_id,
                                       std::string_view destination_id, std::span<const CatalogFileKey> keys,
                                       const CatalogWriteContext& context) {
    if (keys.empty()) return {};
    // One statement is prepared and rebound per key. It matches the catalog's row by name and
    // size, with mtime within two seconds (catalog 1000 matches 998 to 1002, not 1003), and takes
    // the newest copy. Without a state on the destination, the row's own path, size, hash and copy
    // time stand as a verified state. An unknown key selects nothing; a key already recorded for
    // the run conflicts and is ignored.
    auto stmt = connection.prepare(kRecordSkippedSql);
    if (!stmt) return std::unexpected(catalog_write_error_with_context(catalog_path, context, "", stmt.error()));
    for (const CatalogFileKey& key : keys) {
        // Folds bind and step into one status so that both failures take the same probe path.
        auto done = [&]() -> sqlite::SqlStatus {
            if (auto b = stmt->bind(
                    {run_id, project_id, card_id, destination_id, key.src_rel_path, key.size, key.mtime_unix});
                !b) {
                return b;
            }
            return stmt->run();
        }();
        if (!done) {
            // No file is probed, because an unmatched key inserts nothing instead of failing.
            std::string probes = catalog_fk_probes_context(
                connection, {{kRunFkProbe, {run_id}}, {kDestinationFkProbe, {project_id, destination_id}}});
            return std::unexpected(
                catalog_write_error_with_context(catalog_path, context, std::move(probes), done.error()));
        }
    }
    return {};
}

Status backfill_run_file_states_locked(sqlite::Connection& connection, const fs::path& catalog_path) {
    // Ingest runs are backfilled first, then verifications. Each statement's INSERT OR IGNORE
    // leaves existing rows in place. The first failing batch returns a catalog error; anything
    // already inserted is left to the caller's transaction.
    for (const char* sql : {kBackfillIngestRunsSql, kBackfillVerifyRunsSql}) {
        if (auto r = connection.execute_batch(sql); !r) return std::unexpected(catalog_error(catalog_path, r.error()));
    }
    return {};
}

}  // namespace quivane
