#include "app/card_session/event_drain.hpp"

#include <QMetaObject>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "app/base/thread_handoff.hpp"

namespace quivane::app {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The session a session envelope belongs to; nothing for every other envelope.
std::optional<std::string> sessionOf(const EventEnvelope& envelope) {
    if (envelope.stream != "session") return std::nullopt;
    return std::visit(
        [](const auto& event) -> std::optional<std::string> {
            using Event = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Event, event::StateChanged> || std::is_same_v<Event, event::Progress>) {
                return event.progress.sessionId;
            } else if constexpr (std::is_same_v<Event, event::Warning> || std::is_same_v<Event, event::Failure>) {
                return event.issue.sessionId;
            } else if constexpr (std::is_same_v<Event, event::SourceSafeToRemove> ||
                                 std::is_same_v<Event, event::Finished> || std::is_same_v<Event, event::CardFiled>) {
                return event.event.sessionId;
            } else {
                return std::nullopt;
            }
        },
        envelope.payload);
}

bool isProgress(const EventEnvelope& envelope) {
    return envelope.stream == "session" && std::holds_alternative<event::Progress>(envelope.payload);
}

}  // namespace

EventDrain::EventDrain(std::shared_ptr<BridgeOperations> bridge, QObject* receiver, Apply apply, Fail fail,
                       Settle settle)
    : shared_(std::make_shared<Shared>()),
      handlers_(std::make_shared<const Handlers>(Handlers{std::move(apply), std::move(fail), std::move(settle)})) {
    thread_ = std::thread(&EventDrain::run, this, std::move(bridge), receiver);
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

void EventDrain::foldProgress(std::vector<Pulled>& batch) {
    // From the end: a session is "covered" while a later progress of it follows with nothing of it in between.
    std::set<std::string> covered;
    std::vector<bool> dropped(batch.size(), false);
    for (std::size_t i = batch.size(); i-- > 0;) {
        const Pulled& item = batch[i];
        const std::optional<std::string> session = item ? sessionOf(*item) : std::nullopt;
        if (!session) {
            // A device event flushes every row's progress, and a failed pull or an envelope of no session is
            // not looked into: nothing is folded across them.
            covered.clear();
        } else if (isProgress(*item)) {
            if (!covered.insert(*session).second) dropped[i] = true;
        } else {
            covered.erase(*session);
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!dropped[i]) {
            if (kept != i) batch[kept] = std::move(batch[i]);
            ++kept;
        }
    }
    batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(kept), batch.end());
}

std::vector<EventDrain::Pulled> EventDrain::takeBatch(BridgeOperations& bridge, int& failuresInARow,
                                                      std::chrono::milliseconds& pause) {
    std::vector<Pulled> batch;
    pause = std::chrono::milliseconds(0);
    std::chrono::milliseconds wait = pullWait;
    while (batch.size() < batchLimit) {
        Pulled next = bridge.nextEvent(wait);
        if (next && std::holds_alternative<event::NoEvent>(next->payload)) {
            failuresInARow = 0;
            // The first pull waited in vain: it is asked again (the caller looks at the stop first). A later one
            // found everything that was waiting taken.
            return batch;
        }
        // Everything already waiting is taken without waiting.
        wait = std::chrono::milliseconds(0);
        const bool failed = !next;
        if (failed) {
            pause = retryDelay(++failuresInARow, next.error());
        } else {
            failuresInARow = 0;
        }
        batch.push_back(std::move(next));
        if (failed) break;
    }
    return batch;
}

void EventDrain::run(std::shared_ptr<BridgeOperations> bridge, QObject* receiver) {
    const std::shared_ptr<Shared> shared = shared_;
    int failuresInARow = 0;
    std::optional<SteadyClock::time_point> lastHandOver;
    bool lastWasFull = false;
    while (true) {
        {
            // The display's rate: the next batch is taken a batch interval after the last hand-over began, unless
            // the last batch was full.
            std::unique_lock lock(shared->mutex);
            if (shared->stopped) return;
            if (lastHandOver && !lastWasFull &&
                shared->handedOver.wait_until(lock, *lastHandOver + batchInterval, [&] { return shared->stopped; })) {
                return;
            }
        }
        std::chrono::milliseconds pause{0};
        std::vector<Pulled> batch = takeBatch(*bridge, failuresInARow, pause);
        if (batch.empty()) continue;
        lastWasFull = batch.size() >= batchLimit;
        foldProgress(batch);
        lastHandOver = SteadyClock::now();
        if (!handOver(std::move(batch), receiver)) return;
        if (pause.count() > 0) {
            std::unique_lock lock(shared->mutex);
            if (shared->handedOver.wait_for(lock, pause, [&] { return shared->stopped; })) return;
        }
    }
}

bool EventDrain::handOver(std::vector<Pulled> batch, QObject* receiver) {
    const std::shared_ptr<Shared> shared = shared_;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stopped) return false;
        shared->applied = false;
    }
    auto pending = std::make_shared<Batch>();
    pending->items = std::move(batch);
    // The receiver outlives this thread (its owner stops the drain first), and a queued call whose receiver is gone
    // is dropped by Qt, so the handlers never run without it.
    handOverToThread(
        receiver,
        [shared, handlers = handlers_, pending, receiver] { applySlice(shared, handlers, pending, receiver); },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    shared->handedOver.wait(lock, [&] { return shared->applied || shared->stopped; });
    return !shared->stopped;
}

void EventDrain::applySlice(const std::shared_ptr<Shared>& shared, const std::shared_ptr<const Handlers>& handlers,
                            const std::shared_ptr<Batch>& batch, QObject* receiver) {
    {
        std::lock_guard lock(shared->mutex);
        if (shared->stopped) return;
    }
    const auto until = SteadyClock::now() + sliceBudget;
    while (batch->next < batch->items.size()) {
        const Pulled& item = batch->items[batch->next++];
        if (item) {
            handlers->apply(*item);
        } else {
            handlers->fail(item.error());
        }
        if (SteadyClock::now() >= until) break;
    }
    if (handlers->settle) handlers->settle();
    if (batch->next < batch->items.size()) {
        // The rest follows once the event loop had its turn (paints, input, timers).
        QMetaObject::invokeMethod(
            receiver, [shared, handlers, batch, receiver] { applySlice(shared, handlers, batch, receiver); },
            Qt::QueuedConnection);
        return;
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->applied = true;
    }
    shared->handedOver.notify_all();
}

}  // namespace quivane::app
