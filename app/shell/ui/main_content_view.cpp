/*
 * Stacks the scrollable rows block above the status bar and recomputes heights whenever the rows,
 * the backup flag or the list's content height change. The heights come from layout functions over
 * per-row folder-source flags. These flags are taken from the attached card model when there is
 * one, and from setRows otherwise. Without a model, fixed-height placeholder rows with dividers
 * fill the block. Each change in total content height is emitted so the window can resize.
 */
#include "app/shell/ui/main_content_view.hpp"

#include "app/card_session/card_rows_port.hpp"
#include "app/shell/content_layout.hpp"
#include "app/base/palette.hpp"
#include "app/shell/ui/status_bar.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>

namespace quivane::app {

namespace {

QWidget* filledArea(QWidget* parent, const QColor& colour) {
    auto* area = new QWidget(parent);
    area->setAutoFillBackground(true);
    QPalette p = area->palette();
    p.setColor(QPalette::Window, colour);
    area->setPalette(p);
    return area;
}

// Rounds up so a fractional height never loses a pixel: 44.2 becomes 45.
int pixels(double points) { return qCeil(points); }

}  // namespace

MainContentView::MainContentView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, palette::appBackgroundColor());
    setPalette(p);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The rows scroll only when the window cannot grow to hold them all (a screen too short for them); the status
    // bar stays right under them, in view.
    rowScroll_ = new QScrollArea(this);
    rowScroll_->setFrameShape(QFrame::NoFrame);
    rowScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rowScroll_->setWidgetResizable(true);
    // The expanding policy and the stretch factor of 1 let the scroll area take spare height, up
    // to the maximum that relayout sets.
    rowScroll_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    rowBlock_ = filledArea(rowScroll_, palette::rowSurfaceColor());
    auto* rows = new QVBoxLayout(rowBlock_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rowList_ = new CardRowListView(rowBlock_);
    rows->addWidget(rowList_);
    // Absorbs any height of the fixed-height block that the list does not use, keeping the rows at
    // the top.
    rows->addStretch(1);
    rowScroll_->setWidget(rowBlock_);
    rowScroll_->viewport()->setAutoFillBackground(false);
    statusBar_ = new StatusBar(this);
    layout->addWidget(rowScroll_, 1);
    layout->addWidget(statusBar_);
    layout->addStretch(0);
    setMinimumWidth(pixels(kMinimumContentWidth));
    connect(rowList_, &CardRowListView::contentHeightChanged, this, &MainContentView::relayout);
    connect(rowList_, &CardRowListView::inlineEditorActiveChanged, this, &MainContentView::inlineEditorActiveChanged);
    // Runs the first layout with no rows, so the size limits exist before any model arrives.
    setRows({}, false);
}

void MainContentView::setRows(const QList<bool>& rowIsFolderSource, bool backupDestinationShown) {
    rowIsFolderSource_ = rowIsFolderSource;
    backupDestinationShown_ = backupDestinationShown;
    rebuildStandIns();
    rowList_->reload();
    relayout();
}

void MainContentView::setCardRows(CardRowsPort* model) {
    cardRows_ = model;
    rowList_->setModel(model);
    rebuildStandIns();
    relayout();
}

void MainContentView::setBackupDestination(const std::optional<BackupDestination>& backup) {
    backupDestinationShown_ = backup.has_value();
    rowList_->setBackupDestination(backup);
    relayout();
}

void MainContentView::relayout() {
    QList<bool> flags = rowIsFolderSource_;
    if (cardRows_ != nullptr) {
        flags.clear();
        for (const CardRow& row : cardRows_->rows())
            flags << row.isFolderSource;
    }
    const double height = quivane::app::contentHeight(flags, backupDestinationShown_);
    // Example: rows of 180.5 plus a 40-point add line fix the block at ceil(220.5) = 221 pixels.
    const int rowsArea = pixels(rowsHeight(flags, backupDestinationShown_) + kAddFolderSourceRowHeight);
    rowBlock_->setFixedHeight(rowsArea);
    // As high as its rows where there is room; lower (scrolling) only on a screen too short for them, down to the
    // line that adds a folder source.
    rowScroll_->setMaximumHeight(rowsArea);
    // The visible part can shrink only down to the add line, or to all the rows if they are
    // shorter than that.
    rowScroll_->setMinimumHeight(std::min(rowsArea, pixels(kAddFolderSourceRowHeight)));
    // The view's minimum is the add line plus the status bar, or the whole content if that is
    // smaller.
    setMinimumHeight(std::min(pixels(height), pixels(kAddFolderSourceRowHeight + kStatusBarHeight)));
    // Emits only on a real change, so listeners hear each new height once.
    if (height != contentHeight_) {
        contentHeight_ = height;
        emit contentHeightChanged(height);
    }
}

void MainContentView::rebuildStandIns() {
    // The cast holds because the constructor gave rowBlock_ a QVBoxLayout.
    auto* rows = static_cast<QVBoxLayout*>(rowBlock_->layout());
    for (QWidget* view : standIns_)
        delete view;
    standIns_.clear();
    if (cardRows_ != nullptr) return;
    int index = 0;
    for (bool folderSource : rowIsFolderSource_) {
        auto* row = new QWidget(rowBlock_);
        row->setFixedHeight(pixels(rowHeight(folderSource, backupDestinationShown_)));
        auto* divider = filledArea(rowBlock_, palette::hairlineDividerColor());
        divider->setFixedHeight(1);
        rows->insertWidget(index++, row);
        rows->insertWidget(index++, divider);
        standIns_ << row << divider;
    }
}

}  // namespace quivane::app
