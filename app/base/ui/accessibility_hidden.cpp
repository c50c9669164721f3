/*
 * Hides widgets from assistive tools with two dynamic properties, one on the widget and one on its
 * parent. The first call to setHiddenFromAccessibility installs a factory that, for a flagged
 * parent asked for under its own class, supplies an interface whose child list leaves out marked
 * children and child windows; count, index and hit test all come from that one list.
 */
#include "app/base/ui/accessibility_hidden.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace quivane::app {

namespace {

constexpr const char* kHidden = "quivaneHiddenFromAccessibility";
constexpr const char* kFiltersChildren = "quivaneFiltersAccessibleChildren";

// Qt's interface for a plain widget, with the marked children left out of its child list.
class FilteringAccessible final : public QAccessibleWidget {
public:
    explicit FilteringAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    int childCount() const override { return static_cast<int>(children().size()); }

    QAccessibleInterface* child(int index) const override {
        const QList<QWidget*> shown = children();
        if (index < 0 || index >= shown.size()) return nullptr;
        return QAccessible::queryAccessibleInterface(shown.at(index));
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) return -1;
        // A marked child, a window or a non-widget is not in the list, so its index is -1.
        return static_cast<int>(children().indexOf(qobject_cast<QWidget*>(child->object())));
    }

    // The first listed child, in child order, whose rectangle holds the point answers; a marked
    // child is never returned.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (QWidget* each : children()) {
            QAccessibleInterface* candidate = QAccessible::queryAccessibleInterface(each);
            if (candidate != nullptr && candidate->isValid() && candidate->rect().contains(x, y)) return candidate;
        }
        return nullptr;
    }

private:
    // Rebuilt on each call from the current children, so count, index and hit test agree only
    // while the children stay unchanged.
    QList<QWidget*> children() const {
        QList<QWidget*> shown;
        for (QObject* object : widget()->children()) {
            auto* each = qobject_cast<QWidget*>(object);
            if (each != nullptr && !each->isWindow() && !isHiddenFromAccessibility(each)) shown << each;
        }
        return shown;
    }
};

QAccessibleInterface* filteringFactory(const QString& className, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Only for the widget's own class, so a parent with an interface of its own elsewhere in its class chain is not
    // reached; the parents marked here are plain containers.
    if (widget == nullptr || className != QLatin1String(object->metaObject()->className()) ||
        !widget->property(kFiltersChildren).toBool()) {
        return nullptr;
    }
    return new FilteringAccessible(widget);
}

}  // namespace

void setHiddenFromAccessibility(QWidget* widget, bool hidden) {
    // A function-local static, so the factory is installed once.
    static const bool installed = [] {
        QAccessible::installFactory(&filteringFactory);
        return true;
    }();
    (void)installed;
    widget->setProperty(kHidden, hidden);
    // The parent stays flagged when hidden is false; its list then holds every non-window child.
    if (QWidget* parent = widget->parentWidget()) parent->setProperty(kFiltersChildren, true);
}

bool isHiddenFromAccessibility(const QWidget* widget) { return widget->property(kHidden).toBool(); }

}  // namespace quivane::app
