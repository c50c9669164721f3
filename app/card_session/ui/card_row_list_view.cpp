/*
 * Keeps one CardRowView per row id in a vertical layout, with the add-folder-source line after the
 * last row and a stretch below it. setModel connects the model's list-wide signals to refresh,
 * which deletes the widgets of rows that left, then creates, binds and reorders the rest and sums
 * their heights into contentHeight. rowChanged goes to refreshRow, which binds one widget and
 * moves the total by that widget's change in height. The Space and Ctrl+E shortcuts collect each
 * row widget's actionable flag and pass them, with the row under the pointer, to shortcutTarget.
 */
#include "app/card_session/ui/card_row_list_view.hpp"

#include "app/base/palette.hpp"
#include "app/card_session/ui/card_row_view.hpp"

#include <QApplication>
#include <QCursor>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace quivane::app {

namespace {

// Any widget that takes typed text (line and text edits, spin boxes, editable combo boxes) asks for input methods;
// Space and Ctrl+E then belong to it.
bool textFieldHasFocus() {
    const QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && focused->testAttribute(Qt::WA_InputMethodEnabled);
}

}  // namespace

CardRowListView::CardRowListView(QWidget* parent) : QWidget(parent) {
    // The list fills with the row surface colour itself, so the stretch below the add line matches
    // the rows.
    setAutoFillBackground(true);
    QPalette surface = palette();
    surface.setColor(QPalette::Window, palette::rowSurfaceColor());
    setPalette(surface);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // The add line is added before any row and refresh inserts rows from index 0, so the add line
    // always stays after the last row.
    addFolderSource_ = new AddFolderSourcePlaceholderRow(this);
    layout_->addWidget(addFolderSource_);
    layout_->addStretch(1);
    connect(addFolderSource_, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->addFolderSource();
    });

    // Window context lets the keys fire wherever the focus is in the window, not only when the
    // list has it; each handler then checks for a focused text field itself.
    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    space->setContext(Qt::WindowShortcut);
    connect(space, &QShortcut::activated, this, &CardRowListView::startShortcut);
    auto* eject = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    eject->setContext(Qt::WindowShortcut);
    connect(eject, &QShortcut::activated, this, &CardRowListView::ejectShortcut);
    // With no model this binds the empty state: contentHeight becomes 32, the add line's height.
    refresh();
}

void CardRowListView::setModel(CardRowsPort* model) {
    if (model_ == model) return;
    // Every connection from the old model to this view is dropped, rowChanged included, so a
    // detached model can no longer refresh the list.
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    if (model_) {
        for (auto signal : {&CardRowsPort::rowsRearranged, &CardRowsPort::isRefreshingChanged,
                            &CardRowsPort::startingRowIdsChanged, &CardRowsPort::ejectingRowIdsChanged}) {
            connect(model_, signal, this, &CardRowListView::refresh);
        }
        // A single row's change rebinds only that widget; structural signals and the flags all
        // rows read go through refresh.
        connect(model_, &CardRowsPort::rowChanged, this, &CardRowListView::refreshRow);
    }
    refresh();
}

void CardRowListView::setBackupDestination(const std::optional<BackupDestination>& backup) {
    // backup_ is doubly optional: unset means follow the model, set to nullopt means show no
    // backup even when the model has one. The early return needs an override already set and
    // equal, so the first override, even to nullopt, always refreshes.
    if (backup_ && *backup_ == backup) return;
    backup_ = backup;
    refresh();
}

CardRowView* CardRowListView::rowView(const std::string& rowId) const {
    const auto it = rowsById_.find(rowId);
    return it == rowsById_.end() ? nullptr : it->second;
}

QList<CardRowView*> CardRowListView::rowViews() const {
    QList<CardRowView*> views;
    for (int i = 0; i < layout_->count(); ++i) {
        // Walking the layout rather than the map yields display order and skips the add line and
        // the stretch, which are not CardRowViews.
        if (auto* view = qobject_cast<CardRowView*>(layout_->itemAt(i)->widget())) views << view;
    }
    return views;
}

int CardRowListView::contentHeight() const { return contentHeight_; }

CardRowView* CardRowListView::makeRow(const CardRow& row) {
    // Built with an empty context; refresh calls setRow with the real context straight after.
    auto* view = new CardRowView(row, {}, this);
    // The id is copied into each handler, and model_ is read at click time, so a press does
    // nothing once the model is detached.
    const std::string id = row.id;
    connect(view, &CardRowView::chooseDestination, this, [this, id] {
        if (model_) model_->chooseDestination(id);
    });
    connect(view, &CardRowView::updateAssignment, this, [this, id](const QString& camera, const QString& card) {
        if (model_) model_->updateAssignment(id, camera, card);
    });
    connect(view, &CardRowView::inlineEditorActiveChanged, this, &CardRowListView::inlineEditorActiveChanged);
    connect(view, &CardRowView::setAsideHistory, this, [this] {
        if (model_) model_->setAsideDamagedHistory();
    });
    connect(view, &CardRowView::start, this, [this, id] {
        if (model_) model_->startIngest(id, false);
    });
    connect(view, &CardRowView::sourceAction, this, [this, id](SourceAction action) {
        if (!model_) return;
        switch (action) {
            case SourceAction::eject:
                model_->eject(id);
                break;
            case SourceAction::removeFolderSource:
                model_->removeFolderSource(id);
                break;
            case SourceAction::removeVerification:
                model_->removeVerificationRow(id);
                break;
            case SourceAction::none:
                break;
        }
    });
    return view;
}

void CardRowListView::refresh() {
    // A static empty vector lets rows stay a reference whether or not a model is set.
    static const std::vector<CardRow> kNoRows;
    const std::vector<CardRow>& rows = model_ ? model_->rows() : kNoRows;

    // Rows that left: out of the layout at once, deleted once the event that removed them has finished (it may be
    // one of their own button presses).
    std::set<std::string> present;
    for (const CardRow& row : rows)
        present.insert(row.id);
    for (auto it = rowsById_.begin(); it != rowsById_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        layout_->removeWidget(it->second);
        it->second->hide();
        it->second->deleteLater();
        it = rowsById_.erase(it);
    }

    // Starts at the add line's fixed 32 pixels and adds each row's height, so three 60-pixel rows
    // give 212.
    int height = 32;
    int index = 0;
    // The backup is resolved once per pass so every row is bound with the same value.
    const std::optional<BackupDestination> backup = shownBackup();
    for (const CardRow& row : rows) {
        const CardRowContext context = contextOf(row.id, backup);
        CardRowView* view = rowView(row.id);
        if (view == nullptr) {
            view = makeRow(row);
            rowsById_[row.id] = view;
        }
        view->setRow(row, context);
        // Moved rows are put in their new place; rows already in place are not touched.
        if (layout_->indexOf(view) != index) {
            layout_->removeWidget(view);
            layout_->insertWidget(index, view);
        }
        // A widget created after the list was shown stays hidden until shown here; while the list
        // itself is hidden the rows are left to appear along with it.
        if (view->isHidden() && isVisible()) view->show();
        ++index;
        height += view->height();
    }
    // The add line lines its symbol up with the first row's content; with no rows it gets nullptr
    // and keeps its own 14-pixel lead.
    const auto first = rows.empty() ? rowsById_.end() : rowsById_.find(rows.front().id);
    addFolderSource_->alignTo(first == rowsById_.end() ? nullptr : first->second->content());
    setContentHeight(height);
}

void CardRowListView::refreshRow(const std::string& rowId) {
    CardRowView* view = rowView(rowId);
    const auto& rows = model_->rows();
    const auto row = std::ranges::find(rows, rowId, &CardRow::id);
    // A row the list does not show yet (or no longer has) is a change of the list itself.
    if (view == nullptr || row == rows.end()) return refresh();
    // Only this row's change in height is applied: a row growing from 60 to 72 adds 12 to the
    // total without summing every row again.
    const int before = view->height();
    view->setRow(*row, contextOf(rowId, shownBackup()));
    if (view->height() != before) setContentHeight(contentHeight_ + view->height() - before);
}

std::optional<BackupDestination> CardRowListView::shownBackup() const {
    // An override of nullopt hides the backup even when the model reports one.
    return backup_ ? *backup_ : (model_ ? model_->backupDestination() : std::nullopt);
}

CardRowContext CardRowListView::contextOf(const std::string& rowId,
                                          const std::optional<BackupDestination>& backup) const {
    CardRowContext context;
    context.backupDestination = backup;
    // The drive flags are forced false when no backup is shown, so a row never reports a source or
    // missing drive for a backup it does not display.
    context.backupDriveIsSource = backup && model_->backupDriveIsSource();
    context.backupDriveGone = backup && model_->backupDriveGone();
    context.isRefreshing = model_->isRefreshing();
    context.isStarting = model_->startingRowIds().contains(rowId);
    context.isEjecting = model_->ejectingRowIds().contains(rowId);
    context.canEject = model_->canEject(rowId);
    return context;
}

void CardRowListView::setContentHeight(int height) {
    if (height == contentHeight_) return;
    contentHeight_ = height;
    emit contentHeightChanged(height);
}

std::optional<std::string> CardRowListView::hoveredRowId() const {
    // From the pointer's position rather than enter and leave events, which a window that is not under the pointer
    // may have missed.
    const QPoint pointer = QCursor::pos();
    for (const auto& [id, view] : rowsById_) {
        // Each visible row maps the global pointer into its own coordinates; hidden rows never
        // count as hovered.
        if (view->isVisible() && view->rect().contains(view->mapFromGlobal(pointer))) return id;
    }
    return std::nullopt;
}

void CardRowListView::startShortcut() {
    if (textFieldHasFocus()) return;
    std::vector<ShortcutCandidate> candidates;
    for (CardRowView* view : rowViews())
        candidates.push_back({view->row().id, view->startActionable()});
    // triggerStart checks the button again and does nothing for a row offering a remedy in place
    // of Start.
    if (const auto target = shortcutTarget(candidates, hoveredRowId())) rowView(*target)->triggerStart();
}

void CardRowListView::ejectShortcut() {
    if (textFieldHasFocus()) return;
    std::vector<ShortcutCandidate> candidates;
    for (CardRowView* view : rowViews())
        candidates.push_back({view->row().id, view->sourceActionActionable()});
    // triggerSourceAction emits the row's current source action, which makeRow routes to eject,
    // remove folder source or remove verification.
    if (const auto target = shortcutTarget(candidates, hoveredRowId())) rowView(*target)->triggerSourceAction();
}

}  // namespace quivane::app
