/*
 * Turns a content height in points into a deferred resize of the main window. setContentHeight
 * filters the request and records it, then a zero-delay timer calls update on a later event-loop
 * turn. update keeps the central widget's current width.
 */
#include "app/shell/ui/window_height_follower.hpp"

#include "app/shell/content_layout.hpp"
#include "app/shell/footer_logic.hpp"
#include "app/shell/ui/main_window.hpp"

#include <QTimer>
#include <QtMath>

namespace quivane::app {

WindowHeightFollower::WindowHeightFollower(MainWindow* window, QObject* parent) : QObject(parent), window_(window) {}

void WindowHeightFollower::setContentHeight(double height) {
    if (!shouldScheduleContentHeight(scheduled_, height)) return;
    scheduled_ = height;
    QTimer::singleShot(0, this, [this, height] { update(height); });
}

void WindowHeightFollower::update(double height) {
    if (!window_ || window_->centralWidget() == nullptr) return;
    const int pixels = followedContentHeight(height);
    const QSize minimum(qRound(kMinimumContentWidth), pixels);
    const int width = window_->centralWidget()->width();
    // When contentResizeTarget returns a height, it replaces the rounded followed height. The
    // minimum size still uses the followed height.
    if (const std::optional<int> target = contentResizeTarget(window_->centralWidget()->height(), height)) {
        window_->setContentSize(QSize(width, *target), minimum);
    } else {
        window_->setContentSize(QSize(width, pixels), minimum);
    }
}

}  // namespace quivane::app
