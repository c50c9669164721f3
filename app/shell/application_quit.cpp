/*
 * Quits at most once: the first request asks the card model to end its running sessions within
 * sessionEndBound and quits when it reports back.
 */
#include "app/shell/application_quit.hpp"

#include <QPointer>

#include "app/card_session/card_session_model.hpp"

namespace quivane::app {

ApplicationQuit::ApplicationQuit(CardSessionModel& cards, std::function<void()> quit, QObject* parent)
    : QObject(parent), cards_(cards), quit_(std::move(quit)) {}

void ApplicationQuit::request() {
    if (requested_) return;
    requested_ = true;
    // The QPointer skips quit when this object is destroyed before the sessions finish.
    cards_.endRunningSessions(sessionEndBound, [self = QPointer<ApplicationQuit>(this)] {
        if (self && self->quit_) self->quit_();
    });
}

}  // namespace quivane::app
