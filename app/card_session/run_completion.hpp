// What the end of a run sets off besides the row itself: the completion sound, the desktop notification and the
// run's place in the project that was selected when its session started. The session events call each of these at
// its step. Holds the notifier, a child of `parent`. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>
#include <string>

#include "app/bridge_client/events.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/card_session/card_session_services.hpp"
#include "app/card_session/completion_notifier.hpp"

namespace quivane::app {

class RunCompletion {
public:
    // The services' pointers must outlive this; the notifier is a child of `parent`.
    RunCompletion(QObject* parent, const CardRows& rows, const CardSessionServices& services);

    // Plays the completion sound for a good outcome, else the failure sound, as the sound settings say.
    void playSound(bool success);
    // The notification of an ingest's "finished" event, for its row (none once the row is gone).
    void postCompletionNotification(const SessionFinishedEvent& event);
    // The notification of a session that ended with a failure, with `body` ("Ingest failed", ...).
    void postFailureNotification(const std::string& rowId, const QString& body);
    // The notification of a verification's "finished" event.
    void postVerificationNotification(const SessionFinishedEvent& event);
    // Appends the run to the project that was selected when its session started, saving once when it changed.
    void recordRunInProject(const std::optional<QUuid>& projectId, const std::optional<std::string>& runId);

private:
    // Posts a completion notification for the row, unless notifications are off or the row is gone.
    void postRowNotification(const std::string& rowId, const QString& body);

    const CardRows& rows_;
    platform::DefaultsStore* defaults_;
    platform::SoundPlayer* soundPlayer_;
    ProjectSelectionModel* projectSelection_;
    CompletionNotifier* notifier_;
};

}  // namespace quivane::app
