// The state of one inline name editor (a camera or card name on a card row), apart from its widget: shown as a
// label until editing starts, then a text field; Return or losing the focus commits, Escape or the name becoming
// read-only cancels. The editor stores nothing: it hands the committed text to its owner.
//
// Reports: `editingChanged(id, true)` when editing starts and again when the field is shown (receivers keep the
// identity last reported active); `editingChanged(id, false)` whenever editing ends, always before `commit`.
// Everything runs on the main thread.
#pragma once

#include <QString>
#include <QUuid>

#include <functional>

namespace quivane::app {

class InlineAssignmentEditor {
public:
    using EditingChanged = std::function<void(const QUuid& editorId, bool editing)>;
    using Commit = std::function<void(const QString& text)>;
    // Asked after a commit to take the keyboard focus away from every text field (the widget queues it).
    using ReleaseFocus = std::function<void()>;

    InlineAssignmentEditor(QString value, bool editable, EditingChanged editingChanged, Commit commit,
                           ReleaseFocus releaseFocus = {});

    const QUuid& editorId() const { return editorId_; }
    const QString& value() const { return value_; }
    bool editable() const { return editable_; }
    bool editing() const { return editing_; }
    const QString& draft() const { return draft_; }

    // The model's value changed: the draft follows it unless the user is typing.
    void setValue(const QString& value);
    // Turning read-only cancels an edit in progress.
    void setEditable(bool editable);
    void setDraft(const QString& draft) { draft_ = draft; }

    // The label was pressed (only while editable).
    void startEdit();
    // The text field appeared.
    void fieldShown();
    // Return in the field, or the field lost its focus while editing. Does nothing when not editing, so the focus
    // loss that follows a Return commits nothing twice. The committed text is the draft without leading white space.
    void commitEdit(bool releaseFocus = true);
    // Escape: the draft goes back to the value and nothing is committed.
    void cancelEdit();
    // The field went away while editing (the row was removed).
    void fieldRemoved();

private:
    void report(bool editing);

    QUuid editorId_ = QUuid::createUuid();
    QString value_;
    bool editable_ = false;
    bool editing_ = false;
    QString draft_;
    EditingChanged editingChanged_;
    Commit commit_;
    ReleaseFocus releaseFocus_;
};

}  // namespace quivane::app
