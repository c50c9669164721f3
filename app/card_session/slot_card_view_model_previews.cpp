// Preview plans of the rows ready for their destination.
#include "app/card_session/slot_card_view_model.hpp"

namespace quivane::app {

void SlotCardViewModel::previewRowsReadyForDestination(const std::optional<std::string>& /*preferredRowId*/,
                                                       std::function<void()> finished) {
    // No preview is asked for yet: rows stay as detected until plans are read.
    if (finished) finished();
}

}  // namespace quivane::app
