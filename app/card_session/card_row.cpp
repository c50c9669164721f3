#include "app/card_session/card_row.hpp"

#include <QString>

namespace quivane::app {

namespace {

// Trimmed of white space and line breaks, Unicode's included.
QString trimmedText(const std::string& text) { return QString::fromStdString(text).trimmed(); }

}  // namespace

bool canStart(const CardRow& row) {
    if (row.isVerifyOnly || !row.mountPath || !row.destinationRoot || row.destinationRoot->empty() || !row.plan) {
        return false;
    }
    return row.state != CardRowState::empty && row.state != CardRowState::copying &&
           row.state != CardRowState::verifying;
}

void clearSafetyBackupFigures(CardRow& row) {
    row.mirrorState.reset();
    row.mirrorVerifiedFiles = 0;
    row.mirrorTotalFiles = 0;
    row.mirrorFailedFiles = 0;
    row.mirrorInProgressFiles = 0;
    row.mirrorNotCopiedFiles = 0;
    row.mirrorCompletionConfirmed = false;
}

std::string assignmentSnapshotDisplay(const std::string& label) {
    return trimmedText(label).isEmpty() ? std::string("-") : label;
}

}  // namespace quivane::app
