// The events of running ingests and verifications, as the event drain hands them over: each changes the row of its
// session (state, progress, warnings, failures, the card safe to remove, the end of the run), and the end of a
// session (its "finished" event, or the failure that ends it) clears the session's record.
//
// An event is applied only while its row runs its session; a "finished" event still gives its row the camera facts
// and records the run in its project when the row moved on. Progress is held by RunSessions until the drain's slice
// ends, or until another event of the same row comes, so nothing overtakes older progress.
//
// Owned by the card session model, which hands it the rows, the records of the running rows and what only the model
// can do (its Hooks): the end of a session, the completion sound and notifications, the run's project, the footer,
// the camera-mismatch prompt, the history refresh and the destination's free space. Main thread only.
#pragma once

#include <QString>
#include <QUuid>
#include <functional>
#include <optional>
#include <string>

#include "app/bridge_client/events.hpp"
#include "app/card_session/card_row.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/card_session/run_sessions.hpp"

namespace quivane::app {

class RunEvents {
public:
    struct Hooks {
        // Changes one row in place as one change.
        std::function<void(const std::string& rowId, const std::function<void(CardRow&)>&)> updateRow;
        std::function<void(const QString&)> setFooterStatus;
        // Takes the row out of the starting rows and drops its session.
        std::function<void(const std::string& rowId)> endSession;
        // The completion sound of a good outcome, else the failure sound.
        std::function<void(bool success)> playCompletionSound;
        // The notifications of an ingest's end, of a session ended by a failure (with its text), and of a
        // verification's end.
        std::function<void(const SessionFinishedEvent&, bool success)> postCompletionNotification;
        std::function<void(const std::string& rowId, const QString& body)> postFailureNotification;
        std::function<void(const SessionFinishedEvent&, bool clean)> postVerificationNotification;
        // Appends the run to the project selected when its session started.
        std::function<void(const std::optional<QUuid>& projectId, const std::optional<std::string>& runId)>
            recordRunInProject;
        // Appends the running run of the card (as the catalog lists it while it runs) to the project selected when
        // its session started: a run that never ends (the application killed) is the project's all the same.
        std::function<void(const QUuid& projectId, const std::string& cardId)> recordRunningRunInProject;
        // The run found cards of more than one camera where one was expected: the window asks about it.
        std::function<void()> raiseCameraMismatchPrompt;
        // The history lists more runs now.
        std::function<void()> raiseHistoryRefresh;
        // The destination holds more now: its free space is read again once the current event is applied.
        std::function<void()> refreshDestinationStatusLater;
    };

    RunEvents(const CardRows& rows, RunSessions& sessions, Hooks hooks);
    RunEvents(const RunEvents&) = delete;
    RunEvents& operator=(const RunEvents&) = delete;

    // Applies one event of the "session" stream; any other event of it applies the progress held so far.
    void apply(const EventPayload& payload);

private:
    void applyStateChanged(const SessionProgress& progress);
    void applyWarning(const SessionIssueEvent& issue);
    void applyFailure(const SessionIssueEvent& issue);
    void applySourceSafeToRemove(const SourceSafeToRemoveEvent& event);
    // The row takes the camera and card the run files its card under, so it shows the folder its files go to.
    void applyCardFiled(const CardFiledEvent& event);
    void applyFinished(const SessionFinishedEvent& event);
    // Ends the session of a verification row with its "finished" event: done when the run verified clean
    // ("completed", nothing failed), else warning; "verified N · failed M" on the row; the history counter goes up.
    void finishVerifySession(const SessionFinishedEvent& event);
    // A verification proved a copy of a card damaged or missing: every row of that card still in its reader, done and
    // not running, stops saying "Safe to remove" and says why, until its Start makes the copy again.
    void takeBackSafeToRemove(const std::string& cardId);

    const CardRows& rows_;
    RunSessions& sessions_;
    Hooks hooks_;
};

}  // namespace quivane::app
