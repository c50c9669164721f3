/*
 * Works out the main window's content height from one folder-source flag per row, using the fixed
 * heights declared beside these functions.
 */
#include "app/shell/content_layout.hpp"

namespace quivane::app {

double rowHeight(bool isFolderSource, bool backupDestinationShown) {
    return isFolderSource || backupDestinationShown ? kTallRowHeight : kCardRowHeight;
}

double rowsHeight(const QList<bool>& rowIsFolderSource, bool backupDestinationShown) {
    double height = 0;
    for (bool folderSource : rowIsFolderSource)
        height += rowHeight(folderSource, backupDestinationShown) + kRowDividerHeight;
    return height;
}

double contentHeight(const QList<bool>& rowIsFolderSource, bool backupDestinationShown) {
    // Example: a folder row and a card row with no backup shown gives 72.5 + 60.5 + 32 + 32 = 197.
    return rowsHeight(rowIsFolderSource, backupDestinationShown) + kAddFolderSourceRowHeight + kStatusBarHeight;
}

}  // namespace quivane::app
