// Pickers that change only through their list. A closed combo box (or a date field) takes a mouse-wheel step as a
// choice of the next entry, and the settings pages scroll: a wheel turned to scroll the page would rewrite whatever
// picker passed under the pointer. Guarded, a picker leaves the wheel to the page around it (which scrolls) and
// takes focus only from a click or the keyboard; its open list still scrolls as usual.
#pragma once

class QWidget;

namespace quivane::app {

// Guards `picker` (a QComboBox or a QAbstractSpinBox) for as long as it lives.
void guardPickerFromWheel(QWidget* picker);

}  // namespace quivane::app
