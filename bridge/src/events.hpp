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
#include "core/catalog/migrations.hpp"
#include "core/ingest/session.hpp"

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
// {"type":"catalogSetAside","catalogPath":...,"backupPath":...} on the "bridge" stream: the context's catalog had an
// old shape that could not be migrated; it was copied to "backupPath" and started anew.
EventEnvelope catalog_set_aside_envelope(const CatalogSetAside& notice);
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

// The progress record of an engine snapshot: state and reason numbers as words, the current file as path text.
SessionProgressDto progress_dto(std::string_view session_id, std::string_view slot_id,
                                const ProgressSnapshot& snapshot);

// Lets at most one progress through per 33 ms, holding back the latest of a burst. Instants are monotonic.
class ProgressEventGate {
public:
    using Instant = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::nanoseconds kInterval{33'000'000};

    // The progress to queue now, or none when it is held (replacing any progress held before). An instant
    // earlier than the last emission counts as no time passed.
    std::optional<SessionProgressDto> push(SessionProgressDto progress, Instant now);
    // Takes the held progress out and, when there was one, records `now` as the last emission.
    std::optional<SessionProgressDto> take_held(Instant now);
    // Records an emission that did not pass through push (a state change); keeps any held progress.
    void mark_emitted(Instant now) { last_emitted_ = now; }
    void discard_held() { held_.reset(); }

private:
    std::optional<SessionProgressDto> held_;
    std::optional<Instant> last_emitted_;
};

// Turns one session's engine events into "session" envelopes on the context's queue. Used only by its session's
// thread (the engine calls it synchronously there), so it takes no lock of its own. The clock is the platform's
// monotonic clock.
class SessionEventEmitter {
public:
    SessionEventEmitter(EventQueue& queue, std::string session_id, std::string slot_id);

    void emit(const EngineEvent& event);
    // Queues the held progress, if any.
    void flush();
    // Forgets the held progress: after an engine error it is never queued.
    void discard_held() { gate_.discard_held(); }
    // The engine's event sink; it refers to this emitter, which must outlive the engine call.
    EventSink sink();

    const std::string& session_id() const { return session_id_; }
    const std::string& slot_id() const { return slot_id_; }

private:
    void push(SessionEventDto event);

    EventQueue& queue_;
    std::string session_id_;
    std::string slot_id_;
    ProgressEventGate gate_;
};

}  // namespace quivane::bridge
