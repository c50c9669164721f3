// Verifying a past run's destination again as a verify-only row.
#include <QUuid>

#include "app/card_session/card_session_model.hpp"
#include "app/card_session/display_helpers.hpp"
#include "app/base/localization.hpp"

namespace quivane::app {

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

void CardSessionModel::verifyPastRunDestination(const IngestRunRow& historyRow,
                                                const RunReceiptDestination& destination) {
    if (historyRow.kind == "verify") return;
    // Nothing starts while the application ends.
    if (!bridge_ || endingSessions_) return;

    const std::string sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    const std::string rowID = "verify-" + sessionId;
    std::vector<CardRow> rows = cardRows_.rows();
    rows.push_back(freshVerifyOnlyRow(historyRow, destination, rowID));
    setRows(std::move(rows));

    if (!hasIngestedThisSession_) {
        hasIngestedThisSession_ = true;
        emit hasIngestedThisSessionChanged();
    }
    runSessions_.setStarting(rowID, true);
    runSessions_.beginSession(rowID, sessionId);
    if (services_.projectSelection != nullptr) {
        if (const std::optional<QUuid> project = services_.projectSelection->selectedProjectID()) {
            runSessions_.setProject(sessionId, *project);
        }
    }
    setFooterStatus(localizedText("Starting verification..."));

    VerifyRunDestinationRequest request;
    request.sessionId = sessionId;
    request.uiSlotId = rowID;
    request.runId = historyRow.id;
    request.destinationRoot = destination.rootPath;
    runInBackground([bridge = bridge_, request] { return bridge->verifyRunDestination(request); },
                    [this, rowID, sessionId](BridgeResult<void> started) {
                        if (started) {
                            // A short verification may have ended through the event drain already; its outcome
                            // stays in the footer.
                            if (ownsSession(rowID, sessionId)) {
                                if (endingSessions_) cancelSessions({sessionId});
                                setFooterStatus(localizedText("Verification running"));
                            }
                            return;
                        }
                        runSessions_.setStarting(rowID, false);
                        runSessions_.dropSession(rowID);
                        finishEndingSessionsIfDone();
                        runSessions_.forgetProject(sessionId);
                        runSessions_.forgetTimeRemaining(rowID);
                        const QString description = QString::fromStdString(started.error().description());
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
