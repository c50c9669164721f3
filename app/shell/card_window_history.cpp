/*
 * Points the history service's destination-root and verification callbacks at the card session
 * model through a QPointer, so that once the model is destroyed the roots come back empty and
 * verification requests are dropped.
 */
#include "app/shell/card_window_history.hpp"

#include "app/card_session/card_session_model.hpp"
#include "app/history/history_service.hpp"

#include <QPointer>

namespace quivane::app {

void followCardWindow(HistoryService& history, CardSessionModel& model) {
    const QPointer<CardSessionModel> window(&model);
    history.setDestinationRoots([window] {
        if (!window) return std::vector<std::string>{};
        return window->currentDestinationRoots();
    });
    history.setVerificationStart([window](const IngestRunRow& row, const RunReceiptDestination& destination) {
        if (window) window->verifyPastRunDestination(row, destination);
    });
}

}  // namespace quivane::app
