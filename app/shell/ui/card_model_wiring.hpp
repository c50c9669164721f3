// Ties the card model to the delegate once both exist: the model's destination folders for snapshots of the current
// setup, and the card session port, project target and card rows the delegate drives. Lives as long as both.
#pragma once

#include "app/shell/card_session_model_adapter.hpp"
#include "app/shell/card_session_project_target.hpp"
#include "app/card_session/card_session_rows.hpp"

namespace quivane::app {

namespace platform {
class VolumeFacts;
}
class AppDelegate;
class CardSessionModel;

class CardModelWiring {
public:
    CardModelWiring(AppDelegate& delegate, CardSessionModel& model, const platform::VolumeFacts& volumeFacts);
    CardModelWiring(const CardModelWiring&) = delete;
    CardModelWiring& operator=(const CardModelWiring&) = delete;

private:
    CardSessionModelAdapter port_;
    CardSessionProjectTarget target_;
    CardSessionRows rows_;
};

}  // namespace quivane::app
