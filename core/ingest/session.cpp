/*
 * Implements the session runtime: the state names, the pause and cancel flags that the session
 * thread and its controller share through one mutex-guarded block, the progress counters that emit
 * events to a sink, and the keep-awake hold. Each SessionRuntime method changes one
 * ProgressSnapshot and recomputes throughput and ETA from the monotonic clock. It then lends that
 * snapshot to the sink by moving it into an event and back. cooperate() is where the session
 * thread meets SessionControl: it checks for a cancel, and on a pause it emits Paused, blocks on
 * the condition variable, then restores the earlier state. Failures and warnings name a drive only
 * when their reason concerns one.
 */
#include "core/ingest/session.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include "core/base/saturating.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/keep_awake.hpp"

namespace quivane {

namespace {

// Indexed by SessionState's numeric value, so the order here must match the enum from 0 to 10; an
// out-of-range value makes at() throw.
constexpr std::array<std::string_view, 11> kStateNames = {
    "idle",    "scanning",  "planning",
    "copying", "verifying", "finalizing",
    "paused",  "completed", "completed_with_warnings",
    "failed",  "cancelled",
};

// Returned when locking or waiting in cooperate throws; it carries the cancelled-by-user reason,
// so callers end the session the same way as for a cancel.
CopyError poisoned_control_error() {
    return CopyError{"session control lock poisoned", FileIssueReason::CancelledByUser};
}

// A float to an unsigned count the way a saturating cast does: NaN and negatives give 0, too large gives the max.
std::uint64_t saturating_to_u64(double value) {
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
    if (!(value > 0.0)) return 0;
    // This is 2^64 as a double; a value at or above it would overflow the cast, so it clamps to
    // the maximum.
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

// Sends the snapshot in an event of type `Event` and takes it back once the sink has seen it: the sink only reads
// the event, and a copy for each event would copy the current file's path several times for every file.
template <typename Event>
void send_snapshot(const EventSink& sink, ProgressSnapshot& snapshot) {
    // The snapshot is moved in, leaving snapshot_ empty until Back's destructor moves it back.
    // That destructor also runs if the sink throws, so the runtime never keeps a moved-from
    // snapshot.
    EngineEvent event{Event{std::move(snapshot)}};
    struct Back {
        EngineEvent& event;
        ProgressSnapshot& snapshot;
        ~Back() { snapshot = std::move(std::get<Event>(event).progress); }
    } back{event, snapshot};
    sink(event);
}

}  // namespace

std::string_view session_state_name(SessionState state) { return kStateNames.at(static_cast<std::size_t>(state)); }

// Status value n gives state 7 + n, so a status of 1 gives 8, CompletedWithWarnings; RunStatus's
// order must follow the end states from Completed on.
SessionState end_state_for(RunStatus status) {
    return static_cast<SessionState>(static_cast<std::uint8_t>(SessionState::Completed) +
                                     static_cast<std::uint8_t>(status));
}

// ---- SessionControl ----

SessionControl SessionControl::create() { return SessionControl(std::make_shared<Block>()); }

// The flag changes under the lock, and the notify comes after the lock is released, so a woken
// waiter finds the mutex free.
void SessionControl::set_paused(bool paused) {
    {
        std::lock_guard lock(block_->mutex);
        block_->paused = paused;
    }
    block_->changed.notify_all();
}

void SessionControl::set_cancelled(bool cancelled) {
    {
        std::lock_guard lock(block_->mutex);
        block_->cancelled = cancelled;
    }
    block_->changed.notify_all();
}

bool SessionControl::paused() const {
    std::lock_guard lock(block_->mutex);
    return block_->paused;
}

bool SessionControl::cancelled() const {
    std::lock_guard lock(block_->mutex);
    return block_->cancelled;
}

// Returns once the session is unpaused or cancelled, or when at_most passes. The predicate also
// covers spurious wakeups and a pause that was lifted before the wait began.
void SessionControl::wait_while_paused(std::chrono::milliseconds at_most) const {
    std::unique_lock lock(block_->mutex);
    block_->changed.wait_for(lock, at_most, [&] { return !block_->paused || block_->cancelled; });
}

CopyError cancelled_copy_error() { return CopyError{"session cancelled by user", FileIssueReason::CancelledByUser}; }

// ---- SessionRuntime ----

void compute_progress_figures(double elapsed_seconds, std::uint64_t bytes_done, std::uint64_t bytes_total,
                              std::optional<double>& throughput_mib_per_sec,
                              std::optional<std::uint64_t>& eta_seconds) {
    throughput_mib_per_sec.reset();
    eta_seconds.reset();
    // Gives no figures when no time has passed or no byte is done, which also keeps the division
    // below from dividing by zero.
    if (!(elapsed_seconds > 0.0) || bytes_done == 0) return;
    const double rate = static_cast<double>(bytes_done) / elapsed_seconds;
    throughput_mib_per_sec = rate / 1048576.0;
    // For example, 100 MiB done in 10 s is 10 MiB/s; with 250 MiB in total, the 150 MiB left give
    // ceil(15) = 15 s. At or past the total there is no ETA, so the subtraction never wraps.
    if (rate > 0.0 && bytes_done < bytes_total) {
        eta_seconds = saturating_to_u64(std::ceil(static_cast<double>(bytes_total - bytes_done) / rate));
    }
}

// The clock for throughput and ETA starts at construction; begin_pass restarts it.
SessionRuntime::SessionRuntime(std::optional<SessionControl> control, EventSink sink)
    : started_(platform::Facility<platform::Clock>::get().monotonic_now()),
      control_(std::move(control)),
      sink_(std::move(sink)) {}

SessionRuntime SessionRuntime::with_events(std::optional<SessionControl> control, EventSink sink) {
    return SessionRuntime(std::move(control), std::move(sink));
}

void SessionRuntime::refresh_figures() {
    const auto elapsed = platform::Facility<platform::Clock>::get().monotonic_now() - started_;
    const double seconds =
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1e9;
    compute_progress_figures(seconds, snapshot_.bytes_done, snapshot_.bytes_total, snapshot_.throughput_mib_per_sec,
                             snapshot_.eta_seconds);
}

void SessionRuntime::emit_progress() {
    refresh_figures();
    if (sink_) send_snapshot<event::Progress>(sink_, snapshot_);
}

void SessionRuntime::set_totals(std::uint64_t files, std::uint64_t bytes, std::uint64_t files_to_check) {
    snapshot_.files_total = files;
    snapshot_.bytes_total = bytes;
    snapshot_.files_to_check = files_to_check;
    emit_progress();
}

void SessionRuntime::count_in(std::uint64_t files, std::uint64_t bytes, std::uint64_t files_expected_checked) {
    snapshot_.files_total = saturating_add(snapshot_.files_total, files);
    snapshot_.bytes_total = saturating_add(snapshot_.bytes_total, bytes);
    // Shrinks files_to_check by at most its current value, so it stops at 0 instead of wrapping.
    snapshot_.files_to_check -= std::min(snapshot_.files_to_check, files_expected_checked);
}

void SessionRuntime::count_out(std::uint64_t bytes) {
    // Each subtraction is capped by the current value, so counting out more than the totals hold
    // stops at 0.
    snapshot_.files_total -= std::min<std::uint64_t>(snapshot_.files_total, 1);
    snapshot_.bytes_total -= std::min(snapshot_.bytes_total, bytes);
    snapshot_.files_to_check = saturating_add(snapshot_.files_to_check, 1);
}

void SessionRuntime::check_file() {
    snapshot_.files_checked = saturating_add(snapshot_.files_checked, 1);
    snapshot_.current_file.reset();
    emit_progress();
}

void SessionRuntime::begin_pass(std::uint64_t files, std::uint64_t bytes) {
    snapshot_.files_total = files;
    snapshot_.bytes_total = bytes;
    snapshot_.files_done = 0;
    snapshot_.bytes_done = 0;
    snapshot_.files_to_check = 0;
    snapshot_.files_checked = 0;
    snapshot_.current_file.reset();
    // Restarting the clock means the new pass's throughput and ETA reflect only its own bytes.
    started_ = platform::Facility<platform::Clock>::get().monotonic_now();
    emit_progress();
}

void SessionRuntime::start_file(const std::filesystem::path& path) {
    snapshot_.current_file = path;
    emit_progress();
}

void SessionRuntime::finish_file() {
    snapshot_.files_done = saturating_add(snapshot_.files_done, 1);
    snapshot_.current_file.reset();
    emit_progress();
}

void SessionRuntime::advance_bytes(std::uint64_t n) {
    snapshot_.bytes_done = saturating_add(snapshot_.bytes_done, n);
    emit_progress();
}

void SessionRuntime::transition(SessionState state) {
    snapshot_.state = state;
    refresh_figures();
    // A session that ended has no time left, whatever it did not do.
    if (state >= SessionState::Completed) snapshot_.eta_seconds.reset();
    if (sink_) send_snapshot<event::StateChanged>(sink_, snapshot_);
}

namespace {

// Returns the drive only for reasons that concerns_the_drive accepts, plus a path too long on the
// backup; other reasons name no drive.
std::optional<RunDrive> drive_of(FileIssueReason reason, RunDrive drive) {
    // A path too long may be the card's (a folder on it the system cannot reach); on the backup's slot it is always
    // a path the backup's drive cannot take.
    if (!concerns_the_drive(reason) && !(drive == RunDrive::Backup && reason == FileIssueReason::PathTooLong)) {
        return std::nullopt;
    }
    return drive;
}

}  // namespace

void SessionRuntime::emit_failure(const FileFailure& failure, RunDrive drive) {
    refresh_figures();
    if (sink_) {
        // A copy's path too long is one its drive cannot take, on the destination as on the backup.
        const std::optional<RunDrive> named =
            failure.reason == FileIssueReason::PathTooLong ? drive : drive_of(failure.reason, drive);
        sink_(EngineEvent{event::Failure{failure.path, failure.message, failure.reason, named, failure.room}});
    }
}

// Always names no drive, since the issue lies on the card rather than on a drive the run writes
// to.
void SessionRuntime::emit_card_failure(const FileFailure& failure) {
    refresh_figures();
    if (sink_)
        sink_(EngineEvent{event::Failure{failure.path, failure.message, failure.reason, std::nullopt, failure.room}});
}

void SessionRuntime::emit_new_warnings(std::span<const FileWarning> warnings, RunDrive drive) {
    refresh_figures();
    if (!sink_) return;
    for (const auto& w : warnings) {
        sink_(EngineEvent{event::Warning{w.path, w.message, w.reason, drive_of(w.reason, drive), w.room}});
    }
}

std::expected<void, CopyError> SessionRuntime::cooperate() {
    if (!control_) return {};
    SessionControl::Block& block = *control_->block_;
    // std::mutex has no poisoning; the nearest failure is the lock or the wait throwing, which ends the session the
    // same way.
    try {
        std::unique_lock lock(block.mutex);
        if (block.cancelled) return std::unexpected(cancelled_copy_error());
        if (!block.paused) return {};
        // Saved before the Paused transition overwrites snapshot_.state, so the resume returns to
        // the state the session was in when it paused.
        const SessionState resume_to = snapshot_.state;
        // The sink runs without the control's lock, so a sink that pauses or cancels cannot deadlock.
        lock.unlock();
        transition(SessionState::Paused);
        lock.lock();
        // Unlike wait_while_paused, this blocks with no timeout. set_paused(false) or
        // set_cancelled(true) wakes it, and the predicate is rechecked under the lock.
        block.changed.wait(lock, [&] { return !block.paused || block.cancelled; });
        // A cancel during a pause makes no transition back, so the state stays Paused.
        if (block.cancelled) return std::unexpected(cancelled_copy_error());
        lock.unlock();
        transition(resume_to);
        return {};
    } catch (const std::system_error&) {
        return std::unexpected(poisoned_control_error());
    }
}

// ---- PowerAssertion ----

PowerAssertion::PowerAssertion(std::unique_ptr<platform::KeepAwakeHold> hold) : hold_(std::move(hold)) {}
// Defaulted here because destroying a unique_ptr to KeepAwakeHold needs the complete type, which
// the header only forward-declares.
PowerAssertion::PowerAssertion(PowerAssertion&&) noexcept = default;
PowerAssertion& PowerAssertion::operator=(PowerAssertion&&) noexcept = default;
PowerAssertion::~PowerAssertion() = default;

PowerAssertion PowerAssertion::acquire() {
    // Whether a hold was given is reported by held(); an empty hold is kept as null.
    return PowerAssertion(platform::Facility<platform::KeepAwake>::get().hold());
}

}  // namespace quivane
