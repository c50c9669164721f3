#include "app/card_session/event_drain.hpp"

#include <QMetaObject>
#include <algorithm>
#include <variant>

#include "app/base/thread_handoff.hpp"

namespace quivane::app {

EventDrain::EventDrain(std::shared_ptr<BridgeOperations> bridge, QObject* receiver, Apply apply, Fail fail)
    : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread(&EventDrain::run, this, std::move(bridge), receiver, std::move(apply), std::move(fail));
}

EventDrain::~EventDrain() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
    }
    shared_->handedOver.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::chrono::milliseconds EventDrain::retryDelay(int failuresInARow, const BridgeClientError& error) {
    if (failuresInARow <= 1 && error.kind() == BridgeClientError::Kind::invalidPayload) {
        return std::chrono::milliseconds(0);
    }
    const int doublings = std::clamp(failuresInARow - 1, 0, 5);
    return std::min(std::chrono::milliseconds(250) * (1 << doublings), std::chrono::milliseconds(5000));
}

void EventDrain::run(std::shared_ptr<BridgeOperations> bridge, QObject* receiver, Apply apply, Fail fail) {
    const std::shared_ptr<Shared> shared = shared_;
    const auto isStopped = [&] {
        std::lock_guard lock(shared->mutex);
        return shared->stopped;
    };
    int failuresInARow = 0;
    while (!isStopped()) {
        BridgeResult<EventEnvelope> next = bridge->nextEvent(pullWait);
        if (next && std::holds_alternative<event::NoEvent>(next->payload)) {
            failuresInARow = 0;
            continue;
        }
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopped) return;
            shared->applied = false;
        }
        std::chrono::milliseconds pause{0};
        if (next) {
            failuresInARow = 0;
        } else {
            pause = retryDelay(++failuresInARow, next.error());
        }
        // The receiver outlives this thread (its owner stops the drain first), and a queued call whose receiver
        // is gone is dropped by Qt, so the handler never runs without it.
        handOverToThread(
            receiver,
            [shared, next = std::move(next), apply, fail] {
                {
                    std::lock_guard lock(shared->mutex);
                    if (shared->stopped) return;
                }
                if (next) {
                    apply(*next);
                } else {
                    fail(next.error());
                }
                {
                    std::lock_guard lock(shared->mutex);
                    shared->applied = true;
                }
                shared->handedOver.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock lock(shared->mutex);
        shared->handedOver.wait(lock, [&] { return shared->applied || shared->stopped; });
        if (shared->stopped) return;
        if (pause.count() > 0 && shared->handedOver.wait_for(lock, pause, [&] { return shared->stopped; })) return;
    }
}

}  // namespace quivane::app
