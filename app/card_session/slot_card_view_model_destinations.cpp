// Where rows copy to.
#include "app/card_session/slot_card_view_model.hpp"

namespace quivane::app {

void SlotCardViewModel::setDestinationRoot(const std::string& root, NativeSlotRow& row, bool hasOverride) {
    // The root and override flag are always written. Only a real change of root clears the old
    // destination's work, so setting the same root with a new hasOverride updates just the flag.
    const bool changed = row.destinationRoot != root;
    row.destinationRoot = root;
    row.hasDestinationOverride = hasOverride;
    if (!changed) return;
    // Everything worked out for the old destination is void; the row is previewed again.
    if (const auto task = mirrorPollTasksByRowId_.find(row.id); task != mirrorPollTasksByRowId_.end()) {
        // The mirror poll for the old destination is cancelled before its entry is erased.
        task->second.cancel();
        mirrorPollTasksByRowId_.erase(task);
    }
    etaDisplayStatesByRowId_.erase(row.id);
    activeMirrorDestinationByRowId_.erase(row.id);
    row.plan.reset();
    row.progress = NativeProgress{};
    row.issueSummary.reset();
    row.issueTone.reset();
    row.filesFailed = 0;
    row.mirrorState.reset();
    row.mirrorVerifiedFiles = 0;
    row.mirrorTotalFiles = 0;
    row.mirrorFailedFiles = 0;
    row.mirrorInProgressFiles = 0;
    row.mirrorCompletionConfirmed = false;
    // A mounted row goes back to scanning so it can be previewed for the new root. Empty rows and
    // rows that are copying or verifying keep their state.
    if (row.mountPath && row.state != SlotVisualState::empty && row.state != SlotVisualState::copying &&
        row.state != SlotVisualState::verifying) {
        row.state = SlotVisualState::scanning;
    }
}

}  // namespace quivane::app
