// What the end of a run sets off besides the row itself: the completion sound, the desktop notification and the
// run's place in the project that was selected when its session started. The session events call each of these at
// its step.
#include <algorithm>

#include "app/card_session/card_session_model.hpp"
#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

namespace keys = settings::keys;

void CardSessionModel::playCompletionSound(bool success) {
    if (services_.soundPlayer == nullptr) return;
    const platform::DefaultsStore& defaults = *services_.defaults;
    const QString name =
        settings::readStringSetting(defaults, success ? keys::CompletionSoundName : keys::FailureSoundName)
            .value_or(QString());
    platform::playNamedSound(*services_.soundPlayer, name, settings::readBoolSetting(defaults, keys::CompletionSounds));
}

void CardSessionModel::postRowNotification(const std::string& rowId, const QString& body) {
    if (!settings::readBoolSetting(*services_.defaults, keys::CompletionNotifications)) return;
    const auto found = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
    if (found == cardRows_.rows().end()) return;
    notifier_->post(completionNotificationTitle(*found), body);
}

void CardSessionModel::postCompletionNotification(const SessionFinishedEvent& event, bool /*success*/) {
    // The body follows the run itself: a run that failed after its card was safe still needs attention.
    postRowNotification(event.slotId, ingestNotificationBody(event));
}

void CardSessionModel::postFailureNotification(const std::string& rowId, const QString& body) {
    postRowNotification(rowId, body);
}

void CardSessionModel::postVerificationNotification(const SessionFinishedEvent& event, bool /*clean*/) {
    postRowNotification(event.slotId, verificationNotificationBody(event));
}

void CardSessionModel::recordRunInProject(const std::optional<QUuid>& projectId,
                                          const std::optional<std::string>& runId) {
    ProjectSelectionModel* selection = services_.projectSelection;
    if (!projectId || !runId || selection == nullptr) return;
    const QList<QuivaneProject> previous = selection->store().projects();
    if (!selection->store().appendRunId(*projectId, QString::fromStdString(*runId))) return;
    // A failed save puts the previous list back by itself; the run simply stays unrecorded.
    (void)selection->saveMutation(previous);
}

}  // namespace quivane::app
