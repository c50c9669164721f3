#include "app/shell/ui/main_content_view.hpp"

#include "app/shell/content_layout.hpp"
#include "app/shell/palette.hpp"

#include <QVBoxLayout>
#include <QtMath>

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
  rowBlock_ = filledArea(this, palette::rowSurfaceColor());
  auto* rows = new QVBoxLayout(rowBlock_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  rows->addStretch(1);
  statusBar_ = new QWidget(this);
  statusBar_->setFixedHeight(pixels(kStatusBarHeight));
  layout->addWidget(rowBlock_);
  layout->addWidget(statusBar_);
  layout->addStretch(1);
  setMinimumWidth(pixels(kMinimumContentWidth));
  setRows({}, false);
}

void MainContentView::setRows(const QList<bool>& rowIsFolderSource, bool mirrorDestinationShown) {
  rowIsFolderSource_ = rowIsFolderSource;
  mirrorDestinationShown_ = mirrorDestinationShown;
  rebuildRows();
  const double height = quivane::app::contentHeight(rowIsFolderSource_, mirrorDestinationShown_);
  rowBlock_->setFixedHeight(pixels(rowsHeight(rowIsFolderSource_, mirrorDestinationShown_) + kAddFolderSourceRowHeight));
  setMinimumHeight(pixels(height));
  if (height != contentHeight_) {
    contentHeight_ = height;
    emit contentHeightChanged(height);
  }
}

void MainContentView::rebuildRows() {
  auto* rows = static_cast<QVBoxLayout*>(rowBlock_->layout());
  for (QWidget* view : rowViews_) delete view;
  rowViews_.clear();
  int index = 0;
  for (bool folderSource : rowIsFolderSource_) {
    auto* row = new QWidget(rowBlock_);
    row->setFixedHeight(pixels(rowHeight(folderSource, mirrorDestinationShown_)));
    auto* divider = filledArea(rowBlock_, palette::hairlineDividerColor());
    divider->setFixedHeight(1);
    rows->insertWidget(index++, row);
    rows->insertWidget(index++, divider);
    rowViews_ << row << divider;
  }
  auto* addFolderSource = new QWidget(rowBlock_);
  addFolderSource->setFixedHeight(pixels(kAddFolderSourceRowHeight));
  rows->insertWidget(index, addFolderSource);
  rowViews_ << addFolderSource;
}

}  // namespace quivane::app
