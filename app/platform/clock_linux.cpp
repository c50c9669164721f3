#include "app/platform/clock.hpp"

#include <QTimer>

namespace quivane::app::platform {

std::chrono::steady_clock::time_point SystemClock::now() const { return std::chrono::steady_clock::now(); }

QDateTime SystemClock::wallClockNow() const { return QDateTime::currentDateTimeUtc(); }

ScheduledCall SystemClock::callAfter(std::chrono::milliseconds delay, QObject* context,
                                     std::function<void()> callback) {
    auto state = std::make_shared<ScheduledCall::State>();
    // QTimer drops the call when `context` is destroyed first, and a zero delay waits for the next event-loop turn.
    QTimer::singleShot(std::max(delay, std::chrono::milliseconds(0)), Qt::PreciseTimer, context,
                       [state, callback = std::move(callback)] { ScheduledCall::fire(state, callback); });
    return ScheduledCall(state);
}

}  // namespace quivane::app::platform
