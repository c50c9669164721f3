// The main window's content: the row block (card rows, then the line that adds a folder source) on the row
// surface, and the status bar below it, on the application background. Until a card model is attached, plain
// areas of their heights stand in for the rows. The row block scrolls only when the window is lower than its content
// (it never grows past its screen); the status bar then stays right under the visible rows.
#pragma once

#include "app/bridge_client/requests.hpp"

#include <QList>
#include <QWidget>

#include <optional>

class QScrollArea;

namespace quivane::app {

class CardRowListView;
class StatusBar;
class CardRowsPort;

class MainContentView final : public QWidget {
    Q_OBJECT

public:
    explicit MainContentView(QWidget* parent = nullptr);

    // One entry per row, true for a folder-source row; relays the rows and the content height. With a card model
    // attached the rows come from the model and only the safety-backup flag is taken from here.
    void setRows(const QList<bool>& rowIsFolderSource, bool backupDestinationShown);
    // Shows the model's rows (nullptr goes back to stand-ins). The model must outlive the view or be detached.
    void setCardRows(CardRowsPort* model);
    // The configured safety backup every row shows under its destination.
    void setBackupDestination(const std::optional<BackupDestination>& backup);
    double contentHeight() const { return contentHeight_; }
    CardRowListView* rowList() const { return rowList_; }
    StatusBar* statusBar() const { return statusBar_; }
    QScrollArea* rowScroll() const { return rowScroll_; }

signals:
    void contentHeightChanged(double height);
    void inlineEditorActiveChanged(const QUuid& editorId, bool active);

private:
    void rebuildStandIns();
    void relayout();

    QList<bool> rowIsFolderSource_;
    bool backupDestinationShown_ = false;
    CardRowsPort* cardRows_ = nullptr;
    double contentHeight_ = 0;
    QScrollArea* rowScroll_ = nullptr;
    QWidget* rowBlock_ = nullptr;
    CardRowListView* rowList_ = nullptr;
    StatusBar* statusBar_ = nullptr;
    QList<QWidget*> standIns_;
};

}  // namespace quivane::app
