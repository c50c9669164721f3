// Verifying a past run's destination again as a verify-only row.
#include <QUuid>

#include "app/card_session/card_session_model.hpp"

namespace quivane::app {

// The row starts in the verifying state, and its display names are the names the history recorded.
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
    row.role = RowRole::verifyDestination;
    return row;
}

void CardSessionModel::verifyPastRunDestination(const IngestRunRow& historyRow,
                                                const RunReceiptDestination& destination) {
    // A history row that was itself a verification is not verified again.
    if (historyRow.kind == "verify") return;
    // The row id "verify-" plus the session id ties the row to its session. The past run's id goes
    // with it to the starter.
    const std::string sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    runStarter_.startVerification(freshVerifyOnlyRow(historyRow, destination, "verify-" + sessionId), sessionId,
                                  historyRow.id);
}

}  // namespace quivane::app
