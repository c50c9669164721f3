#include "app/card_session/ui/editable_assignment_text.hpp"

#include "app/card_session/card_row.hpp"
#include "app/base/palette.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/base/ui/elided_label.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace quivane::app {

EditableAssignmentText::EditableAssignmentText(const QString& ariaLabel, double maxWidth, QWidget* parent,
                                               int keptWidth)
    : QWidget(parent),
      ariaLabel_(ariaLabel),
      maxWidth_(maxWidth),
      keptWidth_(keptWidth),
      editor_(
          QString(), false, [this](const QUuid& id, bool editing) { emit editingChanged(id, editing); },
          [this](const QString& text) { emit committed(text); },
          [] {
              // On the next turn, so the event that committed has finished with the field first.
              QTimer::singleShot(0, qApp, [] {
                  if (QApplication::activeWindow() == nullptr) return;
                  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
              });
          }) {
    setFixedHeight(22);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
    label_ = new ElidedLabel(Qt::ElideRight, this);
    label_->setFont(inlineAssignmentFont());
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    field_ = new QLineEdit(this);
    field_->setFrame(false);
    field_->setFont(inlineAssignmentFont());
    field_->setTextMargins(0, 0, 0, 0);
    field_->setAccessibleName(ariaLabel_);
    field_->setStyleSheet(
        QStringLiteral("QLineEdit { background: rgba(255,255,255,15); color: rgba(255,255,255,217);"
                       " border: 0.5px solid rgba(255,255,255,41); border-radius: 4px;"
                       " padding: 0 2px; }"));
    field_->hide();
    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { editor_.setDraft(text); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { commitDraft(); });
    sync();
}

EditableAssignmentText::~EditableAssignmentText() {
    qApp->removeEventFilter(this);
    field_->removeEventFilter(this);
    editor_.fieldRemoved();
}

void EditableAssignmentText::commitDraft() {
    editor_.setDraft(field_->text());
    editor_.commitEdit(true);
    sync();
}

void EditableAssignmentText::setValue(const QString& value, bool editable) {
    const bool changed = value != editor_.value() || editable != editor_.editable();
    editor_.setValue(value);
    editor_.setEditable(editable);
    if (changed) sync();
}

void EditableAssignmentText::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !editor_.editable() || editor_.editing()) {
        QWidget::mousePressEvent(event);
        return;
    }
    editor_.startEdit();
    sync();
}

bool EditableAssignmentText::eventFilter(QObject* watched, QEvent* event) {
    // While editing, every press outside the field commits the draft before the press reaches what was pressed:
    // the row's surface, another row, the status bar or a button, whose action then sees the committed name. None of
    // those takes the focus, so the field's focus loss alone would never come.
    if (event->type() == QEvent::MouseButtonPress && editor_.editing() && watched->isWidgetType()) {
        auto* pressed = static_cast<QWidget*>(watched);
        if (pressed != field_ && !field_->isAncestorOf(pressed)) commitDraft();
        return false;
    }
    if (watched == field_) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            editor_.cancelEdit();
            sync();
            return true;
        }
        // Another window becoming active, or a menu opening, leaves the field its focus: the edit goes on when the
        // user comes back. A click elsewhere in the window or a tab away ends it.
        const auto reason =
            event->type() == QEvent::FocusOut ? static_cast<QFocusEvent*>(event)->reason() : Qt::OtherFocusReason;
        if (event->type() == QEvent::FocusOut && editor_.editing() && reason != Qt::ActiveWindowFocusReason &&
            reason != Qt::PopupFocusReason) {
            commitDraft();
        }
    }
    return QWidget::eventFilter(watched, event);
}

QSize EditableAssignmentText::sizeHint() const { return QSize(preferredWidth_, 22); }

void EditableAssignmentText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeParts();
}

void EditableAssignmentText::placeParts() {
    label_->setGeometry(2, 0, std::max(0, width() - 4), 22);
    field_->setGeometry(0, 0, width(), 22);
    // A name shortened to its room is read whole in the tooltip; a whole one names what a click does.
    const bool shortened = label_->shownText() != label_->text();
    setToolTip(shortened ? plainToolTip(label_->text()) : editor_.editable() ? ariaLabel_ : QString());
}

void EditableAssignmentText::sync() {
    const QString value = editor_.value();
    const QString shown = QString::fromStdString(assignmentSnapshotDisplay(value.toStdString()));
    const int width = static_cast<int>(std::ceil(inlineAssignmentWidth(shown, maxWidth_, inlineAssignmentFont())));
    // The width the name wants; a row with less room shrinks the editor and the label shortens the name at its tail
    // with "…", where a fixed width would be cut off by the column without one.
    if (width != preferredWidth_) {
        preferredWidth_ = width;
        setMinimumWidth(std::min(width, keptWidth_));
        setMaximumWidth(width);
        updateGeometry();
    }
    label_->setText(shown);
    label_->setColor(value.trimmed().isEmpty() ? palette::secondaryTextColor() : palette::primaryTextColor());
    placeParts();
    setAccessibleName(editor_.editable() ? ariaLabel_ : shown);
    setCursor(editor_.editable() && !editor_.editing() ? Qt::PointingHandCursor : Qt::ArrowCursor);

    const bool wantField = editor_.editing();
    if (wantField == showingField_) return;
    showingField_ = wantField;
    if (wantField) {
        qApp->installEventFilter(this);
        label_->hide();
        field_->setText(editor_.value());
        field_->show();
        editor_.fieldShown();
        field_->setText(editor_.draft());
        field_->selectAll();
        field_->setFocus(Qt::MouseFocusReason);
    } else {
        qApp->removeEventFilter(this);
        field_->hide();
        label_->show();
    }
}

}  // namespace quivane::app
