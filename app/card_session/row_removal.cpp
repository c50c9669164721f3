#include "app/card_session/row_removal.hpp"

#include <algorithm>

#include "app/base/thread_handoff.hpp"
#include "app/card_session/status_bar_figures.hpp"
#include "app/history/run_display.hpp"
#include "app/base/localization.hpp"

namespace quivane::app {

RowRemoval::RowRemoval(QObject* context, const CardRows& rows, RunSessions& sessions, Hooks hooks)
    : context_(context), rows_(rows), sessions_(sessions), hooks_(std::move(hooks)) {}

void RowRemoval::setEjecting(const std::string& rowId, bool ejecting) {
    const bool changed = ejecting ? ejectingRowIds_.insert(rowId).second : ejectingRowIds_.erase(rowId) > 0;
    if (changed) hooks_.ejectingChanged();
}

RowRemovalOutcome RowRemoval::removeRows(const std::optional<std::string>& rowId,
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
    // A card pulled rather than ejected after its run ended in a failure (the card taken out during its copy, heard of
    // only once the run had ended) keeps its row, as one pulled while the run still read it does: the row says what
    // the run could not do, and goes by its own control.
    const auto keepsItsFailure = [&](const CardRow& row) {
        return row.runStarted && row.state == CardRowState::warning && !row.isFolderSource &&
               !ejectingRowIds_.contains(row.id);
    };
    std::set<std::string> removedIds;
    std::set<std::string> interruptedIds;
    std::set<std::string> finishedIds;
    std::set<std::string> keptIds;
    for (const CardRow& row : rows_.rows()) {
        if (!picked(row)) continue;
        if (!sessions_.hasSession(row.id)) {
            if (keepsItsFailure(row)) {
                keptIds.insert(row.id);
            } else {
                removedIds.insert(row.id);
            }
        } else if (sessions_.isSafeToRemove(row.id)) {
            finishedIds.insert(row.id);
        } else {
            interruptedIds.insert(row.id);
        }
    }
    RowRemovalOutcome outcome{static_cast<std::int64_t>(removedIds.size()),
                              static_cast<std::int64_t>(interruptedIds.size()),
                              static_cast<std::int64_t>(finishedIds.size())};
    for (const std::string& id : keptIds)
        hooks_.updateRow(id, [](CardRow& row) { row.mountPath.reset(); });
    if (removedIds.empty() && interruptedIds.empty() && finishedIds.empty()) return outcome;

    if (!removedIds.empty()) {
        std::vector<CardRow> rows = rows_.rows();
        std::erase_if(rows, [&](const CardRow& row) { return picked(row) && removedIds.contains(row.id); });
        hooks_.setRows(std::move(rows));
        for (const std::string& id : removedIds)
            clearLifecycleState(id);
    }

    for (const std::string& id : interruptedIds) {
        // The session goes on until the engine ends it; its files failing from now on are this one removal.
        sessions_.interrupt(id);
        setEjecting(id, false);
        hooks_.forgetAutoStarts(id);
        hooks_.updateRow(id, [&](CardRow& row) {
            row.state = CardRowState::warning;
            row.mountPath.reset();
            // The words the run's end says too; which volume went, and where, only behind them.
            row.issueSummary = sourceGoneText(row.isFolderSource).toStdString();
            row.issueSummaryHelp = activeRemovalMessage.toStdString();
            row.issueTone = IssueTone::failed;
            row.filesFailed = 0;
            row.progress.etaSeconds.reset();
            row.currentFile.reset();
            clearSafetyBackupFigures(row);
        });
    }
    for (const std::string& id : finishedIds) {
        setEjecting(id, false);
        sessions_.forgetTimeRemaining(id);
        hooks_.forgetAutoStarts(id);
        hooks_.updateRow(id, [](CardRow& row) {
            row.state = CardRowState::done;
            row.mountPath.reset();
            row.issueSummary.reset();
            row.issueTone.reset();
            row.remedy = ReasonRemedy::none;
            row.filesFailed = 0;
            row.progress.etaSeconds.reset();
            row.currentFile.reset();
        });
    }
    return outcome;
}

bool RowRemoval::canEject(const std::string& rowId) const {
    const auto row = std::ranges::find(rows_.rows(), rowId, &CardRow::id);
    if (row == rows_.rows().end()) return false;
    if (!row->mountPath) return keptRowIsRemovable(*row);
    if (sessions_.hasSession(rowId)) {
        // A card may go once the engine said it is safe, while its safety backup is still copied from the
        // destination; a folder has nothing to eject while its session reads it.
        if (row->isFolderSource) return false;
        return sessions_.isSafeToRemove(rowId);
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

bool RowRemoval::keptRowIsRemovable(const CardRow& row) const {
    // A card row left on screen after its card went away, once its session is over and nothing is followed for
    // it any more: its control takes it off the list, so a card that came back under another id does not leave
    // a row behind for good.
    if (row.mountPath || row.isFolderSource || row.isVerifyOnly) return false;
    if (sessions_.hasSession(row.id) || sessions_.isPolling(row.id)) return false;
    return row.state == CardRowState::done || row.state == CardRowState::warning;
}

void RowRemoval::eject(const std::string& rowId) {
    if (!canEject(rowId)) return;
    const auto row = std::ranges::find(rows_.rows(), rowId, &CardRow::id);
    if (!row->mountPath) {
        // Nothing is mounted to eject: the kept row is taken off the list.
        const RowRemovalOutcome outcome = removeRows(rowId, std::nullopt, QString());
        if (outcome.removed > 0) updateFooterAfterRemoval(outcome);
        return;
    }
    const std::shared_ptr<BridgeOperations> bridge = hooks_.bridge();
    if (!bridge) return;
    const std::string mountPath = *row->mountPath;
    setEjecting(rowId, true);
    hooks_.setFooterStatus(
        localizedFormat("Ejecting %1$@...", {QString::fromStdString(row->volumeName.value_or(mountPath))}));
    runOffMainThread(
        context_, [bridge, mountPath] { return bridge->ejectVolume(mountPath); },
        [this, rowId, mountPath](BridgeResult<void> result) {
            const QString path = QString::fromStdString(mountPath);
            if (result) {
                const RowRemovalOutcome outcome =
                    removeRows(rowId, mountPath, localizedFormat("Source was ejected during ingest: %1$@", {path}));
                hooks_.setFooterStatus(outcome.interrupted > 0 ? localizedText("Source removed during ingest")
                                                               : localizedFormat("Ejected %1$@", {path}));
            } else {
                // The row says so in the interface language; what the engine and the system said (the command
                // that ran and its own words) stays behind it.
                const std::string message = result.error().description();
                hooks_.updateRow(rowId, [&](CardRow& row) {
                    row.state = CardRowState::warning;
                    row.issueSummary = localizedText("Eject failed").toStdString();
                    row.issueSummaryHelp = message;
                    row.issueTone = IssueTone::failed;
                    row.filesFailed = 0;
                });
                hooks_.setBridgeMessage(QString::fromStdString(message));
                hooks_.setFooterStatus(localizedText("Eject failed"));
            }
            setEjecting(rowId, false);
        });
}

void RowRemoval::removeFolderSource(const std::string& rowId) {
    const auto row = std::ranges::find(rows_.rows(), rowId, &CardRow::id);
    if (row == rows_.rows().end() || !row->isFolderSource || !canEject(rowId)) return;
    const QString shown = QString::fromStdString(row->mountPath.value_or(row->cardDisplayName));
    const RowRemovalOutcome outcome =
        removeRows(rowId, std::nullopt, localizedFormat("Source removed during ingest: %1$@", {shown}));
    if (outcome.removed > 0 || outcome.interrupted > 0 || outcome.finished > 0) updateFooterAfterRemoval(outcome);
}

bool RowRemoval::removeVerifyOnlyRow(const std::string& rowId) {
    const auto row = std::ranges::find(rows_.rows(), rowId, &CardRow::id);
    if (row == rows_.rows().end() || !row->isVerifyOnly) return false;
    if (sessions_.runsSession(rowId)) return false;
    const RowRemovalOutcome outcome = removeRows(rowId, std::nullopt, QString());
    if (outcome.removed == 0) return false;
    updateFooterAfterRemoval(outcome);
    return true;
}

void RowRemoval::updateFooterAfterRemoval(const RowRemovalOutcome& outcome) {
    if (outcome.interrupted > 0) return hooks_.setFooterStatus(localizedText("Source removed during ingest"));
    if (outcome.finished > 0) return hooks_.setFooterStatus(localizedText("Safe to remove"));
    if (rows_.rows().empty()) return hooks_.setCardCountFooterStatus(localizedText("No inserted card found"));
    const std::int64_t mountedCards = std::ranges::count_if(rows_.rows(), [](const CardRow& row) {
        return !row.isFolderSource && !row.isVerifyOnly && row.role == RowRole::sourceCard && row.mountPath.has_value();
    });
    if (mountedCards > 0) return hooks_.setCardCountFooterStatus(localizedSourceDetectionFooterStatus(mountedCards));
    hooks_.setCardCountFooterStatus(localizedText("No inserted card found"));
}

void RowRemoval::clearLifecycleState(const std::string& rowId) {
    sessions_.forgetRow(rowId);
    setEjecting(rowId, false);
    hooks_.forgetAutoStarts(rowId);
    hooks_.forgetStartPrompt(rowId);
}

}  // namespace quivane::app
