/*
 * Builds each stream's envelopes and passes them through a context's queue: producers write the
 * payload first and push holds the lock only to append, while next waits on a condition variable
 * until an envelope arrives or a monotonic deadline passes. A session's engine events go through
 * SessionEventEmitter, which throttles progress with a ProgressEventGate and flushes held progress
 * before any other event so queue order follows the engine's.
 */
#include "bridge/src/events.hpp"

#include "core/base/file_issues.hpp"
#include "core/base/text.hpp"
#include "core/platform/clock.hpp"

namespace quivane::bridge {

EventEnvelope session_envelope(const SessionEventDto& event) { return {"session", payload_json(event)}; }

EventEnvelope device_envelope(const DeviceEventDto& event) { return {"device", payload_json(event)}; }

EventEnvelope bridge_no_event_envelope() { return {"bridge", R"({"type":"noEvent"})"}; }

EventEnvelope catalog_set_aside_envelope(const CatalogSetAside& notice) {
    SortedObject o;
    o.add_string("type", "catalogSetAside")
        .add_string("catalogPath", lossy_utf8(notice.catalog.native()))
        .add_string("backupPath", lossy_utf8(notice.backup.native()));
    return {"bridge", o.text()};
}

std::string envelope_json(const EventEnvelope& envelope) {
    JsonWriter w;
    w.begin_object();
    w.key("stream").string(envelope.stream);
    // The payload is inserted as written text, not re-escaped, so it must already be one JSON
    // value.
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
    // Notifying after the guard is released lets the woken taker take the lock at once instead of
    // blocking on the pusher.
    pushed_.notify_one();
}

std::optional<EventEnvelope> EventQueue::next(std::chrono::milliseconds timeout) {
    PoisonMutex::Guard guard(mutex_);
    if (guard.poisoned()) return std::nullopt;
    // The deadline is fixed once, so a wakeup that finds the queue empty again waits only the
    // rest: with 100 ms and an empty wakeup at 40 ms, the next wait lasts about 60 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (queue_.empty()) {
        // An envelope that arrived just as the deadline passed is still returned, since a timeout
        // only ends the wait when the queue is still empty.
        if (pushed_.wait_until(guard.lock(), deadline) == std::cv_status::timeout && queue_.empty()) {
            return std::nullopt;
        }
        // The wait reacquired the lock, so poisoning is checked again before the queue is touched.
        if (guard.poisoned()) return std::nullopt;
    }
    EventEnvelope front = std::move(queue_.front());
    queue_.pop_front();
    return front;
}

SessionProgressDto progress_dto(std::string_view session_id, std::string_view slot_id,
                                const ProgressSnapshot& snapshot) {
    SessionProgressDto dto;
    dto.session_id = std::string(session_id);
    dto.slot_id = std::string(slot_id);
    dto.state = std::string(session_state_word(static_cast<unsigned>(snapshot.state)));
    dto.files_total = snapshot.files_total;
    dto.files_done = snapshot.files_done;
    dto.bytes_total = snapshot.bytes_total;
    dto.bytes_done = snapshot.bytes_done;
    if (snapshot.current_file) dto.current_file = escaped_name_text(snapshot.current_file->native());
    dto.throughput_mbps = snapshot.throughput_mib_per_sec;
    dto.eta_seconds = snapshot.eta_seconds;
    dto.files_to_check = snapshot.files_to_check;
    dto.files_checked = snapshot.files_checked;
    return dto;
}

std::optional<SessionProgressDto> ProgressEventGate::push(SessionProgressDto progress, Instant now) {
    // Example: emitted at 0 ms, pushes at 20 and 30 ms are held (the 30 ms one replaces the 20 ms
    // one), and a push at 40 ms passes. An earlier instant gives a negative gap, below the
    // interval, so it is held.
    if (last_emitted_ && now - *last_emitted_ < kInterval) {
        held_ = std::move(progress);
        return std::nullopt;
    }
    last_emitted_ = now;
    // Anything held is older than the progress passing now, so it is dropped rather than queued
    // after it.
    held_.reset();
    return progress;
}

std::optional<SessionProgressDto> ProgressEventGate::take_held(Instant now) {
    if (!held_) return std::nullopt;
    std::optional<SessionProgressDto> out = std::move(held_);
    held_.reset();
    // Restarting the window here means a push within 33 ms of a flush is held again.
    last_emitted_ = now;
    return out;
}

SessionEventEmitter::SessionEventEmitter(EventQueue& queue, std::string session_id, std::string slot_id)
    : queue_(queue), session_id_(std::move(session_id)), slot_id_(std::move(slot_id)) {}

void SessionEventEmitter::push(SessionEventDto event) { queue_.push(session_envelope(event)); }

void SessionEventEmitter::flush() {
    auto held = gate_.take_held(platform::Facility<platform::Clock>::get().monotonic_now());
    if (held) push({SessionEventDto::Progress{std::move(*held)}});
}

void SessionEventEmitter::emit(const EngineEvent& event) {
    auto& clock = platform::Facility<platform::Clock>::get();
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, event::Progress>) {
                auto passed = gate_.push(progress_dto(session_id_, slot_id_, e.progress), clock.monotonic_now());
                if (passed) push({SessionEventDto::Progress{std::move(*passed)}});
            } else if constexpr (std::is_same_v<T, event::StateChanged>) {
                // Flushing first queues the held progress ahead of the state change, so the taker
                // sees them in engine order.
                flush();
                SessionProgressDto progress = progress_dto(session_id_, slot_id_, e.progress);
                // A state change is never held back and starts a new throttle window.
                gate_.mark_emitted(clock.monotonic_now());
                push({SessionEventDto::StateChanged{std::move(progress)}});
            } else if constexpr (std::is_same_v<T, event::SourceSafeToRemove>) {
                flush();
                push({SessionEventDto::SourceSafeToRemove{session_id_, slot_id_, e.files, e.bytes, e.skipped}});
            } else if constexpr (std::is_same_v<T, event::CardFiled>) {
                flush();
                push({SessionEventDto::CardFiled{session_id_, slot_id_, e.cam_id, e.cam_name, e.card_id,
                                                 e.card_subfolder}});
            } else {
                // Every other event kind is treated as an issue; a Warning becomes a warning
                // envelope and any remaining kind a failure.
                flush();
                SessionEventDto::Issue issue{session_id_, slot_id_, std::string(reason_name(e.reason)),
                                             escaped_name_text(e.path.native()), e.message};
                if (e.drive) issue.drive = std::string(run_drive_name(*e.drive));
                if (e.room) {
                    issue.needed_bytes = e.room->needed;
                    issue.free_bytes = e.room->free;
                    issue.kept_free_percent = e.room->kept_free_percent;
                }
                if constexpr (std::is_same_v<T, event::Warning>) {
                    push({SessionEventDto::Warning{std::move(issue)}});
                } else {
                    push({SessionEventDto::Failure{std::move(issue)}});
                }
            }
        },
        event);
}

EventSink SessionEventEmitter::sink() {
    return [this](const EngineEvent& event) { emit(event); };
}

}  // namespace quivane::bridge
