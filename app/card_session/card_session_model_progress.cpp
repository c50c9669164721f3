// Progress of running rows: the newest value of each row is held while the event drain applies a slice and applied
// with the others at the slice's end. The drain takes a batch at most every 40 ms and folds each session's progress
// to its newest value, so several cards reporting every 33 ms redraw each row at most about 25 times a second, with
// no timer of the model's own.
#include "app/card_session/preview_plans.hpp"
#include "app/card_session/card_session_model.hpp"
#include "app/platform/clock.hpp"

namespace quivane::app {

platform::Clock& CardSessionModel::clock() const {
    static platform::SystemClock system;
    return services_.clock != nullptr ? *services_.clock : system;
}

void CardSessionModel::bufferProgress(const SessionProgress& progress, const std::string& rowId) {
    pendingProgressByRowId_.insert_or_assign(rowId, progress);
}

void CardSessionModel::flushPendingProgress() {
    std::map<std::string, SessionProgress> taken = std::exchange(pendingProgressByRowId_, {});
    for (const auto& [rowId, progress] : taken)
        applyProgress(progress, rowId);
}

void CardSessionModel::flushPendingProgress(const std::string& rowId) {
    const auto found = pendingProgressByRowId_.find(rowId);
    if (found == pendingProgressByRowId_.end()) return;
    const SessionProgress progress = std::move(found->second);
    pendingProgressByRowId_.erase(found);
    applyProgress(progress, rowId);
}

void CardSessionModel::applyProgress(const SessionProgress& progress, const std::string& rowId) {
    const std::optional<CardRow> current = row(rowId);
    if (!current) return;
    // The source went away: the row keeps saying so until the engine ends the run, whatever it still counts.
    if (sourceGoneRowIds_.contains(rowId)) return;
    const std::uint64_t remaining =
        progress.bytesTotal > progress.bytesDone ? progress.bytesTotal - progress.bytesDone : 0;
    const auto now = clock().now();
    CardRow next = *current;
    const auto safe = tier0SafeByRowId_.find(rowId);
    if (safe != tier0SafeByRowId_.end() && safe->second) {
        // The card is already safe to remove: the row stays done with the figures it had then.
        next.state = CardRowState::done;
        next.currentFile.reset();
        etaDisplaySeconds(etaDisplayStatesByRowId_, progress.etaSeconds, remaining, rowId, false, now);
    } else {
        next.state = slotState(progress.state, current->state);
        const bool inFlight = next.state == CardRowState::copying || next.state == CardRowState::verifying;
        next.progress.percent = progressPercent(progress);
        next.progress.filesDone = progress.filesDone;
        next.progress.filesTotal = progress.filesTotal;
        next.progress.bytesDone = progress.bytesDone;
        next.progress.bytesTotal = progress.bytesTotal;
        next.progress.throughputMbps = progress.throughputMbps;
        next.progress.etaSeconds =
            etaDisplaySeconds(etaDisplayStatesByRowId_, progress.etaSeconds, remaining, rowId, inFlight, now);
        next.currentFile = progress.currentFile;
    }
    // A value that changes nothing visible leaves the published list alone.
    if (next.state == current->state && next.progress == current->progress &&
        next.currentFile == current->currentFile) {
        return;
    }
    updateRow(rowId, [&](CardRow& row) { row = std::move(next); });
}

}  // namespace quivane::app
