// Rows leaving the window: ejecting a card, removing a folder source or a finished verification, removal by id or
// mount path, the footer after it, and the per-row bookkeeping dropped with a row.
#include <algorithm>

#include "app/card_session/card_session_model.hpp"
#include "app/card_session/status_bar_figures.hpp"
#include "app/base/localization.hpp"

namespace quivane::app {

RowRemovalOutcome CardSessionModel::removeRows(const std::optional<std::string>& rowId,
                                               const std::optional<std::string>& mountPath,
                                               const QString& activeRemovalMessage) {
    // A folder source is picked by its id only. A card row is picked by its mount path, or by its id unless it is
    // mounted at a path other than the one going away: a card that shares its identity with another one must not
    // take the other card's row with it.
    const auto picked = [&](const CardRow& row) {
        if (row.isFolderSource) return rowId && row.id == *rowId;
        if (mountPath && row.mountPath == *mountPath) return true;
        if (!rowId || row.id != *rowId) return false;
        return !mountPath || !row.mountPath || *row.mountPath == *mountPath;
    };
    std::set<std::string> removedIds;
    std::set<std::string> interruptedIds;
    std::set<std::string> finishedIds;
    for (const CardRow& row : cardRows_.rows()) {
        if (!picked(row)) continue;
        if (!runSessions_.hasSession(row.id)) {
            removedIds.insert(row.id);
        } else if (runSessions_.isSafeToRemove(row.id)) {
            finishedIds.insert(row.id);
        } else {
            interruptedIds.insert(row.id);
        }
    }
    RowRemovalOutcome outcome{static_cast<std::int64_t>(removedIds.size()),
                              static_cast<std::int64_t>(interruptedIds.size()),
                              static_cast<std::int64_t>(finishedIds.size())};
    if (removedIds.empty() && interruptedIds.empty() && finishedIds.empty()) return outcome;

    if (!removedIds.empty()) {
        std::vector<CardRow> rows = cardRows_.rows();
        std::erase_if(rows, [&](const CardRow& row) { return picked(row) && removedIds.contains(row.id); });
        setRows(std::move(rows));
        for (const std::string& id : removedIds)
            clearLifecycleState(id);
    }

    const auto dropAutoStartKeys = [this](const std::string& id) { previewPlanner_.forgetAutoStarts(id); };
    for (const std::string& id : interruptedIds) {
        // The session goes on until the engine ends it; its files failing from now on are this one removal.
        runSessions_.interrupt(id);
        std::set<std::string> ejecting = ejectingRowIds_;
        ejecting.erase(id);
        setEjectingRowIds(std::move(ejecting));
        dropAutoStartKeys(id);
        updateRow(id, [&](CardRow& row) {
            row.state = CardRowState::warning;
            row.mountPath.reset();
            row.issueSummary = activeRemovalMessage.toStdString();
            row.issueSummaryHelp = activeRemovalMessage.toStdString();
            row.issueTone = IssueTone::failed;
            row.filesFailed = 0;
            row.progress.etaSeconds.reset();
            row.currentFile.reset();
            clearSafetyBackupFigures(row);
        });
    }
    for (const std::string& id : finishedIds) {
        std::set<std::string> ejecting = ejectingRowIds_;
        ejecting.erase(id);
        setEjectingRowIds(std::move(ejecting));
        runSessions_.forgetTimeRemaining(id);
        dropAutoStartKeys(id);
        updateRow(id, [](CardRow& row) {
            row.state = CardRowState::done;
            row.mountPath.reset();
            row.issueSummary.reset();
            row.issueTone.reset();
            row.filesFailed = 0;
            row.progress.etaSeconds.reset();
            row.currentFile.reset();
        });
    }
    return outcome;
}

bool CardSessionModel::canEject(const std::string& rowId) const {
    const auto row = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
    if (row == cardRows_.rows().end()) return false;
    if (!row->mountPath) return keptRowIsRemovable(*row);
    if (runSessions_.hasSession(rowId)) {
        // A card may go once the engine said it is safe, while its safety backup is still copied from the
        // destination; a folder has nothing to eject while its session reads it.
        if (row->isFolderSource) return false;
        return runSessions_.isSafeToRemove(rowId);
    }
    switch (row->state) {
        case CardRowState::detected:
        case CardRowState::scanning:
        case CardRowState::ready:
        case CardRowState::done:
        case CardRowState::warning:
            return true;
        case CardRowState::empty:
        case CardRowState::copying:
        case CardRowState::verifying:
            return false;
    }
    return false;
}

bool CardSessionModel::keptRowIsRemovable(const CardRow& row) const {
    // A card row left on screen after its card went away, once its session is over and nothing is followed for
    // it any more: its control takes it off the list, so a card that came back under another id does not leave
    // a row behind for good.
    if (row.mountPath || row.isFolderSource || row.isVerifyOnly) return false;
    if (runSessions_.hasSession(row.id) || runSessions_.isPolling(row.id)) return false;
    return row.state == CardRowState::done || row.state == CardRowState::warning;
}

void CardSessionModel::eject(const std::string& rowId) {
    if (!canEject(rowId)) return;
    const auto row = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
    if (!row->mountPath) {
        // Nothing is mounted to eject: the kept row is taken off the list.
        const RowRemovalOutcome outcome = removeRows(rowId, std::nullopt, QString());
        if (outcome.removed > 0) updateFooterAfterRemoval(outcome);
        return;
    }
    if (!bridge_) return;
    const std::string mountPath = *row->mountPath;
    std::set<std::string> ejecting = ejectingRowIds_;
    ejecting.insert(rowId);
    setEjectingRowIds(std::move(ejecting));
    setFooterStatus(localizedFormat("Ejecting %1$@...", {QString::fromStdString(row->volumeName.value_or(mountPath))}));
    runInBackground([bridge = bridge_, mountPath] { return bridge->ejectVolume(mountPath); },
                    [this, rowId, mountPath](BridgeResult<void> result) {
                        const QString path = QString::fromStdString(mountPath);
                        if (result) {
                            const RowRemovalOutcome outcome = removeRows(
                                rowId, mountPath, localizedFormat("Source was ejected during ingest: %1$@", {path}));
                            setFooterStatus(outcome.interrupted > 0 ? localizedText("Source removed during ingest")
                                                                    : localizedFormat("Ejected %1$@", {path}));
                        } else {
                            const std::string message = result.error().description();
                            updateRow(rowId, [&](CardRow& row) {
                                row.state = CardRowState::warning;
                                row.issueSummary = message;
                                row.issueTone = IssueTone::failed;
                                row.filesFailed = 0;
                            });
                            setBridgeMessage(QString::fromStdString(message));
                            setFooterStatus(localizedText("Eject failed"));
                        }
                        std::set<std::string> ejecting = ejectingRowIds_;
                        ejecting.erase(rowId);
                        setEjectingRowIds(std::move(ejecting));
                    });
}

void CardSessionModel::removeFolderSource(const std::string& rowId) {
    const auto row = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
    if (row == cardRows_.rows().end() || !row->isFolderSource || !canEject(rowId)) return;
    const QString shown = QString::fromStdString(row->mountPath.value_or(row->cardDisplayName));
    const RowRemovalOutcome outcome =
        removeRows(rowId, std::nullopt, localizedFormat("Source removed during ingest: %1$@", {shown}));
    if (outcome.removed > 0 || outcome.interrupted > 0 || outcome.finished > 0) updateFooterAfterRemoval(outcome);
}

bool CardSessionModel::removeVerifyOnlyRow(const std::string& rowId) {
    const auto row = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
    if (row == cardRows_.rows().end() || !row->isVerifyOnly) return false;
    if (runSessions_.runsSession(rowId)) return false;
    const RowRemovalOutcome outcome = removeRows(rowId, std::nullopt, QString());
    if (outcome.removed == 0) return false;
    updateFooterAfterRemoval(outcome);
    return true;
}

void CardSessionModel::updateFooterAfterRemoval(const RowRemovalOutcome& outcome) {
    if (outcome.interrupted > 0) return setFooterStatus(localizedText("Source removed during ingest"));
    if (outcome.finished > 0) return setFooterStatus(localizedText("Safe to remove"));
    if (cardRows_.rows().empty()) return setCardCountFooterStatus(localizedText("No inserted card found"));
    const std::int64_t mountedCards = std::ranges::count_if(cardRows_.rows(), [](const CardRow& row) {
        return !row.isFolderSource && !row.isVerifyOnly && row.role == RowRole::sourceCard && row.mountPath.has_value();
    });
    if (mountedCards > 0) return setCardCountFooterStatus(localizedSourceDetectionFooterStatus(mountedCards));
    setCardCountFooterStatus(localizedText("No inserted card found"));
}

void CardSessionModel::clearLifecycleState(const std::string& rowId) {
    runSessions_.forgetRow(rowId);
    std::set<std::string> ejecting = ejectingRowIds_;
    ejecting.erase(rowId);
    setEjectingRowIds(std::move(ejecting));
    previewPlanner_.forgetAutoStarts(rowId);
    runStarter_.forgetRow(rowId);
}

}  // namespace quivane::app
