// What the records of running rows (RunSessions) and the session events (RunEvents) are given of the model, and the
// end of a session as the rest of the window sees it.
#include <QMetaObject>
#include <algorithm>

#include "app/card_session/card_session_model.hpp"

namespace quivane::app {

std::optional<CardRow> CardSessionModel::row(const std::string& rowId) const {
    const auto found = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
    if (found == cardRows_.rows().end()) return std::nullopt;
    return *found;
}

RunSessions::Hooks CardSessionModel::runSessionsHooks() {
    return RunSessions::Hooks{
        .bridge = [this] { return bridge_; },
        .updateRow = [this](const std::string& rowId,
                            const std::function<void(CardRow&)>& mutate) { updateRow(rowId, mutate); },
        .setBridgeMessage = [this](const QString& message) { setBridgeMessage(message); },
        .sessionDefaultDestinationRoot = [this] { return sessionDefaultDestinationRoot_; },
        .startingChanged = [this] { emit startingRowIdsChanged(); },
    };
}

RunEvents::Hooks CardSessionModel::runEventsHooks() {
    return RunEvents::Hooks{
        .updateRow = [this](const std::string& rowId,
                            const std::function<void(CardRow&)>& mutate) { updateRow(rowId, mutate); },
        .setFooterStatus = [this](const QString& status) { setFooterStatus(status); },
        .endSession = [this](const std::string& rowId) { endSession(rowId); },
        .playCompletionSound = [this](bool success) { playCompletionSound(success); },
        .postCompletionNotification = [this](const SessionFinishedEvent& event,
                                             bool success) { postCompletionNotification(event, success); },
        .postFailureNotification = [this](const std::string& rowId,
                                          const QString& body) { postFailureNotification(rowId, body); },
        .postVerificationNotification = [this](const SessionFinishedEvent& event,
                                               bool clean) { postVerificationNotification(event, clean); },
        .recordRunInProject = [this](const std::optional<QUuid>& projectId,
                                     const std::optional<std::string>& runId) { recordRunInProject(projectId, runId); },
        .raiseCameraMismatchPrompt =
            [this] {
                cameraMismatchPrompt_ = CameraMismatchPrompt{QUuid::createUuid()};
                emit cameraMismatchPromptChanged();
            },
        .raiseHistoryRefresh = [this] { raiseHistoryRefreshSequence(); },
        .refreshDestinationStatusLater =
            [this] {
                QMetaObject::invokeMethod(
                    this, [this] { refreshSelectedDestinationStatus(); }, Qt::QueuedConnection);
            },
    };
}

bool CardSessionModel::rowHasWorkUnderWay(const std::string& rowId) const {
    return runSessions_.runsSession(rowId) || runSessions_.isPolling(rowId) || ejectingRowIds_.contains(rowId);
}

void CardSessionModel::endSession(const std::string& rowId) {
    const bool ended = runSessions_.endSession(rowId);
    // The row's eject or remove control follows the session bookkeeping (canEject), which the row itself does not
    // carry: the row is announced again now that the session is gone, so the control is enabled at the end of
    // every run, with or without a safety backup.
    if (ended) cardRows_.touch(rowId);
    runStarter_.finishEndingSessionsIfDone();
}

}  // namespace quivane::app
