#include "app/shell/content_layout.hpp"

namespace quivane::app {

double rowHeight(bool isFolderSource, bool mirrorDestinationShown) {
    return isFolderSource || mirrorDestinationShown ? kTallRowHeight : kCardRowHeight;
}

double rowsHeight(const QList<bool>& rowIsFolderSource, bool mirrorDestinationShown) {
    double height = 0;
    for (bool folderSource : rowIsFolderSource)
        height += rowHeight(folderSource, mirrorDestinationShown) + kRowDividerHeight;
    return height;
}

double contentHeight(const QList<bool>& rowIsFolderSource, bool mirrorDestinationShown) {
    return rowsHeight(rowIsFolderSource, mirrorDestinationShown) + kAddFolderSourceRowHeight + kStatusBarHeight;
}

}  // namespace quivane::app
