/*
 * Turns the engine's reason for a failed verify into the issue line a card row shows; only a
 * missing destination root is reworded.
 */
#include "app/card_session/display_helpers.hpp"

namespace quivane::app {

QString verifyFailureIssueSummary(const QString& reason, Language language) {
    if (reason.contains(u"destination root not found", Qt::CaseInsensitive)) {
        return localizedText("Destination not found — reconnect the drive and try again", language);
    }
    return reason;
}

}  // namespace quivane::app
