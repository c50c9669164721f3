// What the history list shows and how it asks for its rows.
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace quivane::app {

// Which runs the history lists. Stored as its raw value under the setting "QuivaneHistoryScope".
enum class HistoryScope { currentDestination, allDestinations };

inline constexpr std::array kAllHistoryScopes{HistoryScope::currentDestination, HistoryScope::allDestinations};
inline constexpr HistoryScope kDefaultHistoryScope = HistoryScope::currentDestination;

// "currentDestination" / "allDestinations".
QString historyScopeRawValue(HistoryScope scope);
// The scope of an exact raw value; none for any other text (case matters).
std::optional<HistoryScope> historyScopeFromRawValue(const QString& raw);
// A stored setting: its scope, or the default for anything else (absent, other case, other words).
HistoryScope historyScopeFromStored(const QString& stored);
// The picker's label, localised.
QString historyScopeLabel(HistoryScope scope);

// The row request of the history list: list, or clear the current destination's log and then list.
enum class HistoryRowsRequest { list, clearAndList };

}  // namespace quivane::app
