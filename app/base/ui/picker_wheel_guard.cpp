#include "app/base/ui/picker_wheel_guard.hpp"

#include <QEvent>
#include <QWidget>

namespace quivane::app {

namespace {

class PickerWheelGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
        // Not taken, so Qt hands the event on to the parents: the scroll area around the picker scrolls. The open
        // list of a combo box is a window of its own and is not watched here.
        event->ignore();
        return true;
    }
};

}  // namespace

void guardPickerFromWheel(QWidget* picker) {
    if (picker == nullptr) return;
    picker->setFocusPolicy(Qt::StrongFocus);
    picker->installEventFilter(new PickerWheelGuard(picker));
}

}  // namespace quivane::app
