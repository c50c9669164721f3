/*
 * Reads and writes the catalog for verifying a past ingest run again. It loads the original run
 * row with its card's camera facts, finds the enabled destination whose root text matches, and
 * lists the run's files that have a state on that destination. insert_verify_run then writes a new
 * ingest_runs row of kind 'verify', updates the destination states and adds one run record per
 * copy read. All of that happens in one transaction under the catalog write guard, and any failed
 * step returns before the commit. run_copy_notes reads the other way, telling what later
 * verifications or runs found of a run's copies. VerifyRunRecorder forwards each call to these
 * functions with its own connection and catalog path.
 */
#include "core/catalog/verify_runs.hpp"

#include <climits>
#include <map>
#include <nlohmann/json.hpp>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/catalog/columns.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/report.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/catalog/run_records.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/damaged_copy.hpp"
#include "core/platform/clock.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// The LEFT JOIN keeps the run row even when its card has no cards row; the three camera columns
// are then NULL and come back as none.
constexpr std::string_view kOriginalRunSql =
    "SELECT r.project_id, r.cam_id, r.card_id, r.cam_display, r.card_display, r.source_volume_json, "
    "cards.camera_serial, cards.camera_model, cards.camera_lens, r.destination_volumes_json "
    "FROM ingest_runs r "
    "LEFT JOIN cards "
    "ON cards.project_id = r.project_id "
    "AND cards.id = r.card_id "
    "WHERE r.id = ?1";

// Only enabled destinations match. When several share the root text, ORDER BY picks the lowest
// tier, then priority, then earliest creation, and LIMIT 1 keeps just that one.
constexpr std::string_view kDestinationSql =
    "SELECT id, display_name, tier "
    "FROM destinations "
    "WHERE project_id = ?1 "
    "AND root_path = ?2 "
    "AND enabled = 1 "
    "ORDER BY tier, priority, created_at "
    "LIMIT 1";

// DISTINCT collapses a file recorded on several destinations into one id, and ORDER BY gives the
// ids in ascending order.
constexpr std::string_view kRunFileIdsSql =
    "SELECT DISTINCT file_id FROM run_file_states WHERE run_id = ?1 ORDER BY file_id";

// The literal 0s fill files_copied, files_skipped, files_filtered and bytes_copied, which a
// verification never has; log_path is empty and kind is fixed to 'verify'. The placeholders run
// out of column order: warnings takes ?15 (the count), warnings_json ?16 and files_verified ?14,
// matching the order of the bind list in insert_verify_run.
constexpr std::string_view kInsertVerifyRunSql =
    "INSERT INTO ingest_runs(id, project_id, cam_id, card_id, cam_display, card_display, started_at, finished_at, "
    "status, files_copied, files_skipped, files_failed, files_filtered, warnings, bytes_copied, "
    "integrity_issues_json, warnings_json, destination_volumes_json, source_volume_json, log_path, kind, "
    "files_verified) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, 0, ?10, 0, ?15, 0, ?11, ?16, ?12, ?13, '', 'verify', ?14)";

// Marks the file's state on one destination as failed, keeps the message in last_error and sets
// verified_at to NULL.
constexpr std::string_view kStateFailedSql =
    "UPDATE destination_file_states "
    "SET status = 'failed', last_error = ?1, verified_at = NULL "
    "WHERE project_id = ?2 AND destination_id = ?3 AND file_id = ?4";

// What later verifications or runs found of the copies a run recorded (copied, backed up, or found already there):
// for each copy of the run, the first verification after it that found it damaged or missing while it was still the
// copy at that path (no copy of the file made again on that destination in between), with the run that replaced it
// since, if one did; or else the first later run that made the copy again, which run_copy_notes keeps only where that
// run found the copy changed (it is then the finder and the replacement at once). A run that only found the copy
// there makes no new one: the finding is that of every run that recorded the copy. Verification records and copies
// are told apart in time by their record ids.
constexpr std::string_view kCopyNotesSql =
    "SELECT f.src_rel_path, own.destination_id, d.display_name, d.root_path, d.tier, v.id, v.started_at, "
    "v.integrity_issues_json, found.action, "
    "(SELECT r.id FROM run_file_states later JOIN ingest_runs r ON r.id = later.run_id "
    "WHERE later.file_id = own.file_id AND later.project_id = own.project_id "
    "AND later.destination_id = own.destination_id AND later.action IN ('copied', 'mirrored') "
    "AND later.status = 'verified' AND later.id >= found.id ORDER BY later.id LIMIT 1), "
    "(SELECT r.started_at FROM run_file_states later JOIN ingest_runs r ON r.id = later.run_id "
    "WHERE later.file_id = own.file_id AND later.project_id = own.project_id "
    "AND later.destination_id = own.destination_id AND later.action IN ('copied', 'mirrored') "
    "AND later.status = 'verified' AND later.id >= found.id ORDER BY later.id LIMIT 1) "
    "FROM run_file_states own "
    "JOIN files f ON f.id = own.file_id "
    "JOIN destinations d ON d.project_id = own.project_id AND d.id = own.destination_id "
    "JOIN run_file_states found ON found.id = ("
    "SELECT MIN(v2.id) FROM run_file_states v2 "
    "WHERE v2.file_id = own.file_id AND v2.project_id = own.project_id AND v2.destination_id = own.destination_id "
    "AND ((v2.dest_rel_path = own.dest_rel_path AND v2.action = 'verified' AND v2.status = 'failed') "
    "OR (v2.action IN ('copied', 'mirrored') AND v2.status = 'verified' AND v2.run_id <> own.run_id)) "
    "AND v2.id > own.id "
    "AND NOT EXISTS (SELECT 1 FROM run_file_states between_them "
    "WHERE between_them.file_id = own.file_id AND between_them.project_id = own.project_id "
    "AND between_them.destination_id = own.destination_id AND between_them.action IN ('copied', 'mirrored') "
    "AND between_them.status = 'verified' AND between_them.id > own.id AND between_them.id < v2.id)) "
    "JOIN ingest_runs v ON v.id = found.run_id "
    "WHERE own.run_id = ?1 AND own.action IN ('copied', 'mirrored', 'skipped') AND own.status = 'verified' "
    "ORDER BY f.src_rel_path, f.size, f.mtime_unix, f.id, d.tier, d.priority, d.created_at, own.destination_id";

// The counterpart of kStateFailedSql: it sets status to verified, sets verified_at to the bound
// time (finished_at in insert_verify_run) and clears last_error.
constexpr std::string_view kStateVerifiedSql =
    "UPDATE destination_file_states "
    "SET status = 'verified', verified_at = ?1, last_error = NULL "
    "WHERE project_id = ?2 AND destination_id = ?3 AND file_id = ?4";

// Returns a lambda that wraps a SqliteError as the unexpected catalog error of `path`. The lambda
// captures the path by reference, so it must not outlive the path it was given; each use here
// keeps both in the same scope.
auto catalog_failure(const fs::path& path) {
    return [&path](SqliteError e) { return std::unexpected(catalog_error(path, std::move(e))); };
}

// SQLite integers are signed 64-bit, so saturating counts above INT64_MAX are stored as INT64_MAX.
// For example, UINT64_MAX becomes 9223372036854775807 instead of turning negative.
std::int64_t clamp_to_int64(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}

}  // namespace

// Reads the one run row by id. The three ids go through column_required_text, whose error fails
// the call; the seven optional columns pass through as none when NULL.
Result<VerifyOriginalRunRow> verify_original_run_row(sqlite::Connection& connection, const fs::path& catalog_path,
                                                     std::string_view run_id) {
    auto fail = catalog_failure(catalog_path);
    auto stmt = connection.prepare(kOriginalRunSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({run_id}); !b) return fail(b.error());
    auto has_row = stmt->step();
    if (!has_row) return fail(has_row.error());
    // The step produced no row, so the run id is unknown; this is reported as the SQL layer's
    // no-rows error, wrapped as a catalog error.
    if (!*has_row) return fail(sqlite::no_rows_error());
    auto project = sqlite::column_required_text(*stmt, 0, "project_id");
    if (!project) return fail(project.error());
    auto cam = sqlite::column_required_text(*stmt, 1, "cam_id");
    if (!cam) return fail(cam.error());
    auto card = sqlite::column_required_text(*stmt, 2, "card_id");
    if (!card) return fail(card.error());
    return VerifyOriginalRunRow{std::move(*project),
                                std::move(*cam),
                                std::move(*card),
                                stmt->column_optional_text(3),
                                stmt->column_optional_text(4),
                                stmt->column_optional_text(5),
                                stmt->column_optional_text(6),
                                stmt->column_optional_text(7),
                                stmt->column_optional_text(8),
                                stmt->column_optional_text(9)};
}

// Compares root_path against the root's catalog text. A root with no catalog text fails before any
// query, with the conversion's own error rather than a wrapped SQL one.
Result<std::optional<VerifyDestinationRow>> recorded_verify_destination(sqlite::Connection& connection,
                                                                        const fs::path& catalog_path,
                                                                        std::string_view project_id,
                                                                        const fs::path& root) {
    auto fail = catalog_failure(catalog_path);
    auto root_text = path_to_catalog_text_result(root);
    if (!root_text) return std::unexpected(root_text.error());
    auto stmt = connection.prepare(kDestinationSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id, *root_text}); !b) return fail(b.error());
    auto has_row = stmt->step();
    if (!has_row) return fail(has_row.error());
    // A missing destination is not an error here: the function returns an empty optional, and
    // verify_destination_row turns that into no-rows.
    if (!*has_row) return std::optional<VerifyDestinationRow>();
    auto id = sqlite::column_required_text(*stmt, 0, "id");
    if (!id) return fail(id.error());
    auto name = sqlite::column_required_text(*stmt, 1, "display_name");
    if (!name) return fail(name.error());
    // The tier is read as int64 and passed through checked_unsigned32 for the uint32 field; its
    // error fails the call instead of the value being narrowed silently.
    auto tier = sqlite::checked_unsigned32(stmt->column_int64(2), 2);
    if (!tier) return fail(tier.error());
    return VerifyDestinationRow{std::move(*id), std::move(*name), *tier};
}

// Errors from the lookup pass through unchanged; only the empty result is turned into a
// catalog-wrapped no-rows error.
Result<VerifyDestinationRow> verify_destination_row(sqlite::Connection& connection, const fs::path& catalog_path,
                                                    std::string_view project_id, const fs::path& root) {
    auto row = recorded_verify_destination(connection, catalog_path, project_id, root);
    if (!row) return std::unexpected(row.error());
    if (!*row) return catalog_failure(catalog_path)(sqlite::no_rows_error());
    return std::move(**row);
}

// Steps through every row and collects the ids in ascending order. A step error midway discards
// the ids already read, and a run with no records yields an empty vector, not an error.
Result<std::vector<std::int64_t>> run_record_file_ids(sqlite::Connection& connection, const fs::path& catalog_path,
                                                      std::string_view run_id) {
    auto fail = catalog_failure(catalog_path);
    auto stmt = connection.prepare(kRunFileIdsSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({run_id}); !b) return fail(b.error());
    std::vector<std::int64_t> ids;
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        ids.push_back(stmt->column_int64(0));
    }
    return ids;
}

// Joins two reads in memory: the run's file rows from the report layer, and the card's destination
// states filtered to `destination_id` and keyed by file id. The output follows the order of the
// file rows, and a file with no state on this destination is left out.
Result<std::vector<VerifyRunFile>> verify_run_files(sqlite::Connection& connection, const fs::path& catalog_path,
                                                    std::string_view project_id, std::string_view card_id,
                                                    std::string_view run_id, std::string_view destination_id) {
    auto files = report_run_file_rows(connection, catalog_path, run_id);
    if (!files) return std::unexpected(files.error());
    auto states = report_destination_state_rows(connection, catalog_path, project_id, card_id);
    if (!states) return std::unexpected(states.error());

    std::map<std::int64_t, ReportDestinationStateRow> state_by_file;
    for (auto& state : *states) {
        // If the card had two state rows for one file on this destination, the later one in the
        // list would overwrite the earlier in the map.
        if (state.destination_id == destination_id) state_by_file[state.file_id] = std::move(state);
    }
    std::vector<VerifyRunFile> out;
    for (auto& file : *files) {
        auto state = state_by_file.find(file.id);
        if (state == state_by_file.end()) continue;
        // dest_rel_path is copied because the map entry is only looked up. The source path and
        // xxh64 are moved out of the file row, which is not used again.
        out.push_back(VerifyRunFile{std::move(file.src_rel_path), state->second.dest_rel_path, std::move(file.xxh64),
                                    file.size, file.id, state->second.status});
    }
    return out;
}

// Each miss yields none rather than an error: a run with no snapshot, a root with no catalog text,
// no matching entry, or a matched entry whose name is empty.
std::optional<std::string> verify_snapshot_volume_name(const VerifyOriginalRunRow& run,
                                                       const fs::path& canonical_root) {
    if (!run.destination_volumes_json) return std::nullopt;
    auto root_text = path_to_catalog_text_result(canonical_root);
    if (!root_text) return std::nullopt;
    // Only the name, the first member of the match result, is used here.
    auto name =
        report_snapshot_match(report_destination_snapshots_of_text(*run.destination_volumes_json), *root_text).first;
    if (!name || name->empty()) return std::nullopt;
    return name;
}

// All JSON text and the finish time are built before the write guard is taken, so the guarded
// transaction only runs statements.
Status insert_verify_run(sqlite::Connection& connection, const fs::path& catalog_path, const VerifyOriginalRunRow& run,
                         const VerifyDestinationRow& destination, const fs::path& canonical_root,
                         std::string_view volume_name, std::int64_t started_at, const VerifyRunResult& result,
                         std::span<const VerifyStateChange> state_changes,
                         std::span<const VerifyFileOutcome> outcomes) {
    auto fail = catalog_failure(catalog_path);
    // The status is stored by its text name.
    const std::string status(run_status_name(result.status));
    auto root_text = path_to_catalog_text_result(canonical_root);
    if (!root_text) return std::unexpected(root_text.error());

    // nlohmann::json orders members by their bytes, which is the order "role", "rootPath", "volumeName".
    nlohmann::json volume = {
        {"role", destination.tier == 0 ? "primary" : "backup"},
        {"rootPath", catalog_path_display(*root_text)},
        {"volumeName", volume_name},
    };
    // A one-element array naming this destination alone, labelled primary for tier 0 and backup
    // for any other tier. dump(-1) gives compact text, and error_handler_t::replace substitutes
    // invalid UTF-8 in the path or volume name instead of throwing.
    const std::string volumes_json =
        nlohmann::json::array({std::move(volume)}).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The integrity issues text is always stored. warnings_json is NULL when there are no
    // warnings, and the warnings count column then stores 0.
    const std::string issues_json = integrity_issues_json(result.integrity_issues);
    const std::optional<std::string> warnings_json =
        result.warnings.empty() ? std::nullopt : std::optional<std::string>(file_warnings_json(result.warnings));
    // Taken once and reused as the run's finish time, as verified_at for each state set verified
    // and for each matched outcome, so they all share one timestamp.
    const std::int64_t finished_at = now_unix_seconds();

    // The guard comes before the transaction, and its error is returned as it is, not through
    // fail.
    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());
    auto tx = sqlite::Transaction::begin(connection);
    if (!tx) return fail(tx.error());
    // Counts go through clamp_to_int64, including warnings.size(), which is an unsigned size.
    auto inserted = connection.execute(
        kInsertVerifyRunSql,
        {result.run_id, run.project_id, run.cam_id, run.card_id, run.cam_display, run.card_display, started_at,
         finished_at, status, clamp_to_int64(result.files_failed), issues_json, volumes_json, run.source_volume_json,
         clamp_to_int64(result.files_verified), clamp_to_int64(result.warnings.size()), warnings_json});
    if (!inserted) return fail(inserted.error());
    // Each change picks kStateVerifiedSql or kStateFailedSql by its verified flag. A verified
    // change's error is not used, and a failed change binds its error even when it is none.
    for (const VerifyStateChange& change : state_changes) {
        auto updated =
            change.verified
                ? connection.execute(kStateVerifiedSql, {finished_at, run.project_id, destination.id, change.file_id})
                : connection.execute(kStateFailedSql, {change.error, run.project_id, destination.id, change.file_id});
        if (!updated) return fail(updated.error());
    }
    // Labels each per-outcome write for error reports with a fixed operation name and a summary of
    // its statement.
    const CatalogWriteContext record_context{std::nullopt, std::nullopt, "insert_verify_run.record_run_file_state",
                                             "INSERT INTO run_file_states(...) ON CONFLICT"};
    for (const VerifyFileOutcome& outcome : outcomes) {
        // Outcomes map to states by their two flags: verified gives Verified with finished_at; not
        // verified but conclusive gives Failed; otherwise Pending. dest_path is rebuilt as a path
        // from the stored relative text.
        const DestinationFileStateRecord state{
            .verified_at = outcome.verified ? std::optional<std::int64_t>(finished_at) : std::nullopt,
            .project_id = run.project_id,
            .destination_id = destination.id,
            .dest_path = fs::path(outcome.dest_rel_path),
            .xxh64 = outcome.xxh64,
            .file_id = outcome.file_id,
            .size = outcome.size,
            // A copy that could not be read because its drive left was not proven either way.
            .status = outcome.verified     ? DestinationFileStatus::Verified
                      : outcome.conclusive ? DestinationFileStatus::Failed
                                           : DestinationFileStatus::Pending,
        };
        // Runs while the guard and transaction are held. Its error is returned as it comes, not
        // through fail, and the commit below is then never reached.
        if (auto r = record_run_file_state_locked(connection, catalog_path, result.run_id, RunFileAction::Verified,
                                                  state, record_context);
            !r) {
            return r;
        }
    }
    // Only this commit makes the run row, the state changes and the outcome records visible
    // together.
    if (auto r = tx->commit(); !r) return fail(r.error());
    return {};
}

namespace {

// The reason the verification gave for a copy, from its stored integrity issues: the first issue of the card path.
std::string finding_of(std::string_view issues_json, const std::string& rel_path) {
    // With allow_exceptions false, malformed text parses to a discarded value, which is not an
    // array, so the loop is skipped and the default reason is returned.
    const nlohmann::json issues = nlohmann::json::parse(issues_json, nullptr, false);
    if (issues.is_array()) {
        for (const nlohmann::json& issue : issues) {
            if (!issue.is_object()) continue;
            const auto path = issue.find("path");
            const auto reason = issue.find("reason");
            if (path == issue.end() || reason == issue.end() || !path->is_string() || !reason->is_string()) continue;
            // The path must match the escaped card path exactly, and the first matching issue wins
            // even if later issues of the path give other reasons.
            if (path->get_ref<const std::string&>() == rel_path) return reason->get<std::string>();
        }
    }
    // With no readable issue for the path, the reason defaults to the checksum-mismatch reason
    // name.
    return std::string(reason_name(FileIssueReason::ChecksumMismatch));
}

// Whether the run whose stored integrity issues are `issues_json` found the copy of `rel_path` on the destination at
// `root_path` changed and made it again: its issue of the path says the copy there was moved aside, into that
// destination's damaged-copies folder, before the file was copied again (a run that only found the copy intact, or
// moved another drive's copy of the file aside, found nothing of this one).
bool run_found_copy_changed(std::string_view issues_json, const std::string& rel_path, const std::string& root_path) {
    // Without a root there is no damaged-copies folder to look for, so nothing counts as found.
    if (root_path.empty()) return false;
    // The display text of this destination's damaged-copies folder. A message that contains it
    // places the move-aside on this destination rather than on another drive.
    const std::string aside = path_display(damaged_copies_folder(path_from_catalog_text(root_path), ""));
    const nlohmann::json issues = nlohmann::json::parse(issues_json, nullptr, false);
    if (!issues.is_array()) return false;
    for (const nlohmann::json& issue : issues) {
        if (!issue.is_object()) continue;
        const auto path = issue.find("path");
        const auto reason = issue.find("reason");
        const auto message = issue.find("message");
        // An issue that lacks path, reason or message as a string is skipped rather than failing
        // the check.
        if (path == issue.end() || reason == issue.end() || message == issue.end() || !path->is_string() ||
            !reason->is_string() || !message->is_string()) {
            continue;
        }
        if (path->get_ref<const std::string&>() != rel_path) continue;
        // Only the DestMissingRecopied reason counts; other issues of the same path are passed
        // over.
        if (reason->get_ref<const std::string&>() != reason_name(FileIssueReason::DestMissingRecopied)) continue;
        // A substring search: the folder text may appear anywhere in the message.
        if (message->get_ref<const std::string&>().find(aside) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// Turns each row of kCopyNotesSql into a note. The rows already come in the report's file order,
// so the loop only fills and filters them. For example, run A copies a file as record 10, and
// verification B fails that copy as record 15: the note names B, and a copy by run C at record 20
// shows as the replacement. If C had copied at record 12 instead, C is the finder, and its note is
// kept only when C moved the copy aside. A step or tier error fails the whole list.
Result<std::vector<RunCopyNote>> run_copy_notes(sqlite::Connection& connection, const fs::path& catalog_path,
                                                std::string_view run_id) {
    auto fail = catalog_failure(catalog_path);
    auto stmt = connection.prepare(kCopyNotesSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({run_id}); !b) return fail(b.error());
    std::vector<RunCopyNote> notes;
    while (true) {
        auto has_row = stmt->step();
        if (!has_row) return fail(has_row.error());
        if (!*has_row) break;
        RunCopyNote note;
        // Names are shown in their escaped form, as the issues the verification stored give them.
        note.rel_path = escaped_name_text(stmt->column_text(0));
        note.destination_id = stmt->column_text(1);
        note.destination_name = stmt->column_text(2);
        // A NULL root_path becomes empty, which run_found_copy_changed treats as finding nothing.
        note.root_path = stmt->column_optional_text(3).value_or(std::string());
        auto tier = sqlite::checked_unsigned32(stmt->column_int64(4), 4);
        if (!tier) return fail(tier.error());
        note.tier = *tier;
        note.verification_run_id = stmt->column_text(5);
        note.found_at = stmt->column_int64(6);
        // found.action tells what kind of finder it was. 'verified' can only be a verification
        // record that failed the same path, so its stored issues give the reason; any other action
        // is a later copy or mirror of the file.
        if (stmt->column_text(8) == "verified") {
            note.finding = finding_of(stmt->column_text(7), note.rel_path);
        } else {
            // A later run made the copy again: a finding only where that run found this copy changed, and moved it
            // aside, itself the run that replaced it.
            if (!run_found_copy_changed(stmt->column_text(7), note.rel_path, note.root_path)) continue;
            // A changed copy found by a later run is always noted as a checksum mismatch, whatever
            // that run's issue text says.
            note.finding = std::string(reason_name(FileIssueReason::ChecksumMismatch));
        }
        // For a run finder, the replacement subquery accepts later.id equal to found.id, so
        // replaced_by_run_id names the finder itself.
        note.replaced_by_run_id = stmt->column_optional_text(9);
        // The replacing run's started_at, or none when the copy has not been made again since.
        note.replaced_at = stmt->column_optional_int64(10);
        notes.push_back(std::move(note));
    }
    return notes;
}

// connection() and catalog_path() come from the CatalogObject base; each member below passes them
// unchanged to its free function.
Result<VerifyOriginalRunRow> VerifyRunRecorder::original_run(std::string_view run_id) {
    return verify_original_run_row(connection(), catalog_path(), run_id);
}

Result<std::optional<VerifyDestinationRow>> VerifyRunRecorder::destination_at(std::string_view project_id,
                                                                              const fs::path& root) {
    return recorded_verify_destination(connection(), catalog_path(), project_id, root);
}

// Forwards to is_noted_destination_drive with the recorder's connection and catalog path.
Result<std::optional<bool>> VerifyRunRecorder::is_noted_drive(std::string_view destination_id,
                                                              const std::optional<DriveIdentity>& drive) {
    return is_noted_destination_drive(connection(), catalog_path(), destination_id, drive);
}

Result<std::vector<std::int64_t>> VerifyRunRecorder::files_of_run(std::string_view run_id) {
    return run_record_file_ids(connection(), catalog_path(), run_id);
}

Result<std::vector<VerifyRunFile>> VerifyRunRecorder::files_to_verify(std::string_view project_id,
                                                                      std::string_view card_id, std::string_view run_id,
                                                                      std::string_view destination_id) {
    return verify_run_files(connection(), catalog_path(), project_id, card_id, run_id, destination_id);
}

// Opens no transaction of its own: the guard, transaction and commit all happen inside
// insert_verify_run on the recorder's connection.
Status VerifyRunRecorder::record(const VerifyOriginalRunRow& run, const VerifyDestinationRow& destination,
                                 const fs::path& canonical_root, std::string_view volume_name, std::int64_t started_at,
                                 const VerifyRunResult& result, std::span<const VerifyStateChange> state_changes,
                                 std::span<const VerifyFileOutcome> outcomes) {
    return insert_verify_run(connection(), catalog_path(), run, destination, canonical_root, volume_name, started_at,
                             result, state_changes, outcomes);
}

}  // namespace quivane
