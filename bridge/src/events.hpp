// The event queue of a context: sessions and the device watch push envelopes, qv_event_next_json takes them out
// in push order, waiting up to a timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <string>

#include "bridge/src/dto/payloads.hpp"
#include "bridge/src/locks.hpp"

namespace quivane::bridge {

// One queued event; the payload is already written (keys sorted), so the queue lock is never held while an
// event is built.
struct EventEnvelope {
    std::string stream;        // "session", "device" or "bridge"
    std::string payload_json;  // one JSON value
};

EventEnvelope session_envelope(const SessionEventDto& event);
EventEnvelope device_envelope(const DeviceEventDto& event);
// The reply of qv_event_next_json when nothing arrived in time; never queued.
EventEnvelope bridge_no_event_envelope();
// {"stream":...,"payload":...}, "stream" first.
std::string envelope_json(const EventEnvelope& envelope);

class EventQueue {
public:
    // Appends the envelope and wakes one waiting taker. With a poisoned lock the envelope is dropped.
    void push(EventEnvelope envelope);
    // The oldest envelope, waiting up to `timeout` (measured on the monotonic clock) for one to arrive; none on
    // timeout or with a poisoned lock. A timeout of 0 does not wait.
    std::optional<EventEnvelope> next(std::chrono::milliseconds timeout);

private:
    PoisonMutex mutex_;
    std::condition_variable pushed_;
    std::deque<EventEnvelope> queue_;  // oldest first, unbounded
};

}  // namespace quivane::bridge
