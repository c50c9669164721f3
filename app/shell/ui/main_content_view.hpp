// The main window's content: the row block (card rows, then the line that adds a folder source) on the row
// surface, and the status bar below it, on the application background. Until the card rows, the line and the status
// bar have views of their own, plain areas of their heights stand in for them.
#pragma once

#include <QList>
#include <QWidget>

namespace quivane::app {

class MainContentView final : public QWidget {
  Q_OBJECT

public:
  explicit MainContentView(QWidget* parent = nullptr);

  // One entry per row, true for a folder-source row; relays the rows and the content height.
  void setRows(const QList<bool>& rowIsFolderSource, bool mirrorDestinationShown);
  double contentHeight() const { return contentHeight_; }

signals:
  void contentHeightChanged(double height);

private:
  void rebuildRows();

  QList<bool> rowIsFolderSource_;
  bool mirrorDestinationShown_ = false;
  double contentHeight_ = 0;
  QWidget* rowBlock_ = nullptr;
  QWidget* statusBar_ = nullptr;
  QList<QWidget*> rowViews_;
};

}  // namespace quivane::app
