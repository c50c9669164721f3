// Text compared the way a person searching a list expects: without regard to letter case or accents, the same in
// every locale. Used by the history search and by any other search over names users type.
#pragma once

#include <QString>
#include <QStringView>

namespace quivane::app {

// The text decomposed (NFD), every non-spacing mark dropped, then case-folded. "Café" and "CAFE" both fold to
// "cafe". No locale is consulted.
QString foldedForSearch(QStringView text);

// Whether `folded` (already passed through foldedForSearch) holds `foldedQuery` (likewise). An empty query is held
// by every text.
inline bool foldedContains(QStringView folded, QStringView foldedQuery) { return folded.contains(foldedQuery); }

// Both texts folded, then compared by foldedContains.
bool containsIgnoringCaseAndDiacritics(QStringView text, QStringView query);

}  // namespace quivane::app
