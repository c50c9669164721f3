// A camera or card name on a card row, editable in place: a label that, while the name may be edited, turns into a
// small text field of the same width when clicked. The decisions are InlineAssignmentEditor's; this widget shows
// them and feeds it the field's events.
#pragma once

#include "app/card_session/inline_assignment_editor.hpp"

#include <QWidget>

class QLineEdit;

namespace quivane::app {

class ElidedLabel;

class EditableAssignmentText final : public QWidget {
    Q_OBJECT

public:
    // `ariaLabel` is the tooltip and accessibility label while editable; `maxWidth` the widest the editor may be.
    // A row short of room shortens its names down to `keptWidth` each (the whole name when narrower), so a short
    // name next to a long one stays whole and the long one gives way.
    EditableAssignmentText(const QString& ariaLabel, double maxWidth, QWidget* parent = nullptr, int keptWidth = 22);
    ~EditableAssignmentText() override;

    // Updates in place: a new value leaves a draft being typed alone; turning read-only cancels an edit.
    void setValue(const QString& value, bool editable);

    const InlineAssignmentEditor& editor() const { return editor_; }
    QLineEdit* field() const { return field_; }
    ElidedLabel* label() const { return label_; }
    // The width the shown name wants (at most `maxWidth`); the row may give less, then the name is shortened.
    QSize sizeHint() const override;

signals:
    void editingChanged(const QUuid& editorId, bool editing);
    void committed(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Commits what the field holds (Return, the field losing its focus, or a press anywhere else).
    void commitDraft();
    void sync();
    void placeParts();

    QString ariaLabel_;
    double maxWidth_;
    int keptWidth_;
    InlineAssignmentEditor editor_;
    ElidedLabel* label_ = nullptr;
    QLineEdit* field_ = nullptr;
    bool showingField_ = false;
    int preferredWidth_ = 22;
};

}  // namespace quivane::app
