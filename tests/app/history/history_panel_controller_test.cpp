// The history panel's placement and its controller's states, over a main window and a panel that only record
// what they are told.
#include "app/history/history_panel_controller.hpp"
#include "app/base/app_notifications.hpp"

#include <QCoreApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

// Checks the panel's frame arithmetic and the HistoryPanelController that opens, closes and places
// the history panel under the main window. FakeHost stands in for the main window, whose frame the
// controller may move to lift it; FakeSurface writes every call into a PanelLog and holds each
// slide's completion until FakeSurface::finish plays it, so a test can act in the middle of a
// slide. The fixture's factory counts the surfaces the controller builds. Reload relays go through
// AppNotifications and are counted with a QSignalSpy.
TEST(HistoryPanelGeometry, DockedUnderTheMainWindowAndLiftedAboveTheScreenBottom) {
    const QRect main(100, 200, 1000, 64);
    // For x 100, y 200, width 1000, height 64: inset 14 on each side gives x 114 and width 1000 -
    // 28 = 972, the top is the window's bottom 200 + 64 = 264, and the open height is 300; closed
    // it is the same strip 1 high.
    EXPECT_EQ(historyPanelOpenFrame(main), QRect(114, 264, 972, 300));
    EXPECT_EQ(historyPanelClosedFrame(main), QRect(114, 264, 972, 1));
    // Widths of 28 and under leave nothing after the two 14 insets, and the width is held at 1;
    // width 30 gives 2.
    for (int width : {29, 28, 1}) {
        EXPECT_EQ(historyPanelOpenFrame(QRect(0, 0, width, 64)).width(), 1) << width;
    }
    EXPECT_EQ(historyPanelOpenFrame(QRect(0, 0, 30, 64)).width(), 2);
    const QRect screen(0, 0, 1920, 1080);
    // The main window's bottom edge 100 above the usable bottom: up by 200 + 12.
    EXPECT_EQ(historyPanelLift(QRect(0, 1080 - 100 - 64, 1000, 64), screen), 212);
    // The panel would end at 164 + 300 = 464, far above 1080: no lift.
    EXPECT_EQ(historyPanelLift(QRect(0, 100, 1000, 64), screen), 0);
    // The panel would end at 716 + 64 + 300 = 1080, exactly the usable bottom, and is not lifted;
    // the 12 margin is added only when a lift is needed.
    EXPECT_EQ(historyPanelLift(QRect(0, 1080 - 300 - 64, 1000, 64), screen), 0);  // exactly fits
}

// The main window as plain fields the tests change; moveFrameTo moves rect, so a lift shows up in
// rect.
struct FakeHost final : HistoryPanelHost {
    bool exists() const override { return alive; }
    QRect frame() const override { return rect; }
    std::optional<QRect> availableArea() const override { return area; }
    void moveFrameTo(const QPoint& topLeft) override { rect.moveTopLeft(topLeft); }
    bool alive = true;
    QRect rect{100, 100, 1000, 64};
    // Reset to nullopt for a window with no screen area.
    std::optional<QRect> area = QRect(0, 0, 1920, 1080);
};

// Kept outside the surface so its counts last when the controller drops and rebuilds its surface.
struct PanelLog {
    int made = 0;
    int contents = 0;
    int attaches = 0;
    int closes = 0;
    QRect frame;
    bool shown = false;
    bool attached = false;
    std::optional<QRect> animatingTo;
    // The running slide's completion, held until finish() plays it or stopAnimation drops it.
    std::function<void()> pendingDone;
};

struct FakeSurface final : HistoryPanelSurface {
    // made counts surfaces built, one per factory call.
    explicit FakeSurface(PanelLog& log) : log(log) { ++log.made; }
    void installContent(const HistoryActions&) override { ++log.contents; }
    void setFrame(const QRect& frame) override { log.frame = frame; }
    void setShown(bool shown) override { log.shown = shown; }
    bool isAttached() const override { return log.attached; }
    void attach() override {
        ++log.attaches;
        log.attached = true;
    }
    void detach() override { log.attached = false; }
    // Records only the target; the frame stays where it is until finish().
    void animate(const QRect& frame, Curve, std::function<void()> done) override {
        log.animatingTo = frame;
        log.pendingDone = std::move(done);
    }
    // Drops the held completion; a copy the test took beforehand can still be called, as one test
    // does.
    void stopAnimation() override {
        log.animatingTo.reset();
        log.pendingDone = nullptr;
    }
    void close() override { ++log.closes; }
    // The running slide reaches its end.
    static void finish(PanelLog& log) {
        ASSERT_TRUE(log.animatingTo);
        log.frame = *log.animatingTo;
        log.animatingTo.reset();
        // The completion is taken out before it is called, so one that starts a new slide does not
        // have that slide's completion cleared.
        if (auto done = std::exchange(log.pendingDone, nullptr)) done();
    }
    PanelLog& log;
};

struct ControllerFixture {
    FakeHost host;
    PanelLog log;
    // The factory captures this, so the fixture must stay where it was built; host and log come
    // first and are built before the controller that uses them.
    HistoryPanelController controller{host, [this] { return std::make_unique<FakeSurface>(log); }};
};

TEST(HistoryPanelController, OpensFromTheClosedStripAndClosesBackToItHidden) {
    ControllerFixture f;
    EXPECT_FALSE(f.controller.isOpen());
    EXPECT_EQ(f.log.made, 0);
    // The first toggle builds and attaches the surface, shows it at the closed strip and slides it
    // to the open frame.
    f.controller.toggle({});
    EXPECT_TRUE(f.controller.isOpen());
    EXPECT_EQ(f.log.made, 1);
    EXPECT_EQ(f.log.attaches, 1);
    EXPECT_TRUE(f.log.shown);
    EXPECT_EQ(f.log.frame, historyPanelClosedFrame(f.host.rect));
    EXPECT_EQ(f.log.animatingTo, historyPanelOpenFrame(f.host.rect));
    FakeSurface::finish(f.log);

    // Closing slides back but keeps the panel shown until the slide's completion runs.
    f.controller.toggle({});
    EXPECT_FALSE(f.controller.isOpen());
    EXPECT_TRUE(f.log.shown);  // hidden when the slide ends
    FakeSurface::finish(f.log);
    EXPECT_FALSE(f.log.shown);
    EXPECT_EQ(f.log.frame, historyPanelClosedFrame(f.host.rect));

    // Every opening installs a fresh list; the panel is attached once.
    f.controller.toggle({});
    // Reopening builds no new surface but installs the content a second time.
    EXPECT_EQ(f.log.made, 1);
    EXPECT_EQ(f.log.contents, 2);
    EXPECT_EQ(f.log.attaches, 1);
}

TEST(HistoryPanelController, OpeningAgainDuringTheCloseSlideStaysOpenAndVisible) {
    ControllerFixture f;
    f.controller.toggle({});
    FakeSurface::finish(f.log);
    f.controller.toggle({});  // close: slide running
    // Keeps the close slide's completion so it can be called late.
    std::function<void()> lateClose = f.log.pendingDone;
    f.controller.toggle({});  // open again before it ends
    EXPECT_TRUE(f.controller.isOpen());
    EXPECT_EQ(f.log.animatingTo, historyPanelOpenFrame(f.host.rect));  // the close slide was stopped
    // Even if the close slide's end still arrived, the reopened panel stays shown.
    ASSERT_TRUE(lateClose);
    // Calling the stopped slide's completion must not hide the reopened panel.
    lateClose();
    EXPECT_TRUE(f.log.shown);
    FakeSurface::finish(f.log);
    EXPECT_TRUE(f.log.shown);
    // So the next click closes it, rather than "closing" an invisible panel.
    f.controller.toggle({});
    EXPECT_FALSE(f.controller.isOpen());
}

TEST(HistoryPanelController, LiftsTheMainWindowOnlyWhenThePanelWouldNotFit) {
    ControllerFixture f;
    // Window bottom at 980: the panel would end at 1280, 200 past the usable bottom, so it is
    // lifted 200 + 12 = 212.
    f.host.rect = QRect(50, 1080 - 100 - 64, 1000, 64);
    f.controller.show({}, false);
    EXPECT_EQ(f.host.rect, QRect(50, 1080 - 100 - 64 - 212, 1000, 64));
    EXPECT_EQ(f.log.frame, historyPanelOpenFrame(f.host.rect));
    EXPECT_EQ(f.log.frame.bottom() + 1, 1080 - 12);
    f.controller.hide(false);
    // After the lift the panel fits, so showing again moves nothing.
    f.controller.show({}, false);
    EXPECT_EQ(f.host.rect.y(), 1080 - 100 - 64 - 212);  // fits now: unmoved
    f.host.area.reset();                                // no screen: nothing lifted
    // Without a screen area the window at y 2000 is left where it is.
    f.host.rect.moveTop(2000);
    f.controller.show({}, false);
    EXPECT_EQ(f.host.rect.y(), 2000);
}

TEST(HistoryPanelController, AMainWindowGrowingUnderTheOpenPanelIsLiftedAgain) {
    ControllerFixture f;
    f.host.rect = QRect(50, 600, 1000, 64);  // the panel ends at 964: it fits
    f.controller.show({}, false);
    ASSERT_EQ(f.host.rect.y(), 600);
    // A row added (a verification): 200 taller, the panel would end at 1164, below the usable bottom.
    f.host.rect.setHeight(264);
    f.controller.mainWindowMovedOrResized();
    // Overshoot 600 + 264 + 300 - 1080 = 84, plus the 12 margin: the window goes up 96 to y 504.
    EXPECT_EQ(f.host.rect, QRect(50, 600 - (600 + 264 + 300 - 1080) - 12, 1000, 264));
    EXPECT_EQ(f.log.frame, historyPanelOpenFrame(f.host.rect));
    EXPECT_EQ(f.log.frame.bottom() + 1, 1080 - 12);

    // The user's own move is followed, not undone.
    f.host.rect.moveTop(800);
    f.controller.mainWindowMovedOrResized();
    EXPECT_EQ(f.host.rect.y(), 800);
    EXPECT_EQ(f.log.frame, historyPanelOpenFrame(f.host.rect));

    // Closed, a growing window stays where it is.
    f.controller.hide(false);
    // With the panel closed, a window whose open panel would end at 1300 stays put.
    f.host.rect = QRect(50, 700, 1000, 300);
    f.controller.mainWindowMovedOrResized();
    EXPECT_EQ(f.host.rect.y(), 700);
}

TEST(HistoryPanelController, FollowsMovesResizesMinimiseAndRestore) {
    ControllerFixture f;
    f.controller.show({}, false);
    f.host.rect = QRect(300, 400, 1200, 64);
    f.controller.mainWindowMovedOrResized();
    // The open frame follows: x 300 + 14, y 400 + 64, width 1200 - 28.
    EXPECT_EQ(f.log.frame, QRect(314, 464, 1172, 300));

    // Minimising hides the open panel; restoring shows it again at once and keeps its content.
    f.controller.mainWindowWillMinimize();
    EXPECT_FALSE(f.controller.isOpen());
    EXPECT_FALSE(f.log.shown);
    f.controller.mainWindowDidRestore();
    EXPECT_TRUE(f.controller.isOpen());
    EXPECT_TRUE(f.log.shown);
    EXPECT_FALSE(f.log.animatingTo);  // at once, no slide
    EXPECT_EQ(f.log.contents, 1);     // and no new list

    f.controller.hide(false);
    // A panel closed before minimising stays closed after restore, while its closed strip still
    // follows the window.
    f.controller.mainWindowWillMinimize();
    f.controller.mainWindowDidRestore();
    EXPECT_FALSE(f.controller.isOpen());
    EXPECT_FALSE(f.log.shown);
    f.host.rect.moveTo(10, 10);
    f.controller.mainWindowMovedOrResized();
    EXPECT_EQ(f.log.frame, historyPanelClosedFrame(f.host.rect));
}

TEST(HistoryPanelController, RelaysOneReloadPerFinishedRunOnlyWhileOpen) {
    ControllerFixture f;
    QSignalSpy reloads(&AppNotifications::instance(), &AppNotifications::historyRowsShouldReload);
    // Emits a run's end and runs the event loop once so a queued relay is delivered.
    const auto finishRun = [] {
        emit AppNotifications::instance().historyIngestDidFinish();
        QCoreApplication::processEvents();
    };
    finishRun();
    EXPECT_EQ(reloads.count(), 0);
    f.controller.show({}, false);
    finishRun();
    ASSERT_EQ(reloads.count(), 1);
    // The relayed reload carries the controller as its argument.
    EXPECT_EQ(reloads[0][0].value<QObject*>(), &f.controller);
    // Minimised, the panel is not open, so a finished run is not relayed.
    f.controller.mainWindowWillMinimize();
    finishRun();
    EXPECT_EQ(reloads.count(), 1);
    f.controller.mainWindowDidRestore();
    f.controller.hide(false);
    finishRun();
    EXPECT_EQ(reloads.count(), 1);
}

TEST(HistoryPanelController, ClosingTheMainWindowReleasesThePanelUntilShownAgain) {
    ControllerFixture f;
    QSignalSpy reloads(&AppNotifications::instance(), &AppNotifications::historyRowsShouldReload);
    f.controller.show({}, false);
    // Closing the main window closes and detaches the surface, drops it and stops following moves
    // and run ends.
    f.controller.mainWindowWillClose();
    EXPECT_EQ(f.log.closes, 1);
    EXPECT_FALSE(f.log.attached);
    EXPECT_EQ(f.controller.surface(), nullptr);
    EXPECT_FALSE(f.controller.isOpen());
    EXPECT_FALSE(f.controller.isObserving());
    f.controller.mainWindowMovedOrResized();  // no longer followed
    emit AppNotifications::instance().historyIngestDidFinish();
    QCoreApplication::processEvents();
    EXPECT_EQ(reloads.count(), 0);

    // registerObservers restores the observing; the next show builds a second surface and attaches
    // it.
    f.controller.registerObservers();
    f.controller.show({}, false);
    EXPECT_EQ(f.log.made, 2);
    EXPECT_TRUE(f.log.attached);

    // Without the main window, opening does nothing.
    f.controller.hide(false);
    // With the host gone, show leaves the panel closed.
    f.host.alive = false;
    f.controller.show({}, false);
    EXPECT_FALSE(f.controller.isOpen());
}

}  // namespace
}  // namespace quivane::app
