// Starting the session of a row.
#include "app/card_session/slot_card_view_model.hpp"

namespace quivane::app {

void SlotCardViewModel::startIngest(const std::string& /*rowId*/, bool /*allowPrimaryOnly*/) {
    // The start request, the safety-backup question and the bridge call come with session starts; until then a
    // start asked for (by the user or by auto-start) does nothing.
}

}  // namespace quivane::app
