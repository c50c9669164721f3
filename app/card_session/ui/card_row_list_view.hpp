// The card rows of the main window with the line that adds a folder source below them. One row widget per row id,
// updated in place when the model's rows change, so an open popover or a name being edited survives progress
// updates: a changed row binds that row's widget alone; rows added, removed or moved, and the flags every row reads,
// go over the whole list.
//
// Space and Ctrl+E are window-wide: each acts on the one row whose Start (Space) or Eject/Remove (Ctrl+E) button is
// shown and enabled; with several such rows, on the one under the pointer; otherwise on none. Neither acts while a
// text field has the keyboard focus.
#pragma once

#include "app/card_session/card_rows_port.hpp"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QShortcut;
class QVBoxLayout;

namespace quivane::app {

class AddFolderSourcePlaceholderRow;
struct CardRowContext;
class CardRowView;

class CardRowListView final : public QWidget {
    Q_OBJECT

public:
    explicit CardRowListView(QWidget* parent = nullptr);

    // The model must outlive the view, or be detached first with nullptr.
    void setModel(CardRowsPort* model);
    // The safety backup every row shows (and is taller for), in place of the model's configured one.
    void setBackupDestination(const std::optional<BackupDestination>& backup);
    // Reads the rows and flags again (the model's settings may have changed without a row changing).
    void reload() { refresh(); }

    CardRowView* rowView(const std::string& rowId) const;
    // Row widgets in display order.
    QList<CardRowView*> rowViews() const;
    AddFolderSourcePlaceholderRow* addFolderSourceRow() const { return addFolderSource_; }
    // The height the rows and the add line take (each row draws its divider inside its own height).
    int contentHeight() const;

    // The shortcuts' actions, as Space and Ctrl+E run them.
    void startShortcut();
    void ejectShortcut();

signals:
    void inlineEditorActiveChanged(const QUuid& editorId, bool active);
    void contentHeightChanged(int height);

private:
    void refresh();
    // Binds the widget of one row whose values changed.
    void refreshRow(const std::string& rowId);
    CardRowContext contextOf(const std::string& rowId, const std::optional<BackupDestination>& backup) const;
    std::optional<BackupDestination> shownBackup() const;
    void setContentHeight(int height);
    CardRowView* makeRow(const CardRow& row);
    std::optional<std::string> hoveredRowId() const;

    QPointer<CardRowsPort> model_;
    std::optional<std::optional<BackupDestination>> backup_;  // set: overrides the model's
    QVBoxLayout* layout_ = nullptr;
    std::map<std::string, CardRowView*> rowsById_;
    AddFolderSourcePlaceholderRow* addFolderSource_ = nullptr;
    int contentHeight_ = 0;
};

}  // namespace quivane::app
