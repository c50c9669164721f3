// Leaving a widget out of the accessibility tree: a drawing that carries no information of its own (a badge, a
// moving arrow) or a button that keeps its place while hidden. Its parent lists its accessible children without
// it, so assistive tools never reach it by walking the tree or by pointing at it.
#pragma once

class QWidget;

namespace quivane::app {

// Marks `widget` hidden from accessibility (or shown again). Call it before its parent is first asked for its
// accessible children, normally while building the parent.
void setHiddenFromAccessibility(QWidget* widget, bool hidden);
bool isHiddenFromAccessibility(const QWidget* widget);

}  // namespace quivane::app
