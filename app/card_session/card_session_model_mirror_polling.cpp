// Following the safety backup of a row: one status call at a time, the next a second after the previous reply,
// until the backup is confirmed complete, fails, a call fails or the row has no backup left to follow.
#include <chrono>

#include "app/card_session/card_session_model.hpp"

namespace quivane::app {

namespace {

// The fields that say which backup a reply is about; the display name does not.
bool sameBackup(const MirrorStatusRequest& a, const MirrorStatusRequest& b) {
    return a.projectId == b.projectId && a.destinationRoot == b.destinationRoot && a.cardId == b.cardId &&
           a.mirrorRoot == b.mirrorRoot;
}

constexpr std::chrono::milliseconds kPollPause{1000};

}  // namespace

std::optional<MirrorStatusRequest> CardSessionModel::makeMirrorStatusRequest(const std::string& rowId) const {
    const auto row = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
    if (row == cardRows_.rows().end() || !row->destinationRoot) return std::nullopt;
    const auto mirror = activeMirrorDestinationByRowId_.find(rowId);
    if (mirror == activeMirrorDestinationByRowId_.end()) return std::nullopt;
    MirrorStatusRequest request;
    request.projectId =
        stableIdentifier("native-project", sessionDefaultDestinationRoot_.value_or(*row->destinationRoot));
    request.destinationRoot = *row->destinationRoot;
    request.cardId = row->cardId;
    request.mirrorRoot = mirror->second.rootPath;
    request.displayName = mirror->second.displayName;
    return request;
}

void CardSessionModel::startMirrorPollingIfNeeded(const std::string& rowId) {
    if (mirrorPollTasksByRowId_.contains(rowId)) return;
    if (!bridge_ || !makeMirrorStatusRequest(rowId)) return;
    updateRow(rowId, [](CardRow& row) {
        if (!row.mirrorState) row.mirrorState = "queued";
    });
    const TaskHandle task;
    mirrorPollTasksByRowId_.emplace(rowId, task);
    pollMirrorStatus(rowId, task);
}

void CardSessionModel::pollMirrorStatus(const std::string& rowId, TaskHandle task) {
    if (task.isCancelled()) return;
    const std::optional<MirrorStatusRequest> request = makeMirrorStatusRequest(rowId);
    if (!request) {
        if (const auto found = mirrorPollTasksByRowId_.find(rowId); found != mirrorPollTasksByRowId_.end()) {
            found->second.cancel();
            mirrorPollTasksByRowId_.erase(found);
        }
        return;
    }
    runInBackground([bridge = bridge_, sent = *request] { return bridge->mirrorStatus(sent); },
                    [this, rowId, task, sent = *request](BridgeResult<MirrorStatus> result) mutable {
                        // A task cancelled meanwhile (the row removed, restarted or given another destination) drops
                        // its reply.
                        if (task.isCancelled()) return;
                        if (!result) {
                            updateRow(rowId, [](CardRow& row) {
                                row.mirrorState = "failed";
                                row.mirrorCompletionConfirmed = false;
                            });
                            setBridgeMessage(QString::fromStdString(result.error().description()));
                            stopMirrorFollowing(rowId);
                            return;
                        }
                        const std::optional<MirrorStatusRequest> current = makeMirrorStatusRequest(rowId);
                        if (current && sameBackup(*current, sent)) applyMirrorStatus(*result, rowId);
                        if (task.isCancelled()) return;
                        platform::ScheduledCall next =
                            clock().callAfter(kPollPause, this, [this, rowId, task] { pollMirrorStatus(rowId, task); });
                        task.setStopAction([next]() mutable { next.cancel(); });
                    });
}

void CardSessionModel::applyMirrorStatus(const MirrorStatus& status, const std::string& rowId) {
    // Files still waiting to be verified do not count against a "done" backup; only what is verified does.
    const bool confirmed = status.state == "done" && status.totalFiles > 0 &&
                           status.verifiedFiles == status.totalFiles && status.inProgressFiles == 0 &&
                           status.copyingFiles == 0 && status.queuedFiles == 0 && status.failedFiles == 0;
    const bool failed = status.state == "failed" || status.failedFiles > 0;
    updateRow(rowId, [&](CardRow& row) {
        row.mirrorState = status.state;
        row.mirrorVerifiedFiles = status.verifiedFiles;
        row.mirrorTotalFiles = status.totalFiles;
        row.mirrorFailedFiles = status.failedFiles;
        row.mirrorInProgressFiles = status.inProgressFiles;
        row.mirrorCompletionConfirmed = confirmed;
    });
    if (!confirmed && !failed) return;
    stopMirrorFollowing(rowId);
}

}  // namespace quivane::app
