/*
 * Builds the three adapters around one card model and hands them to the delegate, with a callback
 * that supplies destination folders. The adapters are members, so the delegate's pointers to them
 * stay valid only while this object lives.
 */
#include "app/shell/ui/card_model_wiring.hpp"

#include "app/card_session/card_session_model.hpp"
#include "app/shell/ui/app_delegate.hpp"

#include <QPointer>

namespace quivane::app {

CardModelWiring::CardModelWiring(AppDelegate& delegate, CardSessionModel& model,
                                 const platform::VolumeFacts& volumeFacts)
    : port_(model), target_(model), rows_(model) {
    // Snapshots of the current setup take their destination folders from the model while it lives.
    delegate.projectSnapshotProvider().setDestinationURLsProvider(
        [m = QPointer<CardSessionModel>(&model)](const std::vector<VolumeCandidate>& candidates) {
            // The QPointer turns null once the model is destroyed, so a later snapshot gets an
            // empty list instead of reaching a dead object.
            if (!m) return std::vector<ProjectDestinationURL>{};
            return m->currentProjectDestinationURLs([&candidates] { return candidates; });
        });
    delegate.setCardSessionModel(&port_);
    delegate.setProjectApplicationTarget(&target_, &volumeFacts);
    delegate.setCardRows(&rows_);
}

}  // namespace quivane::app
