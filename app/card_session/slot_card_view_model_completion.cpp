// What the end of a run sets off besides the row itself. The session events call each of these at its step; they
// are empty until completion sounds, notifications, the project's run list and safety-backup polling are built.
#include "app/card_session/slot_card_view_model.hpp"

namespace quivane::app {

void SlotCardViewModel::playCompletionSound(bool /*success*/) {}

void SlotCardViewModel::postCompletionNotification(const SessionFinishedEvent& /*event*/, bool /*success*/) {}

void SlotCardViewModel::postFailureNotification(const std::string& /*rowId*/, const QString& /*body*/) {}

void SlotCardViewModel::postVerificationNotification(const SessionFinishedEvent& /*event*/, bool /*clean*/) {}

void SlotCardViewModel::recordRunInProject(const std::optional<QUuid>& /*projectId*/,
                                           const std::optional<std::string>& /*runId*/) {}

void SlotCardViewModel::startMirrorPollingIfNeeded(const std::string& /*rowId*/) {}

}  // namespace quivane::app
