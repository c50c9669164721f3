/*
 * Keeps one inline name editor's draft and editing flag, and reports to its owner through
 * callbacks. startEdit opens an edit from the current value; commitEdit, cancelEdit, fieldRemoved
 * and turning read-only close it.
 */
#include "app/card_session/inline_assignment_editor.hpp"

namespace quivane::app {

namespace {

// Drops white space and line breaks at the start (the same rule the model applies when it stores a name).
QString withoutLeadingWhitespace(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() && (text[start].isSpace() || text[start] == QChar(0x85)))
        ++start;
    return text.mid(start);
}

}  // namespace

InlineAssignmentEditor::InlineAssignmentEditor(QString value, bool editable, EditingChanged editingChanged,
                                               Commit commit, ReleaseFocus releaseFocus)
    : value_(std::move(value)),
      editable_(editable),
      editingChanged_(std::move(editingChanged)),
      commit_(std::move(commit)),
      releaseFocus_(std::move(releaseFocus)) {}

void InlineAssignmentEditor::setValue(const QString& value) {
    value_ = value;
    // While an edit is open the typed draft is kept; the new value reaches the draft only on the
    // next startEdit or cancel.
    if (!editing_) draft_ = value;
}

void InlineAssignmentEditor::setEditable(bool editable) {
    if (editable == editable_) return;
    editable_ = editable;
    if (!editable) cancelEdit();
}

void InlineAssignmentEditor::startEdit() {
    if (!editable_) return;
    draft_ = value_;
    editing_ = true;
    report(true);
}

void InlineAssignmentEditor::fieldShown() {
    // Does not set editing_, so a later commitEdit does nothing unless startEdit ran first.
    draft_ = value_;
    report(true);
}

void InlineAssignmentEditor::commitEdit(bool releaseFocus) {
    if (!editing_) return;
    const QString committed = withoutLeadingWhitespace(draft_);
    // Editing is cleared and reported before the commit callback runs, so a re-entrant commitEdit
    // returns at the guard; a draft of "  A7" commits "A7".
    editing_ = false;
    report(false);
    draft_ = committed;
    if (commit_) commit_(committed);
    if (releaseFocus && releaseFocus_) releaseFocus_();
}

void InlineAssignmentEditor::cancelEdit() {
    // There is no editing guard, so setEditable(false) reports false even when no edit was open.
    draft_ = value_;
    editing_ = false;
    report(false);
}

void InlineAssignmentEditor::fieldRemoved() {
    // Unlike cancelEdit, this leaves the draft as typed.
    if (!editing_) return;
    editing_ = false;
    report(false);
}

void InlineAssignmentEditor::report(bool editing) {
    if (editingChanged_) editingChanged_(editorId_, editing);
}

}  // namespace quivane::app
