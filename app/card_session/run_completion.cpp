/*
 * Carries out what a run's end sets off outside its row: the sound, a desktop notification, and
 * the run's id appended to a project. Every notification goes through postRowNotification, which
 * checks the notifications setting and that the row still exists before handing the row's title
 * and the body to the notifier.
 */
#include "app/card_session/run_completion.hpp"

#include <algorithm>

#include "app/projects/project_selection_model.hpp"
#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

namespace keys = settings::keys;

// The notifier is created with `parent` as its owner, so it lives as long as `parent` does, not as
// long as this object.
RunCompletion::RunCompletion(QObject* parent, const CardRows& rows, const CardSessionServices& services)
    : rows_(rows),
      defaults_(services.defaults),
      soundPlayer_(services.soundPlayer),
      projectSelection_(services.projectSelection),
      notifier_(new CompletionNotifier(services.notifications, services.applicationFocus, parent)) {}

void RunCompletion::playSound(bool success) {
    // Without a sound player nothing plays, whatever the settings say.
    if (soundPlayer_ == nullptr) return;
    const platform::DefaultsStore& defaults = *defaults_;
    // The outcome picks which sound name is read; an unset name is passed on as an empty string,
    // together with the on/off sound setting.
    const QString name =
        settings::readStringSetting(defaults, success ? keys::CompletionSoundName : keys::FailureSoundName)
            .value_or(QString());
    platform::playNamedSound(*soundPlayer_, name, settings::readBoolSetting(defaults, keys::CompletionSounds));
}

void RunCompletion::postRowNotification(const std::string& rowId, const QString& body) {
    if (!settings::readBoolSetting(*defaults_, keys::CompletionNotifications)) return;
    // The row is looked up again here, so a row removed before the event gets no notification.
    const auto found = std::ranges::find(rows_.rows(), rowId, &CardRow::id);
    if (found == rows_.rows().end()) return;
    notifier_->post(completionNotificationTitle(*found), body);
}

void RunCompletion::postCompletionNotification(const SessionFinishedEvent& event) {
    // The body follows the run itself: a run that failed after its card was safe still needs attention.
    postRowNotification(event.slotId, ingestNotificationBody(event));
}

void RunCompletion::postFailureNotification(const std::string& rowId, const QString& body) {
    postRowNotification(rowId, body);
}

void RunCompletion::postVerificationNotification(const SessionFinishedEvent& event) {
    postRowNotification(event.slotId, verificationNotificationBody(event));
}

void RunCompletion::recordRunInProject(const std::optional<QUuid>& projectId, const std::optional<std::string>& runId) {
    ProjectSelectionModel* selection = projectSelection_;
    if (!projectId || !runId || selection == nullptr) return;
    // The list is copied before the append so it can be handed to saveMutation; when appendRunId
    // reports no change, nothing is saved.
    const QList<QuivaneProject> previous = selection->store().projects();
    if (!selection->store().appendRunId(*projectId, QString::fromStdString(*runId))) return;
    // A failed save puts the previous list back by itself; the run simply stays unrecorded.
    (void)selection->saveMutation(previous);
}

}  // namespace quivane::app
