// Time as the models read it, and the one way they wait: a monotonic "now" for durations (throughput, time
// remaining), the wall clock for dates, and a single-shot delayed call (progress flushes, polling pauses).
//
// Linux: SystemClock (std::chrono::steady_clock, QDateTime, QTimer). Test double: FakeClock
// (tests/app/support/fake_clock.hpp), whose time moves only when the test advances it.
#pragma once

#include <QDateTime>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

namespace quivane::app::platform {

// The handle of one delayed call. Copies share the call; a default-constructed handle refers to none.
class ScheduledCall {
public:
    ScheduledCall() = default;
    // Makes sure the call never runs (no effect once it ran). Main thread, like the call itself.
    void cancel() {
        if (state_) state_->cancelled = true;
    }
    // True until the call has run or was cancelled.
    bool isPending() const { return state_ && !state_->cancelled && !state_->ran; }

    struct State {
        bool cancelled = false;
        bool ran = false;
    };
    explicit ScheduledCall(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Runs `callback` unless cancelled; for Clock implementations.
    static void fire(const std::shared_ptr<State>& state, const std::function<void()>& callback) {
        if (state->cancelled || state->ran) return;
        state->ran = true;
        callback();
    }

private:
    std::shared_ptr<State> state_;
};

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time: only differences mean anything.
    virtual std::chrono::steady_clock::time_point now() const = 0;

    // The wall clock, in UTC.
    virtual QDateTime wallClockNow() const = 0;

    // Calls `callback` once, on `context`'s thread, when `delay` has passed, unless the handle is cancelled or
    // `context` is destroyed first. Never calls back from inside callAfter, even for a zero or negative delay.
    virtual ScheduledCall callAfter(std::chrono::milliseconds delay, QObject* context,
                                    std::function<void()> callback) = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override;
    QDateTime wallClockNow() const override;
    ScheduledCall callAfter(std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) override;
};

}  // namespace quivane::app::platform
