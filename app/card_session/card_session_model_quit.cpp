// The end of the application: every session that runs is cancelled and awaited for a bounded time, so that each
// run records its end with what it did instead of staying "running" with nothing copied.
#include <QTimer>
#include <algorithm>

#include "app/card_session/card_session_model.hpp"

namespace quivane::app {

void CardSessionModel::endRunningSessions(std::chrono::milliseconds bound, std::function<void()> finished) {
    if (finished) sessionsEndedActions_.push_back(std::move(finished));
    if (endingSessions_) return finishEndingSessionsIfDone();
    endingSessions_ = true;
    std::vector<std::string> sessions = runSessions_.sessionIds();
    endingSessionIds_.insert(sessions.begin(), sessions.end());
    // A session whose start has not reached the bridge yet is not known there: its start's reply cancels it again.
    cancelSessions(std::move(sessions));
    QTimer::singleShot(bound, this, [this] {
        endingSessionIds_.clear();
        finishEndingSessionsIfDone();
    });
    finishEndingSessionsIfDone();
}

void CardSessionModel::cancelSessions(std::vector<std::string> sessionIds) {
    if (sessionIds.empty() || !bridge_) return;
    runInBackground(
        [bridge = bridge_, sessionIds] {
            // A session that ended meanwhile is no error; a failed call leaves that run to end as it may.
            for (const std::string& id : sessionIds)
                (void)bridge->cancelSession(id);
            return true;
        },
        [](bool) {});
}

void CardSessionModel::finishEndingSessionsIfDone() {
    if (!endingSessions_) return;
    std::erase_if(endingSessionIds_,
                  [this](const std::string& sessionId) { return !runSessions_.sessionRuns(sessionId); });
    if (!endingSessionIds_.empty()) return;
    for (std::function<void()>& action : std::exchange(sessionsEndedActions_, {}))
        action();
}

}  // namespace quivane::app
