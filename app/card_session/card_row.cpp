/*
 * Small rules over one row: when a start is allowed, resetting the safety-backup figures, putting
 * a refusal on the row, the dash for a blank label, and the longest folder name.
 */
#include "app/card_session/card_row.hpp"

#include <QString>

namespace quivane::app {

namespace {

// Trimmed of white space and line breaks, Unicode's included.
QString trimmedText(const std::string& text) { return QString::fromStdString(text).trimmed(); }

}  // namespace

bool canStart(const CardRow& row) {
    // Each condition blocks a start on its own. A destination that is set but is an empty string
    // counts as no destination.
    if (row.isVerifyOnly || !row.mountPath || !row.destinationRoot || row.destinationRoot->empty() || !row.plan) {
        return false;
    }
    return row.state != CardRowState::empty && row.state != CardRowState::copying &&
           row.state != CardRowState::verifying;
}

void clearSafetyBackupFigures(CardRow& row) {
    row.backupState.reset();
    row.backupVerifiedFiles = 0;
    row.backupTotalFiles = 0;
    row.backupFailedFiles = 0;
    row.backupInProgressFiles = 0;
    row.backupNotCopiedFiles = 0;
    row.backupCompletionConfirmed = false;
}

void showRefusal(CardRow& row, const ReasonWords& words) {
    // Besides the words, the row drops its failed-file count and its time estimate, so stale
    // figures do not show beside the refusal.
    row.state = CardRowState::warning;
    row.issueSummary = words.line().toStdString();
    row.issueSummaryHelp = words.tooltip().toStdString();
    row.issueTone = IssueTone::failed;
    row.remedy = words.remedy;
    row.filesFailed = 0;
    row.progress.etaSeconds.reset();
}

std::string assignmentSnapshotDisplay(const std::string& label) {
    // Blank means empty after trimming white space. For example, "  " gives "-", while " A " is
    // returned as it is, untrimmed.
    return trimmedText(label).isEmpty() ? std::string("-") : label;
}

bool folderNameLongerThanAnyDriveTakes(std::string_view name) {
    constexpr qsizetype kLongestFolderName = 255;  // UTF-16 units
    // The name is decoded and counted in UTF-16 units, not characters. For example, 200 emoji
    // outside the basic plane take two units each: 400 units, too long.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).size() > kLongestFolderName;
}

}  // namespace quivane::app
