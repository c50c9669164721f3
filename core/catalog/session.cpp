// A catalog session's end: the mounts the run found noted, and the run's row finished with its counts, warnings and
// status (after an error too, as far as the run got). Owns the finishing statement; calls the SQL wrapper and the
// write guard. Opening the session is session_open.cpp; choosing the card row, session_cards.cpp.
#include "core/catalog/session.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <limits>
#include <system_error>

#include "core/base/saturating.hpp"
#include "core/base/time.hpp"
#include "core/catalog/camera_attribution.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/interrupted_runs.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/recorded_copies.hpp"
#include "core/catalog/run_id.hpp"
#include "core/catalog/run_records.hpp"
#include "core/catalog/transaction_numbers.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/card_marker.hpp"
#include "core/ingest/drive_id.hpp"
#include "core/platform/clock.hpp"
#include "core/catalog/session_internal.hpp"

namespace quivane {

namespace fs = std::filesystem;
using namespace session_detail;

namespace {

// Parameters ?1 to ?10 follow finish_run's argument list in order, and ?11 is the run id. Columns
// this statement leaves out, such as files_planned and sidecar_codec, keep what earlier writes
// stored.
constexpr std::string_view kRunFinishSql =
    "UPDATE ingest_runs\n"
    "SET finished_at = ?1,\n"
    "    status = ?2,\n"
    "    files_copied = ?3,\n"
    "    files_skipped = ?4,\n"
    "    files_failed = ?5,\n"
    "    files_filtered = ?6,\n"
    "    warnings = ?7,\n"
    "    bytes_copied = ?8,\n"
    "    integrity_issues_json = ?9,\n"
    "    warnings_json = ?10\n"
    "WHERE id = ?11";

// Addresses the card by its composite key (project_id, id), the same pair the run and file foreign
// keys use.
constexpr std::string_view kCardCameraSql =
    "UPDATE cards SET camera_serial = ?1, camera_model = ?2, camera_lens = ?3 WHERE project_id = ?4 AND id = ?5";

// One write transaction of the session's connection: a transaction number drawn, the catalog's write guard held,
// and the transaction begun before `body(db, write)` runs its statements and committed after it. `name` names
// the transaction in the begin and commit errors ("<name>.begin_transaction", "starting <name> transaction"), and
// `write` gives the body its transaction number and the detailed error of a failed statement.
struct SessionWrite {
    // Held by reference, so a SessionWrite must not outlive the in_session_write call that made
    // it.
    const fs::path& catalog_path;
    // These two numbers go into every error context, so a failure can be matched to one connection
    // and one transaction.
    std::uint64_t connection_number;
    std::uint64_t transaction_number;

    CatalogWriteContext context(std::string_view operation, std::string_view statement) const {
        return CatalogWriteContext{connection_number, transaction_number, operation, statement};
    }
    std::unexpected<QuivaneError> error(std::string_view operation, std::string_view statement, std::string text,
                                        SqliteError error) const {
        return std::unexpected(
            catalog_write_error_with_context(catalog_path, context(operation, statement), std::move(text), error));
    }
};

template <typename Body>
Status in_session_write(const fs::path& catalog_path, PooledCatalogConnection& conn, std::string_view name,
                        Body&& body) {
    // The transaction number is drawn before the guard, so one is used up even when taking the
    // guard fails.
    const SessionWrite write{catalog_path, conn.number(), next_catalog_transaction_number()};
    // The guard is declared before `transaction`, so it is taken before BEGIN and released only
    // after `transaction` is destroyed.
    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());
    sqlite::Connection& db = conn.connection();
    const std::string text(name);
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) {
        return write.error(text + ".begin_transaction", "BEGIN DEFERRED TRANSACTION",
                           "starting " + text + " transaction", transaction.error());
    }
    // A failing body returns here without a commit, so none of its statements are kept; its error
    // is passed up as it is.
    if (auto r = body(db, write); !r) return r;
    // A failed commit leaves the transaction open; the Transaction rolls it back before the guard goes.
    if (auto r = transaction->commit(); !r) {
        return write.error(text + ".commit", "COMMIT", "committing " + text + " transaction", r.error());
    }
    return {};
}

}  // namespace

std::optional<std::string> run_warnings_json(const std::vector<FileWarning>& warnings) {
    // No warnings give nullopt, so a clean run's warnings_json stays NULL rather than holding an
    // empty array.
    if (warnings.empty()) return std::nullopt;
    return file_warnings_json(warnings);
}

Status CatalogDb::note_destination_mounts(std::span<const DestinationMount> mounts) {
    // An empty list opens no transaction and takes no guard.
    if (mounts.empty()) return {};
    return in_session_write(
        catalog_path, conn, "note_destination_mounts", [&](sqlite::Connection& db, const SessionWrite&) -> Status {
            // All mounts share one transaction. The first failing conversion or note returns, and
            // the notes of earlier mounts are not committed.
            for (const DestinationMount& mount : mounts) {
                auto root_text = catalog_project_id_for_master_path(mount.root);
                if (!root_text) return std::unexpected(root_text.error());
                if (auto noted = note_destination_mount_locked(db, catalog_path, *root_text, mount.depth); !noted) {
                    return std::unexpected(noted.error());
                }
                if (auto noted = note_destination_identity_locked(db, catalog_path, *root_text, mount.identity);
                    !noted) {
                    return std::unexpected(noted.error());
                }
            }
            return {};
        });
}

Status CatalogDb::record_camera_attribution(const CameraAttributionSummary& summary) {
    // The facts the card's row took when the run opened are its stored ones merged with no facts at all, so
    // merging the card's facts into them now gives what merging into the stored ones would have given then.
    const CameraAttributionSummary merged =
        camera_attribution_for_write(StoredCameraAttribution{camera_serial, camera_model, camera_lens}, summary);
    // A write happens when any merged fact differs from the session's copy, or when the summary
    // carries a sidecar codec. For example, a summary repeating the stored serial, model and lens
    // with no codec writes nothing.
    const bool row_changes =
        merged.serial != camera_serial || merged.model != camera_model || merged.lens != camera_lens;
    if (row_changes || summary.sidecar_codec) {
        auto recorded = in_session_write(
            catalog_path, conn, "record_camera", [&](sqlite::Connection& db, const SessionWrite& write) -> Status {
                if (auto r =
                        db.execute(kCardCameraSql, {merged.serial, merged.model, merged.lens, project_id, card_id});
                    !r) {
                    return write.error("record_camera.update_card", "UPDATE cards SET camera_serial = ...",
                                       catalog_fk_probes_context(db, {{kCardFkProbe, {project_id, card_id}}}),
                                       r.error());
                }
                // The codec shares the transaction with the card's facts, so both are written or
                // neither.
                if (auto r = record_run_sidecar_codec_locked(db, run_id, summary.sidecar_codec); !r) {
                    return write.error("record_camera.record_run_sidecar_codec",
                                       "UPDATE ingest_runs SET sidecar_codec = ...",
                                       catalog_fk_probes_context(db, {{kRunFkProbe, {run_id}}}), r.error());
                }
                return {};
            });
        if (!recorded) return recorded;
    }
    // The session fields change only after the write committed, or when none was needed, so after
    // a failure they still match the card's row. multi_camera_mismatch is taken even when nothing
    // was written.
    camera_serial = merged.serial;
    camera_model = merged.model;
    camera_lens = merged.lens;
    multi_camera_mismatch = merged.multi_camera_mismatch;
    return {};
}

Status CatalogDb::finish_run(const IngestResult& result) {
    const std::string_view status = run_status_name(result.status);
    auto finished = in_session_write(
        catalog_path, conn, "finish_run", [&](sqlite::Connection& db, const SessionWrite& write) -> Status {
            // The finish time is read inside the body, with the guard held, so it is the time of
            // the write rather than of the call.
            const std::int64_t finished_at = now_unix_seconds();
            const std::string issues = integrity_issues_json(result.integrity_issues);
            const std::optional<std::string> warnings = run_warnings_json(result.warnings);
            // The warnings counter is the number of warning entries. clamp_to_i64 keeps each
            // unsigned count within the signed 64-bit range.
            if (auto r = db.execute(kRunFinishSql,
                                    {finished_at, status, clamp_to_i64(result.files_copied),
                                     clamp_to_i64(result.files_skipped), clamp_to_i64(result.files_failed),
                                     clamp_to_i64(result.files_filtered), clamp_to_i64(result.warnings.size()),
                                     clamp_to_i64(result.bytes_copied), issues, warnings, run_id});
                !r) {
                std::string probes = catalog_fk_probes_context(db, {{kRunFkProbe, {run_id}}});
                return write.error("finish_run.update_ingest_run", "UPDATE ingest_runs SET finished_at = ...",
                                   std::move(probes), r.error());
            }
            // The skipped files go in the same transaction as the run's end, so a failure here
            // also leaves the run's row unfinished.
            if (auto r = record_run_skipped_files_locked(
                    db, catalog_path, run_id, project_id, card_id, primary_destination_id, skipped_files,
                    write.context("finish_run.record_skipped_files", "INSERT INTO run_file_states(...) SELECT"));
                !r) {
                return std::unexpected(r.error());
            }
            return {};
        });
    if (!finished) return finished;
    // The list is cleared only after the commit, so a failed finish keeps it for another attempt.
    skipped_files.clear();
    return {};
}

void CatalogDb::finish_run_after_error(const IngestResult& reached, const QuivaneError& why) {
    IngestResult failed = reached;
    failed.status = RunStatus::Failed;
    // Saturating sums keep huge counts from wrapping. Example: 100 planned, 40 copied, 10 skipped
    // and 5 failed give 55 accounted and 45 left, which are added to files_not_copied. If more are
    // accounted than planned, 0 are left.
    const std::uint64_t accounted =
        saturating_add(saturating_add(failed.files_copied, failed.files_skipped), failed.files_failed);
    const std::uint64_t left = files_planned > accounted ? files_planned - accounted : 0;
    failed.files_not_copied = saturating_add(failed.files_not_copied, left);
    // The warning carries the whole not-copied count, including any the result already held, and
    // is appended after the result's own warnings.
    failed.warnings.push_back(run_stop_warning(failed.files_not_copied, why.display(), FileIssueReason::EngineError));
    (void)finish_run(failed);
}

// Each call builds a new reader over the session's pooled connection and its card row.
CardMarkerRecords CatalogDb::card_markers() { return CardMarkerRecords(conn, catalog_path, project_id, card_id); }

Result<bool> CatalogDb::records_copy_at(const fs::path& file) {
    return catalog_records_copy_at(conn.connection(), catalog_path, file);
}

HashListRows CatalogDb::hash_list_rows() { return HashListRows(conn.connection(), catalog_path); }

// SQLite reports autocommit off exactly while a transaction is open on the connection.
bool CatalogDb::in_transaction() { return !conn.connection().autocommit(); }

}  // namespace quivane
