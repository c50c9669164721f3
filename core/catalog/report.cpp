/*
 * Builds the JSON report for one ingest run from a read-only catalog connection. It reads the
 * run's row, parses its stored JSON columns, and reads the run's file rows and per-destination
 * state rows. It then groups the states under their files and folds them into one summary per
 * destination id, adding summaries for snapshot volumes the run never reached. Last it assembles
 * the run object, the optional backed-up counts, the not-copied files, the sidecar codec and the
 * copy notes, and dumps everything as one compact string. The card-wide row readers and the
 * snapshot and path matching helpers are also exposed for other callers.
 */
#include "core/catalog/report.hpp"

#include "core/catalog/run_records.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/catalog/columns.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/receipt.hpp"
#include "core/catalog/run_records.hpp"
#include "core/catalog/schema.hpp"
#include "core/catalog/verify_runs.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/result.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// nlohmann::json keeps object members in a std::map<std::string, ...>: std::string compares as unsigned bytes
// (char_traits<char>::compare is memcmp), which is exactly the key order the document needs, at every level.
using Json = nlohmann::json;

// read_run reads this row by column index, so the select list order is fixed: columns 8 to 13 are
// the six counters and 14 to 17 the stored JSON texts. The LEFT JOIN keeps a run whose card row is
// absent, with camera model and serial read as NULL.
constexpr std::string_view kRunSql =
    "SELECT r.id, r.project_id, r.card_id, r.started_at, r.finished_at, r.status, r.cam_display, r.card_display, "
    "r.files_copied, r.files_skipped, r.files_failed, r.files_filtered, r.bytes_copied, r.warnings, "
    "r.integrity_issues_json, r.warnings_json, r.destination_volumes_json, r.source_volume_json, "
    "cards.camera_model, cards.camera_serial, r.kind, r.sidecar_codec "
    "FROM ingest_runs r "
    "LEFT JOIN cards ON cards.project_id = r.project_id AND cards.id = r.card_id "
    "WHERE r.id = ?1";

// The file rows' columns, the file's own modification date last but one (see file_date_column).
constexpr std::string_view kFilesSql =
    "SELECT f.id, f.src_rel_path, f.size, f.xxh64, f.clip_meta_json, {date} "
    "FROM files f "
    "WHERE f.project_id = ?1 "
    "AND f.card_id = ?2 "
    "ORDER BY f.src_rel_path, f.size, f.mtime_unix, f.id";

// The card's files first, then their states by (project, file): the cost follows the card, not the project.
// CROSS JOIN fixes that order; left to itself the planner would walk every state of the project instead.
constexpr std::string_view kStatesSql =
    "SELECT dfs.file_id, dfs.destination_id, d.root_path, dfs.dest_rel_path, dfs.status, dfs.verified_at, "
    "dfs.xxh64, dfs.size "
    "FROM files f "
    "CROSS JOIN destination_file_states dfs ON f.project_id = dfs.project_id AND f.id = dfs.file_id "
    "JOIN destinations d ON d.project_id = dfs.project_id AND d.id = dfs.destination_id "
    "WHERE dfs.project_id = ?1 "
    "AND f.card_id = ?2 "
    "ORDER BY f.src_rel_path, f.size, f.mtime_unix, f.id, "
    "d.tier, d.priority, d.created_at, dfs.destination_id";

// The files of the run's own record (core/catalog/run_records.hpp), each with what the run did with it: copied if
// it copied it anywhere, else skipped, else verified, else backed up.
constexpr std::string_view kRunFilesSql =
    "SELECT f.id, f.src_rel_path, f.size, f.xxh64, f.clip_meta_json, {date}, "
    "MIN(CASE rfs.action WHEN 'copied' THEN 0 WHEN 'skipped' THEN 1 WHEN 'verified' THEN 2 ELSE 3 END) "
    "FROM run_file_states rfs "
    "JOIN files f ON f.id = rfs.file_id "
    "WHERE rfs.run_id = ?1 "
    "GROUP BY f.id "
    "ORDER BY f.src_rel_path, f.size, f.mtime_unix, f.id";

// The states of the run's record, as the run left them, in the order of kStatesSql: a verified copy that a later
// verification found damaged or missing, and that nothing has proven or replaced since, is no longer verified and
// reads "failed" (without a verification time), so no count of the run takes it for a copy it still has.
const std::string& run_states_sql() {
    // Built once, on the first call, because the damaged test comes from recorded_copy_damaged_sql
    // and cannot be a constant. Only a row whose status is 'verified' can have damaged set, so
    // failed or pending rows pass through unchanged.
    static const std::string sql =
        "SELECT rfs.file_id, rfs.destination_id, d.root_path, rfs.dest_rel_path, "
        "CASE WHEN rfs.damaged THEN 'failed' ELSE rfs.status END, "
        "CASE WHEN rfs.damaged THEN NULL ELSE rfs.verified_at END, rfs.xxh64, rfs.size "
        "FROM (SELECT own.*, own.status = 'verified' AND " +
        recorded_copy_damaged_sql("own") +
        " AS damaged FROM run_file_states own WHERE own.run_id = ?1) rfs "
        "JOIN files f ON f.id = rfs.file_id "
        "JOIN destinations d ON d.project_id = rfs.project_id AND d.id = rfs.destination_id "
        "ORDER BY f.src_rel_path, f.size, f.mtime_unix, f.id, "
        "d.tier, d.priority, d.created_at, rfs.destination_id";
    // Returns a reference to the function-local static, so every caller shares the same text.
    return sql;
}

// Indexed by the rank that kRunFilesSql computes with MIN(CASE ...): 0 copied, 1 skipped, 2
// verified, 3 anything else. The order must stay in step with that CASE.
constexpr std::string_view kRunFileActions[] = {"copied", "skipped", "verified", "mirrored"};

// The returned lambda captures path by reference, so it may only be called while the caller's path
// is alive. Every caller here uses it within the same function.
auto catalog_failure(const fs::path& path) {
    return [&path](SqliteError e) { return std::unexpected(catalog_error(path, std::move(e))); };
}

// An absent value becomes JSON null, so the key is always present in the output object.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json optional_int(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// column is the catalog column index, passed on so the conversion error names where the bad text
// came from. A parse failure surfaces as Json::exception and is turned into an error result
// instead of escaping.
Result<Json> parse_stored_json(const fs::path& path, int column, std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return std::unexpected(report_json_error(path, column, e.what()));
    }
}

// Steps the statement once. An unknown run id gives no row and is reported as
// sqlite::no_rows_error, not as an empty run.
Result<ReportRunRow> read_run(sqlite::Connection& connection, const fs::path& path, std::string_view run_id) {
    auto fail = catalog_failure(path);
    auto stmt = connection.prepare(kRunSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({run_id}); !b) return fail(b.error());
    auto has_row = stmt->step();
    if (!has_row) return fail(has_row.error());
    if (!*has_row) return fail(sqlite::no_rows_error());

    const sqlite::Statement& s = *stmt;
    ReportRunRow run;
    // Reads one required text column into a field, returning the helper's error with the column's
    // name so each caller below can bail out in one line.
    auto text = [&](int index, std::string_view name, std::string& out) -> sqlite::SqlStatus {
        auto v = sqlite::column_required_text(s, index, name);
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
        return {};
    };
    if (auto r = text(0, "id", run.id); !r) return fail(r.error());
    if (auto r = text(1, "project_id", run.project_id); !r) return fail(r.error());
    if (auto r = text(2, "card_id", run.card_id); !r) return fail(r.error());
    run.started_at = s.column_int64(3);
    run.finished_at = s.column_optional_int64(4);
    if (auto r = text(5, "status", run.status); !r) return fail(r.error());
    run.cam_display = s.column_optional_text(6);
    run.card_display = s.column_optional_text(7);
    // The counters are read raw here and range-checked only after the remaining columns are read,
    // in the loop below.
    std::int64_t counters[6];
    for (int i = 0; i < 6; ++i)
        counters[i] = s.column_int64(8 + i);
    if (auto r = text(14, "integrity_issues_json", run.integrity_issues_json); !r) return fail(r.error());
    run.warnings_json = s.column_optional_text(15);
    run.destination_volumes_json = s.column_optional_text(16);
    run.source_volume_json = s.column_optional_text(17);
    run.camera_model = s.column_optional_text(18);
    run.camera_serial = s.column_optional_text(19);
    run.kind = s.column_optional_text(20);
    run.sidecar_codec = s.column_optional_text(21);

    // Pointer order must match columns 8 to 13 of kRunSql. For example, counters[4] comes from
    // column 12, r.bytes_copied, and lands in run.bytes_copied.
    std::uint64_t* const fields[6] = {&run.files_copied,   &run.files_skipped, &run.files_failed,
                                      &run.files_filtered, &run.bytes_copied,  &run.warnings};
    for (int i = 0; i < 6; ++i) {
        // The column index 8 + i goes into any error, so a bad counter is reported against its own
        // column.
        auto v = sqlite::checked_unsigned(counters[i], 8 + i);
        if (!v) return fail(v.error());
        *fields[i] = *v;
    }
    return run;
}

// The run's four stored JSON columns as values, and the snapshot list taken from the destination volumes.
struct EmbeddedRunValues {
    // An array when the stored text is blank; otherwise the parsed value, whatever its JSON type.
    Json integrity_issues;
    // Stays JSON null when the run has no stored warnings; otherwise its array entries may carry
    // an added "notCopied".
    Json warning_details;
    // Kept whole for the report's "destinationVolumes"; snapshots below is derived from it.
    Json destination_volumes;
    // JSON null when the run stored no source volume.
    Json source_volume;
    // Empty when the run stored no destination volumes, or when none of its elements has a string
    // rootPath.
    std::vector<ReportDestinationVolumeSnapshot> snapshots;
};

// The stop warning of a stored list carries the count of files its run never attempted as a field of its own, so
// a reader never takes it from the words of the message.
void mark_files_not_copied(Json& warnings) {
    // Anything other than an array is left exactly as stored.
    if (!warnings.is_array()) return;
    for (Json& entry : warnings) {
        // Entries for which files_not_copied_in_stored_warning finds no count are left untouched.
        if (auto count = files_not_copied_in_stored_warning(entry)) entry["notCopied"] = *count;
    }
}

// Each parse passes its kRunSql column index (14 to 17) for error reporting. A NULL optional
// column leaves its Json default-constructed, which is null.
Result<EmbeddedRunValues> read_embedded_values(const fs::path& path, const ReportRunRow& run) {
    EmbeddedRunValues out;
    // Integrity issues are a required column, but text made only of Unicode white space reads as
    // an empty list rather than as a parse error.
    if (trim_unicode_white_space(run.integrity_issues_json).empty()) {
        out.integrity_issues = Json::array();
    } else {
        auto v = parse_stored_json(path, 14, run.integrity_issues_json);
        if (!v) return std::unexpected(v.error());
        out.integrity_issues = std::move(*v);
    }
    if (run.warnings_json) {
        auto v = parse_stored_json(path, 15, *run.warnings_json);
        if (!v) return std::unexpected(v.error());
        out.warning_details = std::move(*v);
        mark_files_not_copied(out.warning_details);
    }
    if (run.destination_volumes_json) {
        auto v = parse_stored_json(path, 16, *run.destination_volumes_json);
        if (!v) return std::unexpected(v.error());
        out.destination_volumes = std::move(*v);
        // Derived from the parsed volumes so report_snapshot_match can later label destinations
        // without parsing again.
        out.snapshots = report_destination_snapshots(out.destination_volumes);
    }
    if (run.source_volume_json) {
        auto v = parse_stored_json(path, 17, *run.source_volume_json);
        if (!v) return std::unexpected(v.error());
        out.source_volume = std::move(*v);
    }
    return out;
}

// The path's components, without the empty name a trailing separator leaves.
std::vector<std::string> path_components(const fs::path& p) {
    // Iterating "/a/b/" yields "/", "a", "b" and an empty name. Dropping the empty name makes
    // "/a/b/" and "/a/b" compare alike.
    std::vector<std::string> out;
    for (const auto& part : p) {
        if (!part.empty()) out.push_back(part.native());
    }
    return out;
}

// True when the shorter component list is a prefix of the longer, in either direction. "/a/b" and
// "/a/b/c" match; "/a/bc" and "/a/b" do not, because whole components are compared, not
// characters.
bool one_within_other(const fs::path& a, const fs::path& b) {
    const auto ca = path_components(a);
    const auto cb = path_components(b);
    // A path with no components is never within anything, so an empty root cannot match every
    // snapshot.
    if (ca.empty() || cb.empty()) return false;
    const std::size_t n = std::min(ca.size(), cb.size());
    return std::equal(ca.begin(), ca.begin() + static_cast<std::ptrdiff_t>(n), cb.begin());
}

}  // namespace

// Skips any element that is not an object or lacks a string rootPath. A missing or non-string role
// or volumeName leaves that field unset, and a non-array input gives an empty list.
std::vector<ReportDestinationVolumeSnapshot> report_destination_snapshots(const Json& volumes) {
    std::vector<ReportDestinationVolumeSnapshot> out;
    if (!volumes.is_array()) return out;
    for (const Json& element : volumes) {
        if (!element.is_object()) continue;
        auto root = element.find("rootPath");
        if (root == element.end() || !root->is_string()) continue;
        ReportDestinationVolumeSnapshot snapshot{root->get<std::string>(), std::nullopt, std::nullopt};
        if (auto role = element.find("role"); role != element.end() && role->is_string()) {
            snapshot.role = role->get<std::string>();
        }
        if (auto name = element.find("volumeName"); name != element.end() && name->is_string()) {
            snapshot.volume_name = name->get<std::string>();
        }
        out.push_back(std::move(snapshot));
    }
    return out;
}

// With exceptions disabled, malformed text parses to a discarded value, which is not an array, so
// the result is an empty list instead of a throw.
std::vector<ReportDestinationVolumeSnapshot> report_destination_snapshots_of_text(std::string_view stored_json) {
    return report_destination_snapshots(Json::parse(stored_json, nullptr, /*allow_exceptions=*/false));
}

// Trims a trailing separator before taking the last name. "/media/Card/" has no filename, so its
// parent "/media/Card" yields "Card"; a bare "/" still has no filename afterwards and gives
// nullopt.
std::optional<std::string> report_root_folder_name(std::string_view root) {
    fs::path normal = fs::path(std::string(root)).lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();
    if (normal.filename().empty()) return std::nullopt;
    return path_display(normal.filename());
}

// Wraps a JSON failure as a Text conversion error of the given column, so it reports like any
// other bad catalog value.
QuivaneError report_json_error(const fs::path& catalog_path, int column, std::string_view message) {
    return catalog_error(catalog_path, sqlite::conversion_error("Text", column, message));
}

// First a purely lexical component-prefix test, then, for non-empty inputs, the same test on both
// paths as canonicalized by canonicalize_with_missing. A failure to canonicalize either side
// counts as no match.
bool report_paths_match(std::string_view a, std::string_view b) {
    const fs::path pa{std::string(a)};
    const fs::path pb{std::string(b)};
    if (one_within_other(pa, pb)) return true;
    if (a.empty() || b.empty()) return false;
    auto ca = canonicalize_with_missing(pa);
    if (!ca) return false;
    auto cb = canonicalize_with_missing(pb);
    if (!cb) return false;
    return one_within_other(*ca, *cb);
}

// An exact string match wins outright. Failing that, among snapshots that match by
// report_paths_match, the longest root_path wins, and with >= a later snapshot of equal length
// replaces an earlier one. Returns {volume name, role}, both empty when there is no root, no
// snapshot or no match.
std::pair<std::optional<std::string>, std::optional<std::string>> report_snapshot_match(
    const std::vector<ReportDestinationVolumeSnapshot>& snapshots, const std::optional<std::string>& root) {
    if (!root || snapshots.empty()) return {};
    const ReportDestinationVolumeSnapshot* winner = nullptr;
    for (const auto& s : snapshots) {
        if (s.root_path == *root) {
            winner = &s;
            break;
        }
    }
    if (winner == nullptr) {
        for (const auto& s : snapshots) {
            if (!report_paths_match(*root, s.root_path)) continue;
            if (winner == nullptr || s.root_path.size() >= winner->root_path.size()) winner = &s;
        }
    }
    if (winner == nullptr) return {};
    return {winner->volume_name, winner->role};
}

namespace {

// A file's own modification date in whole seconds, whatever year it names; a row recorded before the catalog kept
// it (or a catalog not yet brought up to date: the report reads without upgrading it) has only the comparison key.
Result<std::string> file_rows_sql(sqlite::Connection& connection, const fs::path& catalog_path, std::string_view sql) {
    // Chooses the date expression by whether the files table has mtime_seconds. A NULL
    // mtime_seconds on a newer catalog falls back to mtime_unix through COALESCE.
    auto seconds = catalog_column_exists(connection, catalog_path, "files", "mtime_seconds");
    if (!seconds) return std::unexpected(seconds.error());
    std::string text(sql);
    // The query passed in must contain "{date}", and only its first occurrence is replaced; 6 is
    // that placeholder's length.
    const std::size_t at = text.find("{date}");
    text.replace(at, 6, *seconds ? "COALESCE(f.mtime_seconds, f.mtime_unix)" : "f.mtime_unix");
    return text;
}

// Rows come back in the query's order. with_action is set only for kRunFilesSql, the one query
// with a seventh column, the action rank.
Result<std::vector<ReportFileRow>> read_file_rows(sqlite::Connection& connection, const fs::path& catalog_path,
                                                  std::string_view sql_with_date,
                                                  std::initializer_list<sqlite::Param> params,
                                                  bool with_action = false) {
    auto fail = catalog_failure(catalog_path);
    auto sql = file_rows_sql(connection, catalog_path, sql_with_date);
    if (!sql) return std::unexpected(sql.error());
    auto stmt = connection.prepare(*sql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(params); !b) return fail(b.error());
    std::vector<ReportFileRow> rows;
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        ReportFileRow row;
        row.id = stmt->column_int64(0);
        auto rel = sqlite::column_required_text(*stmt, 1, "src_rel_path");
        if (!rel) return fail(rel.error());
        const std::int64_t size = stmt->column_int64(2);
        auto hash = sqlite::column_required_text(*stmt, 3, "xxh64");
        if (!hash) return fail(hash.error());
        row.clip_meta_json = stmt->column_optional_text(4);
        row.mtime_unix = stmt->column_int64(5);
        if (with_action) {
            const std::int64_t rank = stmt->column_int64(6);
            // A rank outside 0 to 3 falls back to the last label rather than indexing past the
            // array.
            row.action = kRunFileActions[rank >= 0 && rank < 4 ? rank : 3];
        }
        // The size is range-checked against column 2 only after the other columns are read, and
        // the row is filled only once every check has passed.
        auto checked = sqlite::checked_unsigned(size, 2);
        if (!checked) return fail(checked.error());
        row.src_rel_path = std::move(*rel);
        row.size = *checked;
        row.xxh64 = std::move(*hash);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Shared by the card-wide and per-run queries, which both return the same eight columns in the
// same order.
Result<std::vector<ReportDestinationStateRow>> read_state_rows(sqlite::Connection& connection,
                                                               const fs::path& catalog_path, std::string_view sql,
                                                               std::initializer_list<sqlite::Param> params) {
    auto fail = catalog_failure(catalog_path);
    auto stmt = connection.prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(params); !b) return fail(b.error());
    std::vector<ReportDestinationStateRow> rows;
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        ReportDestinationStateRow row;
        row.file_id = stmt->column_int64(0);
        auto destination = sqlite::column_required_text(*stmt, 1, "destination_id");
        if (!destination) return fail(destination.error());
        // Shown and matched against the runs' volume snapshots as the engine lists a folder.
        if (auto root = stmt->column_optional_text(2)) row.root_path = catalog_path_display(*root);
        // Required text columns fail the whole read rather than yielding a partial row.
        auto rel = sqlite::column_required_text(*stmt, 3, "dest_rel_path");
        if (!rel) return fail(rel.error());
        auto status = sqlite::column_required_text(*stmt, 4, "status");
        if (!status) return fail(status.error());
        row.verified_at = stmt->column_optional_int64(5);
        auto hash = sqlite::column_required_text(*stmt, 6, "xxh64");
        if (!hash) return fail(hash.error());
        // Column index 7 goes into the error when the stored size fails the unsigned check.
        auto size = sqlite::checked_unsigned(stmt->column_int64(7), 7);
        if (!size) return fail(size.error());
        row.destination_id = std::move(*destination);
        row.dest_rel_path = std::move(*rel);
        row.status = std::move(*status);
        row.xxh64 = std::move(*hash);
        row.size = *size;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The files of the run's card listing it has no record of: neither in its files nor named by a file it failed.
Result<Json> run_files_left(sqlite::Connection& connection, const fs::path& catalog_path, std::string_view run_id,
                            const std::vector<ReportFileRow>& files, const Json& run_json) {
    // The run's file rows count as accounted for, and so does every non-empty path named in its
    // issues and warnings. Whatever of the card's listing remains is reported.
    std::set<std::string, std::less<>> accounted;
    for (const ReportFileRow& file : files)
        accounted.insert(file.src_rel_path);
    // The failed files: the run's issues name each by "path", its warnings by "relPath".
    constexpr std::pair<const char*, const char*> kNamedBy[] = {{"integrityIssues", "path"},
                                                                {"warningDetails", "relPath"}};
    for (const auto& [list_key, path_key] : kNamedBy) {
        const auto list = run_json.find(list_key);
        // A missing or non-array list is skipped, for instance warningDetails that stayed null
        // because the run stored no warnings.
        if (list == run_json.end() || !list->is_array()) continue;
        for (const Json& entry : *list) {
            if (!entry.is_object()) continue;
            const auto rel = entry.find(path_key);
            if (rel != entry.end() && rel->is_string() && !rel->get_ref<const std::string&>().empty()) {
                accounted.insert(rel->get<std::string>());
            }
        }
    }
    // The accounted set is handed to run_card_files_left, which returns the card's files not in
    // it.
    auto left = run_card_files_left(connection, catalog_path, run_id, accounted);
    if (!left) return std::unexpected(left.error());
    Json out = Json::array();
    for (const RunCardFile& file : *left) {
        // nlohmann orders the keys, so mtimeUnix, relPath and size appear in that byte order
        // whatever order they are written in.
        out.push_back(Json{
            {"mtimeUnix", file.mtime_unix},
            {"relPath", escaped_name_text(file.src_rel_path)},
            {"size", file.size},
        });
    }
    return out;
}

}  // namespace

// Card-wide rows, bound to project and card, with no action column.
Result<std::vector<ReportFileRow>> report_file_rows(sqlite::Connection& connection, const fs::path& catalog_path,
                                                    std::string_view project_id, std::string_view card_id) {
    return read_file_rows(connection, catalog_path, kFilesSql, {project_id, card_id});
}

// The run's own file rows, each labelled with its action.
Result<std::vector<ReportFileRow>> report_run_file_rows(sqlite::Connection& connection, const fs::path& catalog_path,
                                                        std::string_view run_id) {
    return read_file_rows(connection, catalog_path, kRunFilesSql, {run_id}, true);
}

// Every destination state of the card's files, as they stand now.
Result<std::vector<ReportDestinationStateRow>> report_destination_state_rows(sqlite::Connection& connection,
                                                                             const fs::path& catalog_path,
                                                                             std::string_view project_id,
                                                                             std::string_view card_id) {
    return read_state_rows(connection, catalog_path, kStatesSql, {project_id, card_id});
}

// The run's recorded states, with damaged verified copies read back as failed.
Result<std::vector<ReportDestinationStateRow>> report_run_destination_state_rows(sqlite::Connection& connection,
                                                                                 const fs::path& catalog_path,
                                                                                 std::string_view run_id) {
    return read_state_rows(connection, catalog_path, run_states_sql(), {run_id});
}

// Reads in a fixed order: run row, embedded JSON, files, states, then backed-up counts, files left
// and copy notes. The first failure returns its error and no partial document.
Result<std::string> report_data_for_run(const fs::path& catalog_path, std::string_view run_id) {
    auto conn = open_catalog_connection_read_only(catalog_path);
    if (!conn) return std::unexpected(conn.error());

    auto run = read_run(*conn, catalog_path, run_id);
    if (!run) return std::unexpected(run.error());
    auto embedded = read_embedded_values(catalog_path, *run);
    if (!embedded) return std::unexpected(embedded.error());
    auto files = report_run_file_rows(*conn, catalog_path, run->id);
    if (!files) return std::unexpected(files.error());
    auto states = report_run_destination_state_rows(*conn, catalog_path, run->id);
    if (!states) return std::unexpected(states.error());

    // states_by_file groups state objects by file id. summaries is keyed by destination id, so the
    // destinations list comes out in byte order of those ids.
    std::map<std::int64_t, Json> states_by_file;
    std::map<std::string, ReportDestinationSummary> summaries;
    for (const auto& row : *states) {
        Json state = {
            {"destRelPath", escaped_name_text(row.dest_rel_path)},
            {"rootPath", optional_text(row.root_path)},
            {"status", row.status},
            {"verifiedAt", optional_int(row.verified_at)},
            {"xxh64", row.xxh64},
        };
        // The first state of a file creates its empty array; later states append in the query's
        // tier and priority order.
        auto [slot, created] = states_by_file.try_emplace(row.file_id, Json::array());
        slot->second.push_back(std::move(state));

        auto summary = summaries.find(row.destination_id);
        // Root path and snapshot labels are set once, from the first state row of each
        // destination.
        if (summary == summaries.end()) {
            ReportDestinationSummary fresh;
            fresh.root_path = row.root_path;
            std::tie(fresh.volume_name, fresh.role) = report_snapshot_match(embedded->snapshots, row.root_path);
            summary = summaries.emplace(row.destination_id, std::move(fresh)).first;
        }
        // Only verified rows count. A copy that run_states_sql turned into failed adds nothing,
        // and the totals saturate instead of wrapping.
        if (row.status == "verified") {
            ReportDestinationSummary& s = summary->second;
            s.files_verified = saturating_add(s.files_verified, 1);
            s.bytes_verified = saturating_add(s.bytes_verified, row.size);
            // Keeps the latest verification time seen. A verified row without a time still counts
            // toward files and bytes.
            if (row.verified_at && (!s.last_verified_at || *row.verified_at > *s.last_verified_at)) {
                s.last_verified_at = row.verified_at;
            }
        }
    }

    Json files_json = Json::array();
    for (const auto& file : *files) {
        // Moving the state array out is possible because kRunFilesSql groups by f.id, so each file
        // id appears once. A file with no states gets an empty array.
        auto file_states = states_by_file.find(file.id);
        files_json.push_back(Json{
            {"action", file.action},
            {"clipMetaJson", optional_text(file.clip_meta_json)},
            {"destinations", file_states == states_by_file.end() ? Json::array() : std::move(file_states->second)},
            {"mtimeUnix", file.mtime_unix},
            {"relPath", escaped_name_text(file.src_rel_path)},
            {"size", file.size},
            {"xxh64", file.xxh64},
        });
    }

    // A drive the run was given (its snapshot names it) and never reached gets a summary of its own, with nothing
    // verified: a backup the run never began, or the destination of a run that ended before its first copy. The
    // report says where the card was to go and that nothing of it is there, rather than leaving the drive out.
    const std::uint64_t not_copied = files_not_copied_in_warnings_json(run->warnings_json.value_or(std::string()));
    // Only a run whose kind is NULL can count as having seen the card, and then only if
    // run_card_files over its counters and not_copied is above zero.
    const bool card_seen =
        !run->kind && run_card_files(run->files_copied, run->files_skipped, run->files_failed, not_copied) > 0;
    // Taken before the loop, so summaries added inside the loop do not change which case applies.
    const bool nothing_reached = summaries.empty();
    for (const ReportDestinationVolumeSnapshot& snapshot : embedded->snapshots) {
        // When nothing was reached at all, primary and backup snapshots both get a summary, but
        // only if the card was seen. Otherwise only backups do, because a reached run's primary
        // already has real states. For example, with states only on primary P and an unreached
        // backup B, B alone is added.
        if (!snapshot.role || (*snapshot.role != "backup" && *snapshot.role != "primary")) continue;
        if (nothing_reached ? !card_seen : *snapshot.role != "backup") continue;
        // The check also sees summaries added earlier in this loop, so two snapshots naming the
        // same folder yield one entry.
        const bool reached = std::any_of(summaries.begin(), summaries.end(), [&](const auto& entry) {
            return entry.second.root_path && report_paths_match(*entry.second.root_path, snapshot.root_path);
        });
        if (reached) continue;
        ReportDestinationSummary never;
        never.root_path = snapshot.root_path;
        never.volume_name = snapshot.volume_name;
        never.role = snapshot.role;
        // Keyed apart from every destination id, after them: the primary first, then the backups.
        const char* const rank = *snapshot.role == "primary" ? "~0:" : "~1:";
        summaries.emplace(rank + snapshot.root_path, std::move(never));
    }

    Json destinations_json = Json::array();
    for (const auto& [id, s] : summaries) {
        destinations_json.push_back(Json{
            {"bytesVerified", s.bytes_verified},
            {"filesVerified", s.files_verified},
            {"lastVerifiedAt", optional_int(s.last_verified_at)},
            {"role", optional_text(s.role)},
            {"rootPath", optional_text(s.root_path)},
            {"volumeName", optional_text(s.volume_name)},
        });
    }

    // Built before notCopiedFiles because run_files_left reads integrityIssues and warningDetails
    // back out of this object.
    Json run_json = {
        {"bytesCopied", run->bytes_copied},
        {"camDisplay", optional_text(run->cam_display)},
        {"cameraModel", optional_text(run->camera_model)},
        {"cameraSerial", optional_text(run->camera_serial)},
        {"cardDisplay", optional_text(run->card_display)},
        {"cardId", run->card_id},
        {"destinationVolumes", std::move(embedded->destination_volumes)},
        {"filesCopied", run->files_copied},
        {"filesFailed", run->files_failed},
        {"filesFiltered", run->files_filtered},
        // Files a stopped run never attempted, told by its stored stop warning.
        {"filesNotCopied", not_copied},
        {"filesSkipped", run->files_skipped},
        {"finishedAt", optional_int(run->finished_at)},
        {"id", run->id},
        {"integrityIssues", std::move(embedded->integrity_issues)},
        {"kind", optional_text(run->kind)},
        {"sourceVolume", std::move(embedded->source_volume)},
        {"startedAt", run->started_at},
        {"status", run->status},
        {"warningDetails", std::move(embedded->warning_details)},
        {"warnings", run->warnings},
    };

    // What the run backed up of files it did not copy to its primary: said only for a run that did.
    if (!run->kind && run->files_skipped > 0) {
        // Both keys are added only when the run backed up at least one file, so their absence
        // means none.
        auto backed_up = run_backed_up_only(*conn, catalog_path, run->id);
        if (!backed_up) return std::unexpected(backed_up.error());
        if (backed_up->files > 0) {
            run_json["bytesBackedUp"] = backed_up->bytes;
            run_json["filesBackedUp"] = backed_up->files;
        }
    }

    // Object keys come out in byte order regardless of insertion order.
    Json document = Json::object();
    document["destinations"] = std::move(destinations_json);
    document["files"] = std::move(files_json);
    // The card's files the run never copied, found or failed, by name: said only for a run that left some.
    if (!run->kind && not_copied > 0) {
        // Needs run_json still intact, which is why run_json is moved into the document only
        // afterwards.
        auto left = run_files_left(*conn, catalog_path, run->id, *files, run_json);
        if (!left) return std::unexpected(left.error());
        if (!left->empty()) document["notCopiedFiles"] = std::move(*left);
    }
    document["run"] = std::move(run_json);
    // The key is present only when the run recorded a codec.
    if (run->sidecar_codec) document["sidecarCodec"] = *run->sidecar_codec;
    // Queried for every run; "copyNotes" is added only when there is at least one note.
    auto notes = run_copy_notes(*conn, catalog_path, run->id);
    if (!notes) return std::unexpected(notes.error());
    if (!notes->empty()) {
        Json notes_json = Json::array();
        for (const RunCopyNote& note : *notes) {
            notes_json.push_back(Json{
                {"destinationId", note.destination_id},
                {"destinationName", note.destination_name},
                {"finding", note.finding},
                {"foundAt", note.found_at},
                {"relPath", note.rel_path},
                {"replacedAt", optional_int(note.replaced_at)},
                {"replacedByRunId", optional_text(note.replaced_by_run_id)},
                {"rootPath", catalog_path_display(note.root_path)},
                {"tier", note.tier},
                {"verificationRunId", note.verification_run_id},
            });
        }
        document["copyNotes"] = std::move(notes_json);
    }
    try {
        // Compact, raw UTF-8 (no \u escapes beyond control characters); a text that is not UTF-8 is refused.
        return document.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        // A strict dump throws on text that is not valid UTF-8. The exception becomes a catalog
        // error with SQLITE_ERROR, carrying the library's message.
        return std::unexpected(catalog_error(catalog_path, SqliteError{SQLITE_ERROR, e.what()}));
    }
}

}  // namespace quivane
