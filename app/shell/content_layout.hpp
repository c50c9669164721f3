// Heights of the main window's content. Every view that sizes the window uses these, so the window and its
// content agree to the half point.
#pragma once

#include <QList>

namespace quivane::app {

inline constexpr double kCardRowHeight = 60.0;
// A folder-source row, or any row while a safety-backup destination is shown, has a second line.
inline constexpr double kTallRowHeight = 72.0;
inline constexpr double kRowDividerHeight = 0.5;
inline constexpr double kAddFolderSourceRowHeight = 32.0;
inline constexpr double kStatusBarHeight = 32.0;
inline constexpr double kContentWidth = 980.0;
inline constexpr double kMinimumContentWidth = 860.0;

double rowHeight(bool isFolderSource, bool backupDestinationShown);
// The rows with a divider of half a point each.
double rowsHeight(const QList<bool>& rowIsFolderSource, bool backupDestinationShown);
// Rows, the line that adds a folder source, then the status bar: 64 with no rows.
double contentHeight(const QList<bool>& rowIsFolderSource, bool backupDestinationShown);

}  // namespace quivane::app
