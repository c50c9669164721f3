// A clock that stands still until the test advances it. Delayed calls run inside advance(), in the order they fall
// due (calls due at the same moment in the order they were made), each with now() set to its due time; a call made
// by a callback runs in the same advance() when it falls due within it.
#pragma once

#include <QPointer>
#include <algorithm>
#include <vector>

#include "app/platform/clock.hpp"

namespace quivane::app::test {

class FakeClock final : public platform::Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return now_; }
    QDateTime wallClockNow() const override { return wall_.addMSecs(elapsedMs()); }

    platform::ScheduledCall callAfter(std::chrono::milliseconds delay, QObject* context,
                                      std::function<void()> callback) override {
        auto state = std::make_shared<platform::ScheduledCall::State>();
        calls_.push_back(Pending{now_ + std::max(delay, std::chrono::milliseconds(0)), nextSequence_++,
                                 QPointer<QObject>(context), context != nullptr, state, std::move(callback)});
        return platform::ScheduledCall(state);
    }

    // Moves time forward by `step`, running every call that falls due on the way.
    void advance(std::chrono::milliseconds step) {
        const auto target = now_ + step;
        while (true) {
            auto due = std::min_element(calls_.begin(), calls_.end(), [](const Pending& a, const Pending& b) {
                return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
            });
            if (due == calls_.end() || due->due > target) break;
            Pending call = std::move(*due);
            calls_.erase(due);
            now_ = std::max(now_, call.due);
            if (call.hadContext && call.context.isNull()) continue;
            platform::ScheduledCall::fire(call.state, call.callback);
        }
        now_ = target;
    }

    // Delayed calls still waiting (not run, not cancelled, context alive).
    int pendingCalls() const {
        return static_cast<int>(std::count_if(calls_.begin(), calls_.end(), [](const Pending& p) {
            return !p.state->cancelled && !(p.hadContext && p.context.isNull());
        }));
    }

    // The wall clock at the current moment; it moves on with advance().
    void setWallClock(const QDateTime& utc) { wall_ = utc.addMSecs(-elapsedMs()); }

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        quint64 sequence;
        QPointer<QObject> context;
        bool hadContext;
        std::shared_ptr<platform::ScheduledCall::State> state;
        std::function<void()> callback;
    };

    qint64 elapsedMs() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count(); }

    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    std::chrono::steady_clock::time_point now_ = start_;
    QDateTime wall_ = QDateTime(QDate(2026, 1, 1), QTime(9, 0), Qt::UTC);
    std::vector<Pending> calls_;
    quint64 nextSequence_ = 0;
};

}  // namespace quivane::app::test
