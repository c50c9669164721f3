/*
 * Converts history scopes to and from their stored raw text, and gives their localised picker
 * labels.
 */
#include "app/history/history_scope.hpp"

#include "app/base/localization.hpp"

namespace quivane::app {

QString historyScopeRawValue(HistoryScope scope) {
    return scope == HistoryScope::allDestinations ? QStringLiteral("allDestinations")
                                                  : QStringLiteral("currentDestination");
}

std::optional<HistoryScope> historyScopeFromRawValue(const QString& raw) {
    // Matches against each scope's own raw value, so the two conversions cannot drift apart; any
    // other text gives none.
    for (HistoryScope scope : kAllHistoryScopes) {
        if (historyScopeRawValue(scope) == raw) return scope;
    }
    return std::nullopt;
}

HistoryScope historyScopeFromStored(const QString& stored) {
    return historyScopeFromRawValue(stored).value_or(kDefaultHistoryScope);
}

QString historyScopeLabel(HistoryScope scope) {
    return localizedText(scope == HistoryScope::allDestinations ? "All Destinations" : "Current Destination");
}

}  // namespace quivane::app
