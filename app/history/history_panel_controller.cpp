/*
 * Places, opens, closes and keeps docked a history panel that hangs under the main window's bottom
 * edge, using the host for the window's frame and screen area and a surface made on the first
 * show. The free functions give the open frame, a one-pixel-high closed frame at the same spot,
 * and how far the window must rise so the open panel fits on screen. The controller keeps isOpen_
 * as the truth of whether the panel should show, lifts the host before opening, and follows the
 * window through moves, minimize, restore and close. closeAndRelease stops the observing, and the
 * window events do nothing after it.
 */
#include "app/history/history_panel_controller.hpp"

#include "app/base/app_notifications.hpp"

#include <QPointer>

#include <algorithm>

namespace quivane::app {

// The panel is inset on both sides and its width is clamped to at least 1, so a window narrower
// than twice the inset still gives a valid rectangle.
QRect historyPanelOpenFrame(const QRect& mainFrame) {
    return QRect(mainFrame.x() + kHistoryPanelInset, mainFrame.y() + mainFrame.height(),
                 std::max(mainFrame.width() - 2 * kHistoryPanelInset, 1), kHistoryPanelHeight);
}

// Same x, y and width as the open frame, so animating between the two grows the panel down from
// the window's bottom edge.
QRect historyPanelClosedFrame(const QRect& mainFrame) {
    QRect frame = historyPanelOpenFrame(mainFrame);
    frame.setHeight(1);
    return frame;
}

// If the open panel would end 40 pixels below the usable bottom, the lift is 40 plus the screen
// margin; if it fits, 0.
int historyPanelLift(const QRect& mainFrame, const QRect& availableArea) {
    const int panelBottom = mainFrame.y() + mainFrame.height() + kHistoryPanelHeight;
    const int usableBottom = availableArea.y() + availableArea.height();
    const int deficit = panelBottom - usableBottom;
    return deficit > 0 ? deficit + kHistoryPanelScreenMargin : 0;
}

HistoryPanelController::HistoryPanelController(HistoryPanelHost& host, SurfaceFactory makeSurface, QObject* parent)
    : QObject(parent), host_(host), makeSurface_(std::move(makeSurface)) {
    registerObservers();
}

HistoryPanelController::~HistoryPanelController() = default;

void HistoryPanelController::toggle(const HistoryActions& actions) {
    if (isOpen_) {
        hide(true);
    } else {
        show(actions, true);
    }
}

void HistoryPanelController::show(const HistoryActions& actions, bool animated) {
    if (!host_.exists()) return;
    shiftHostAboveScreenBottomIfNeeded();
    dockedFrameSize_ = host_.frame().size();
    const QRect closed = historyPanelClosedFrame(host_.frame());
    const QRect open = historyPanelOpenFrame(host_.frame());
    // Made once and reused by later shows until closeAndRelease drops it.
    if (!surface_) surface_ = makeSurface_();
    // A close still sliding would otherwise finish over this opening.
    surface_->stopAnimation();
    surface_->installContent(actions);
    surface_->setFrame(closed);
    if (!surface_->isAttached()) surface_->attach();
    surface_->setFrame(closed);
    surface_->setShown(true);
    // Set before the animation starts, so a close completion still pending sees the panel as open
    // and leaves it shown.
    isOpen_ = true;
    if (animated) {
        surface_->animate(open, HistoryPanelSurface::Curve::easeOut, {});
    } else {
        surface_->setFrame(open);
    }
}

void HistoryPanelController::hide(bool animated) {
    // Cleared first, even with no surface, so a later completion or redock treats the panel as
    // closed.
    isOpen_ = false;
    if (!surface_) return;
    const QRect closed = host_.exists() ? historyPanelClosedFrame(host_.frame()) : QRect();
    if (!animated) {
        surface_->stopAnimation();
        surface_->setFrame(closed);
        surface_->setShown(false);
        return;
    }
    // The completion may run after the controller is gone; the guarded pointer turns that case
    // into nothing.
    QPointer<HistoryPanelController> self(this);
    surface_->animate(closed, HistoryPanelSurface::Curve::easeIn, [self] {
        // The panel may have been opened again meanwhile: then it stays shown.
        if (self == nullptr || self->isOpen_ || !self->surface_) return;
        self->surface_->setShown(false);
    });
}

void HistoryPanelController::registerObservers() {
    if (observing_) return;
    observing_ = true;
    // Queued, so the relay runs later from the event loop; the stored connection is what
    // closeAndRelease disconnects.
    ingestRelay_ = connect(&AppNotifications::instance(), &AppNotifications::historyIngestDidFinish, this,
                           &HistoryPanelController::relayIngestFinished, Qt::QueuedConnection);
}

void HistoryPanelController::relayIngestFinished() {
    // Reloads are asked for only while the panel shows, with this controller as the sender.
    if (isOpen_) emit AppNotifications::instance().historyRowsShouldReload(this);
}

void HistoryPanelController::closeAndRelease() {
    if (observing_) {
        disconnect(ingestRelay_);
        observing_ = false;
    }
    if (surface_) {
        surface_->stopAnimation();
        if (host_.exists() && surface_->isAttached()) surface_->detach();
        surface_->close();
        surface_.reset();
    }
    isOpen_ = false;
    // After a release, a restore does not reopen the panel.
    wasOpenBeforeMinimize_ = false;
}

void HistoryPanelController::mainWindowMovedOrResized() {
    if (observing_) redock();
}

void HistoryPanelController::mainWindowWillMinimize() {
    if (!observing_) return;
    // Remembered so the restore can bring the panel back; hiding happens at once, without an
    // animation.
    wasOpenBeforeMinimize_ = isOpen_;
    if (surface_) {
        surface_->stopAnimation();
        surface_->setShown(false);
    }
    isOpen_ = false;
}

void HistoryPanelController::mainWindowDidRestore() {
    if (!observing_) return;
    // Reopens at the open frame without an animation.
    if (wasOpenBeforeMinimize_ && surface_) {
        wasOpenBeforeMinimize_ = false;
        surface_->setFrame(host_.exists() ? historyPanelOpenFrame(host_.frame()) : QRect());
        surface_->setShown(true);
        isOpen_ = true;
        return;
    }
    wasOpenBeforeMinimize_ = false;
}

void HistoryPanelController::mainWindowWillClose() {
    if (observing_) closeAndRelease();
}

void HistoryPanelController::redock() {
    if (!surface_) return;
    if (!host_.exists()) {
        surface_->setFrame(QRect());
        return;
    }
    surface_->stopAnimation();
    // A main window that grows under the open panel (a row added to it) would push the panel below the screen:
    // lifted again as opening does. A move alone is the user's and is left as it is.
    if (isOpen_ && host_.frame().size() != dockedFrameSize_) shiftHostAboveScreenBottomIfNeeded();
    dockedFrameSize_ = host_.frame().size();
    surface_->setFrame(isOpen_ ? historyPanelOpenFrame(host_.frame()) : historyPanelClosedFrame(host_.frame()));
    if (!isOpen_) surface_->setShown(false);
}

void HistoryPanelController::shiftHostAboveScreenBottomIfNeeded() {
    const std::optional<QRect> area = host_.availableArea();
    if (!area) return;
    const QRect frame = host_.frame();
    const int lift = historyPanelLift(frame, *area);
    // Keeps x and moves the window up by the lift.
    if (lift > 0) host_.moveFrameTo(QPoint(frame.x(), frame.y() - lift));
}

}  // namespace quivane::app
