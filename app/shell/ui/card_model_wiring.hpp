// Ties the card model to the delegate once both exist: the model's destination folders for snapshots of the current
// setup, and the card session port, project target and card rows the delegate drives. Lives as long as both.
#pragma once

#include "app/shell/slot_card_model_port.hpp"
#include "app/shell/slot_card_project_target.hpp"
#include "app/card_session/slot_card_rows.hpp"

namespace quivane::app {

namespace platform {
class VolumeFacts;
}
class AppDelegate;
class SlotCardViewModel;

class CardModelWiring {
public:
    CardModelWiring(AppDelegate& delegate, SlotCardViewModel& model, const platform::VolumeFacts& volumeFacts);
    CardModelWiring(const CardModelWiring&) = delete;
    CardModelWiring& operator=(const CardModelWiring&) = delete;

private:
    SlotCardModelPort port_;
    SlotCardProjectTarget target_;
    SlotCardRows rows_;
};

}  // namespace quivane::app
