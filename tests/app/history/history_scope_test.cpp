/*
 * Checks how HistoryScope converts to and from strings. The exact parser accepts only the exact
 * raw names and returns nullopt for anything else, while the stored-value reader falls back to
 * currentDestination. Every scope in kAllHistoryScopes must round-trip through its raw value, and
 * each scope has a display label.
 */
#include "app/history/history_scope.hpp"
#include "app/base/localization.hpp"

#include <gtest/gtest.h>

namespace quivane::app {
namespace {

TEST(HistoryScope, RawValuesAreExactAndOthersReadAsTheDefault) {
    EXPECT_EQ(historyScopeFromRawValue("allDestinations"), HistoryScope::allDestinations);
    EXPECT_EQ(historyScopeFromRawValue("currentDestination"), HistoryScope::currentDestination);
    // A different case, a short form and an empty string are each rejected by the exact parser.
    for (const char* other : {"AllDestinations", "all", ""}) {
        EXPECT_EQ(historyScopeFromRawValue(other), std::nullopt) << other;
    }
    EXPECT_EQ(historyScopeFromStored("allDestinations"), HistoryScope::allDestinations);
    // This differs from a raw name only by case, yet it still reads as the default.
    EXPECT_EQ(historyScopeFromStored("AllDestinations"), HistoryScope::currentDestination);
    EXPECT_EQ(historyScopeFromStored("elsewhere"), HistoryScope::currentDestination);
    for (HistoryScope scope : kAllHistoryScopes) {
        EXPECT_EQ(historyScopeFromRawValue(historyScopeRawValue(scope)), scope);
    }
    EXPECT_EQ(historyScopeLabel(HistoryScope::allDestinations), "All Destinations");
}

}  // namespace
}  // namespace quivane::app
