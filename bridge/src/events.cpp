#include "bridge/src/events.hpp"

namespace quivane::bridge {

EventEnvelope session_envelope(const SessionEventDto& event) { return {"session", payload_json(event)}; }

EventEnvelope device_envelope(const DeviceEventDto& event) { return {"device", payload_json(event)}; }

EventEnvelope bridge_no_event_envelope() { return {"bridge", R"({"type":"noEvent"})"}; }

std::string envelope_json(const EventEnvelope& envelope) {
    JsonWriter w;
    w.begin_object();
    w.key("stream").string(envelope.stream);
    w.key("payload").raw(envelope.payload_json);
    w.end_object();
    return w.take();
}

void EventQueue::push(EventEnvelope envelope) {
    {
        PoisonMutex::Guard guard(mutex_);
        if (guard.poisoned()) return;
        queue_.push_back(std::move(envelope));
    }
    pushed_.notify_one();
}

std::optional<EventEnvelope> EventQueue::next(std::chrono::milliseconds timeout) {
    PoisonMutex::Guard guard(mutex_);
    if (guard.poisoned()) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (queue_.empty()) {
        if (pushed_.wait_until(guard.lock(), deadline) == std::cv_status::timeout && queue_.empty()) {
            return std::nullopt;
        }
        if (guard.poisoned()) return std::nullopt;
    }
    EventEnvelope front = std::move(queue_.front());
    queue_.pop_front();
    return front;
}

}  // namespace quivane::bridge
