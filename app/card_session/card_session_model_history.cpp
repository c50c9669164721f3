// The history panel's data: run lists by scope, clearing, receipts, report data, and verifying a past run's
// destination again as a verify-only row.
#include <QUuid>
#include <algorithm>

#include "app/bridge_client/report_data.hpp"
#include "app/card_session/catalog_project_id.hpp"
#include "app/card_session/card_session_model.hpp"
#include "app/history/history_rows.hpp"
#include "app/card_session/display_helpers.hpp"
#include "app/base/localization.hpp"

namespace quivane::app {

namespace {

// Every history call that finds no bridge answers through its completion with this error at once,
// on the calling thread, and runs nothing in the background.
BridgeClientError bridgeNotReady() {
    return BridgeClientError::invalidPayload(localizedText("Bridge is not ready").toStdString());
}

// The project a history row was filed under, as the engine names it: its id, else its project path.
std::optional<std::string> historyRowProject(const IngestRunRow& row) {
    // An id, when present, wins over the path; with neither, the result is empty and
    // loadRunReceipt refuses the row.
    if (row.projectId) return row.projectId;
    return row.projectPath;
}

}  // namespace

// The first root is the selected destination, or the watch root when none is selected;
// folder-source rows with a non-empty destination add theirs. For example, two folder rows on the
// selected root give three roots but still one id.
std::vector<std::string> CardSessionModel::historyProjectIDs() const {
    std::vector<std::string> roots{selectedDestinationRoot().value_or(watchDestinationRoot())};
    for (const CardRow& row : cardRows_.rows()) {
        if (row.isFolderSource && row.destinationRoot && !row.destinationRoot->empty()) {
            roots.push_back(*row.destinationRoot);
        }
    }
    std::vector<std::string> ids;
    for (const std::string& root : roots) {
        std::string id = catalogProjectIDForDestinationRoot(root);
        // Duplicates are dropped by id, not by root text, so roots that map to the same catalog
        // project are listed once, in first-seen order.
        if (std::ranges::find(ids, id) == ids.end()) ids.push_back(std::move(id));
    }
    return ids;
}

// Only the current-destination scope gathers ids; any other scope hands loadHistoryRows an empty
// list. The ids are read from the rows here, on the calling thread, and the background work sees
// only its own copy.
void CardSessionModel::listHistoryRows(HistoryScope scope, HistoryCompletion<std::vector<IngestRunRow>> done) {
    if (!bridge_) return done(std::unexpected(bridgeNotReady()));
    std::vector<std::string> ids;
    if (scope == HistoryScope::currentDestination) ids = historyProjectIDs();
    runInBackground(
        [bridge = bridge_, scope, ids = std::move(ids)] {
            // The bridge handle is captured by value into the pool work; the inner lambda borrows
            // that copy by reference while loadHistoryRows runs.
            return loadHistoryRows(scope, ids, [&bridge](const std::optional<std::string>& projectId) {
                return bridge->listIngestRuns(projectId);
            });
        },
        std::move(done));
}

void CardSessionModel::clearHistoryRows(HistoryCompletion<ClearIngestRunsResult> done) {
    if (!bridge_) return done(std::unexpected(bridgeNotReady()));
    // The projects the current-destination list shows, so a clear never leaves listed runs behind (with a session
    // default on one drive and the first card row on another, the watch root alone would be the wrong project).
    runInBackground(
        [bridge = bridge_, ids = historyProjectIDs()]() -> BridgeResult<ClearIngestRunsResult> {
            // Counts add up across projects, while clearBefore is the last cleared project's. The
            // first failing project ends the loop with its error: projects before it stay cleared,
            // those after it are not touched.
            ClearIngestRunsResult total;
            for (const std::string& id : ids) {
                BridgeResult<ClearIngestRunsResult> cleared = bridge->clearIngestRuns(id);
                if (!cleared) return std::unexpected(cleared.error());
                total.clearBefore = cleared->clearBefore;
                total.visibleRowsCleared += cleared->visibleRowsCleared;
                total.rowsDeleted += cleared->rowsDeleted;
            }
            return total;
        },
        std::move(done));
}

void CardSessionModel::runReceipt(const IngestRunRow& row, HistoryCompletion<RunReceipt> done) {
    loadRunReceipt(row, false, std::move(done));
}

void CardSessionModel::runReceiptWithWarnings(const IngestRunRow& row, HistoryCompletion<RunReceipt> done) {
    loadRunReceipt(row, true, std::move(done));
}

// Both receipt entry points end here, and withWarnings goes to the bridge unchanged.
void CardSessionModel::loadRunReceipt(const IngestRunRow& row, bool withWarnings, HistoryCompletion<RunReceipt> done) {
    if (!bridge_) return done(std::unexpected(bridgeNotReady()));
    // The project path is passed as it stands: it is the text the catalog stored, not a path to resolve again.
    const std::optional<std::string> projectId = historyRowProject(row);
    // A row with neither id nor path fails at once, without a background call.
    if (!projectId) {
        return done(std::unexpected(BridgeClientError::invalidPayload(
            localizedText("This history record has no project information.").toStdString())));
    }
    runInBackground([bridge = bridge_, projectId = *projectId, runId = row.id,
                     withWarnings] { return bridge->runReceipt(projectId, runId, withWarnings); },
                    std::move(done));
}

void CardSessionModel::reportData(const IngestRunRow& row, HistoryCompletion<ReportData> done) {
    if (!bridge_) return done(std::unexpected(bridgeNotReady()));
    // The second callable runs on the main thread, and only while the model still exists. It takes
    // the payload out of a successful result before the panel's completion sees it; an error
    // passes through as it is.
    runInBackground([bridge = bridge_, runId = row.id] { return reportDataForRun(*bridge, runId); },
                    [done = std::move(done)](BridgeResult<ReportData> loaded) {
                        // Everything comes from the catalog, the sidecar codec the run read included, whatever cards
                        // the window shows; the exact bytes stay behind: what the panel is given is encoded again
                        // when exported.
                        if (loaded) loaded->originalPayload.reset();
                        done(std::move(loaded));
                    });
}

// The row starts out verifying. Camera and card fields come from the history record, the display
// names reuse the raw camera name and card subfolder, and the volume name is the destination's
// display name.
CardRow CardSessionModel::freshVerifyOnlyRow(const IngestRunRow& historyRow, const RunReceiptDestination& destination,
                                             const std::string& rowID) {
    CardRow row;
    row.id = rowID;
    row.state = CardRowState::verifying;
    row.camId = historyRow.camId;
    row.camName = historyRow.camName;
    row.cardId = historyRow.cardId;
    row.cardSubfolder = historyRow.cardSubfolder;
    row.camDisplayName = historyRow.camName;
    row.cardDisplayName = historyRow.cardSubfolder;
    row.destinationRoot = destination.rootPath;
    row.isVerifyOnly = true;
    row.volumeName = destination.displayName;
    row.role = "verify_destination";
    return row;
}

void CardSessionModel::verifyHistoryRun(const IngestRunRow& historyRow, const RunReceiptDestination& destination) {
    // Runs that were themselves verifications are not verified again.
    if (historyRow.kind == "verify") return;
    // Nothing starts while the application ends.
    if (!bridge_ || endingSessions_) return;

    // The session id is a lower-case UUID without braces, and the row id prefixes it with
    // "verify-". Each call therefore adds a new row, even for the same history run.
    const std::string sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    const std::string rowID = "verify-" + sessionId;
    std::vector<CardRow> rows = cardRows_.rows();
    rows.push_back(freshVerifyOnlyRow(historyRow, destination, rowID));
    setRows(std::move(rows));

    // The flag is only ever raised here, and its signal fires just on the first change.
    if (!hasIngestedThisSession_) {
        hasIngestedThisSession_ = true;
        emit hasIngestedThisSessionChanged();
    }
    // The row is marked starting and bound to its session id before the request goes out; the
    // completion below checks that binding.
    std::set<std::string> starting = startingRowIds_;
    starting.insert(rowID);
    setStartingRowIds(std::move(starting));
    activeSessionByRowId_[rowID] = sessionId;
    // The project link is kept only when a project is selected, keyed by session id.
    if (services_.projectSelection != nullptr) {
        if (const std::optional<QUuid> project = services_.projectSelection->selectedProjectID()) {
            projectIDBySessionID_[sessionId] = *project;
        }
    }
    setFooterStatus(localizedText("Starting verification..."));

    VerifyRunDestinationRequest request;
    request.sessionId = sessionId;
    request.uiSlotId = rowID;
    request.runId = historyRow.id;
    request.destinationRoot = destination.rootPath;
    // The work gets its own copy of the request. The completion captures this, which
    // runInBackground calls only if the model still exists.
    runInBackground([bridge = bridge_, request] { return bridge->verifyRunDestination(request); },
                    [this, rowID, sessionId](BridgeResult<void> started) {
                        // On success, the row's active session must still be this one; if the
                        // binding is gone or belongs to another session, nothing more happens.
                        if (started) {
                            // A short verification may have ended through the event drain already; its outcome
                            // stays in the footer.
                            const auto active = activeSessionByRowId_.find(rowID);
                            if (active != activeSessionByRowId_.end() && active->second == sessionId) {
                                // If the application began ending while the request was in flight,
                                // the session that just started is cancelled right away.
                                if (endingSessions_) cancelSessions({sessionId});
                                setFooterStatus(localizedText("Verification running"));
                            }
                            return;
                        }
                        // On failure, the session's traces are undone: the starting mark, the
                        // active binding, the project link and the ETA state.
                        // finishEndingSessionsIfDone runs after the binding is removed, so it no
                        // longer counts this session.
                        std::set<std::string> starting = startingRowIds_;
                        starting.erase(rowID);
                        setStartingRowIds(std::move(starting));
                        activeSessionByRowId_.erase(rowID);
                        finishEndingSessionsIfDone();
                        projectIDBySessionID_.erase(sessionId);
                        etaDisplayStatesByRowId_.erase(rowID);
                        const QString description = QString::fromStdString(started.error().description());
                        // The row stays as a warning: the localized summary goes in the row, the
                        // raw bridge description is its help text, and the ETA is cleared.
                        updateRow(rowID, [&](CardRow& row) {
                            row.state = CardRowState::warning;
                            row.issueSummary =
                                verifyFailureIssueSummary(description, interfaceLanguage()).toStdString();
                            row.issueSummaryHelp = description.toStdString();
                            row.issueTone = NativeIssueTone::failed;
                            row.progress.etaSeconds = std::nullopt;
                        });
                        setBridgeMessage(description);
                        setFooterStatus(localizedText("Verification failed to start"));
                    });
}

}  // namespace quivane::app
