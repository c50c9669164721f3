// The history panel's controller apart from its windows: it opens and closes the panel under the main window,
// lifts the main window when the open panel would run below the screen's usable area (on opening and when the main
// window changes size while it is open), keeps the panel docked when the main window moves, is resized, minimised,
// restored or closed, and relays a finished run to the open list as a reload request.
//
// Geometry is in Qt's screen coordinates (y grows downwards) on the main window's frame P: the panel is
// P.x + 14 wide max(P.width − 28, 1), its top on P's bottom edge, 300 high when open. A window cannot be zero high,
// so the closed panel is a 1-pixel strip there, hidden. Opening and closing slide over 0.18 s (ease-out, ease-in).
#pragma once

#include "app/history/history_actions.hpp"

#include <QObject>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

namespace quivane::app {

inline constexpr int kHistoryPanelInset = 14;
inline constexpr int kHistoryPanelHeight = 300;
inline constexpr int kHistoryPanelScreenMargin = 12;
inline constexpr int kHistoryPanelAnimationMillis = 180;

QRect historyPanelOpenFrame(const QRect& mainFrame);
QRect historyPanelClosedFrame(const QRect& mainFrame);
// How far the main window moves up so the open panel ends kHistoryPanelScreenMargin above the usable area's
// bottom; 0 when it fits.
int historyPanelLift(const QRect& mainFrame, const QRect& availableArea);

// The main window as the controller sees it.
class HistoryPanelHost {
public:
    virtual ~HistoryPanelHost() = default;
    // False once the main window is gone.
    virtual bool exists() const = 0;
    // The window's frame, decorations included.
    virtual QRect frame() const = 0;
    // The usable area of the window's screen; none without a screen.
    virtual std::optional<QRect> availableArea() const = 0;
    // Moves the frame's top-left corner, no animation.
    virtual void moveFrameTo(const QPoint& topLeft) = 0;
};

// The panel window.
class HistoryPanelSurface {
public:
    enum class Curve { easeOut, easeIn };
    virtual ~HistoryPanelSurface() = default;
    // A fresh history list over `actions` as the panel's content.
    virtual void installContent(const HistoryActions& actions) = 0;
    virtual void setFrame(const QRect& frame) = 0;
    // Shown (opaque) or hidden.
    virtual void setShown(bool shown) = 0;
    // Whether the panel is tied to the main window (transient child), and tying it.
    virtual bool isAttached() const = 0;
    virtual void attach() = 0;
    virtual void detach() = 0;
    // Slides to `frame`; `done` runs after the slide ends (never when it is stopped).
    virtual void animate(const QRect& frame, Curve curve, std::function<void()> done) = 0;
    virtual void stopAnimation() = 0;
    virtual void close() = 0;
};

class HistoryPanelController final : public QObject {
    Q_OBJECT

public:
    using SurfaceFactory = std::function<std::unique_ptr<HistoryPanelSurface>()>;

    // `host` must outlive the controller. The observers are registered at once.
    HistoryPanelController(HistoryPanelHost& host, SurfaceFactory makeSurface, QObject* parent = nullptr);
    ~HistoryPanelController() override;

    bool isOpen() const { return isOpen_; }
    bool wasOpenBeforeMinimize() const { return wasOpenBeforeMinimize_; }
    bool isObserving() const { return observing_; }
    HistoryPanelSurface* surface() const { return surface_.get(); }

    // The History button: closes an open panel, else opens it with these actions.
    void toggle(const HistoryActions& actions);
    void show(const HistoryActions& actions, bool animated = true);
    void hide(bool animated = true);
    // Registers again after closeAndRelease (the main window shown again); does nothing while registered.
    void registerObservers();
    // Unregisters, detaches and closes the panel; the next opening creates a new one.
    void closeAndRelease();

    // What the main window reports while observed (ignored otherwise).
    void mainWindowMovedOrResized();
    void mainWindowWillMinimize();
    void mainWindowDidRestore();
    void mainWindowWillClose();

private:
    void redock();
    void shiftHostAboveScreenBottomIfNeeded();
    void relayIngestFinished();

    HistoryPanelHost& host_;
    SurfaceFactory makeSurface_;
    std::unique_ptr<HistoryPanelSurface> surface_;
    bool isOpen_ = false;
    bool wasOpenBeforeMinimize_ = false;
    bool observing_ = false;
    QSize dockedFrameSize_;  // the main window's frame size the panel was last placed for
    QMetaObject::Connection ingestRelay_;
};

}  // namespace quivane::app
