/*
 * Tests SystemClock and the test FakeClock through the same callAfter interface. A scheduled
 * callback runs once, after its delay, never from inside callAfter, and not at all if cancelled or
 * if its context object is destroyed first. SystemClock runs on Qt's event loop, so its test waits
 * with QTRY. FakeClock runs due calls only inside advance, in due order, including calls that a
 * running callback schedules within that advance.
 */
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/platform/clock.hpp"
#include "tests/app/support/fake_clock.hpp"

namespace quivane::app::platform {
namespace {

using namespace std::chrono_literals;

TEST(SystemClock, CallsBackOnceAfterTheDelayUnlessCancelledOrItsContextIsGone) {
    SystemClock clock;
    QObject context;
    QStringList calls;
    const auto start = clock.now();
    ScheduledCall later = clock.callAfter(30ms, &context, [&] { calls.append("later"); });
    ScheduledCall now = clock.callAfter(0ms, &context, [&] { calls.append("now"); });
    ScheduledCall cancelled = clock.callAfter(10ms, &context, [&] { calls.append("cancelled"); });
    auto* doomed = new QObject;
    // The returned ScheduledCall is discarded; only deleting "doomed" stops this call.
    clock.callAfter(10ms, doomed, [&] { calls.append("doomed"); });
    EXPECT_TRUE(calls.isEmpty());  // never from inside callAfter, even with no delay
    cancelled.cancel();
    delete doomed;
    EXPECT_TRUE(later.isPending());
    EXPECT_FALSE(cancelled.isPending());

    // Spins the event loop for up to 5000 ms until the two surviving calls ran; "now" comes first
    // by its delay, not by the order of scheduling.
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 2, 5000);
    EXPECT_EQ(calls, (QStringList{"now", "later"}));
    EXPECT_GE(clock.now() - start, 30ms);
    EXPECT_FALSE(later.isPending());
    // A default-constructed ScheduledCall is never pending.
    EXPECT_FALSE(ScheduledCall().isPending());
    EXPECT_EQ(clock.wallClockNow().timeSpec(), Qt::UTC);
}

TEST(FakeClock, RunsCallsInDueOrderOnlyAsTimeIsAdvanced) {
    quivane::app::test::FakeClock clock;
    QObject context;
    QStringList calls;
    const auto start = clock.now();
    clock.callAfter(1000ms, &context, [&] {
        calls.append("poll at " + QString::number((clock.now() - start) / 1ms));
        // A call made by a callback runs in the same advance when it falls due within it.
        clock.callAfter(1000ms, &context,
                        [&] { calls.append("next poll at " + QString::number((clock.now() - start) / 1ms)); });
    });
    clock.callAfter(40ms, &context, [&] { calls.append("flush A"); });
    clock.callAfter(40ms, &context, [&] { calls.append("flush B"); });
    ScheduledCall cancelled = clock.callAfter(500ms, &context, [&] { calls.append("cancelled"); });
    cancelled.cancel();
    {
        QObject gone;
        clock.callAfter(10ms, &gone, [&] { calls.append("context gone"); });
    }
    // Three calls are pending: the 1000 ms one and the two at 40 ms; the cancelled call and the
    // one whose context is gone are not counted.
    EXPECT_EQ(clock.pendingCalls(), 3);

    clock.advance(39ms);
    EXPECT_TRUE(calls.isEmpty());
    clock.advance(1ms);
    // At 40 ms both equal-delay calls run, in the order they were scheduled.
    EXPECT_EQ(calls, (QStringList{"flush A", "flush B"}));
    clock.advance(2000ms);
    // The call due at 1000 schedules one for 2000, which falls before this advance ends at 2040,
    // so both run now.
    EXPECT_EQ(calls, (QStringList{"flush A", "flush B", "poll at 1000", "next poll at 2000"}));
    EXPECT_EQ(clock.now() - start, 2040ms);
    EXPECT_EQ(clock.pendingCalls(), 0);

    const QDateTime wall(QDate(2026, 3, 4), QTime(23, 59, 59), Qt::UTC);
    clock.setWallClock(wall);
    // The wall clock moves with advance: 1500 ms after it is set.
    clock.advance(1500ms);
    EXPECT_EQ(clock.wallClockNow(), wall.addMSecs(1500));
}

}  // namespace
}  // namespace quivane::app::platform
