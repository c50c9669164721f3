// Session events of running ingests and verifications, and their buffered progress.
#include "app/card_session/slot_card_view_model.hpp"

namespace quivane::app {

void SlotCardViewModel::applySessionEvent(const EventPayload& /*payload*/) {
    // No session is started from this model yet, so no session event belongs to one of its rows.
}

void SlotCardViewModel::flushPendingProgress() {
    // Progress is only buffered for running sessions; there is none to apply yet.
}

}  // namespace quivane::app
