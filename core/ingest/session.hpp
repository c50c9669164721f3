// The runtime of one long engine session (an ingest or a destination verification): its counters and state, the
// events it hands to the caller's sink, the point at which it honours pause and cancel requests, and the hold that
// keeps the machine awake while it runs.
#pragma once

#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "core/base/file_issues.hpp"

namespace quivane {

namespace platform {
class KeepAwakeHold;
}

enum class SessionState : std::uint8_t {
    Idle = 0,
    Scanning = 1,
    Planning = 2,
    Copying = 3,
    Verifying = 4,
    Finalizing = 5,
    Paused = 6,
    Completed = 7,
    CompletedWithWarnings = 8,
    Failed = 9,
    Cancelled = 10,
};

// The texts the bridge sends ("idle", "copying", ...).
std::string_view session_state_name(SessionState state);
// The end state of a run with that status.
SessionState end_state_for(RunStatus status);

// What a session has done of what it set out to do. An ingest's totals are what it will copy (files and bytes), its
// done counters what it copied or failed of them; the files it only checks (copies an earlier run made, proven or
// taken as they are) are counted apart, so both measures say the same thing. A safety backup's pass counts against
// a total of its own.
struct ProgressSnapshot {
    std::optional<double> throughput_mib_per_sec;
    std::optional<std::uint64_t> eta_seconds;
    std::optional<std::filesystem::path> current_file;
    std::uint64_t files_total = 0;
    std::uint64_t files_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t bytes_done = 0;
    SessionState state = SessionState::Idle;
    std::uint64_t files_to_check = 0;  // files expected to be found copied already
    std::uint64_t files_checked = 0;   // files found copied already, so far
    bool operator==(const ProgressSnapshot&) const = default;
};

namespace event {
struct StateChanged {
    ProgressSnapshot progress;
};  // progress.state is the new state
struct Progress {
    ProgressSnapshot progress;
};
// `files` copied (`bytes`), and `skipped` found already offloaded and proven: together the card's files.
struct SourceSafeToRemove {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t skipped = 0;
};
// A warning or failure, with the drive of the run it concerns when it concerns one (concerns_the_drive, and a path
// the safety backup's drive cannot take), and the room a full drive lacked.
struct Warning {
    std::filesystem::path path;
    std::string message;
    FileIssueReason reason;
    std::optional<RunDrive> drive{};
    std::optional<DriveRoom> room{};
};
struct Failure {
    std::filesystem::path path;
    std::string message;
    FileIssueReason reason;
    std::optional<RunDrive> drive{};
    std::optional<DriveRoom> room{};
};
// The camera and card a run files the card under, as its catalog session chose them (they may differ from those it
// was asked for: a returning card keeps its own, a new card takes names no other card holds).
struct CardFiled {
    std::string cam_id;
    std::string cam_name;
    std::string card_id;
    std::string card_subfolder;
};
}  // namespace event

// The alternatives in tag order 0 to 5.
using EngineEvent = std::variant<event::StateChanged, event::Progress, event::SourceSafeToRemove, event::Warning,
                                 event::Failure, event::CardFiled>;
// Called synchronously on the session's thread; it gets a reference and copies what it keeps.
using EventSink = std::function<void(const EngineEvent&)>;

// Pause and cancel requests shared between a running session and whoever controls it. Copies share one block.
// Thread-safe: the flags are read and written only under the block's mutex, and every change wakes the session
// if it is waiting in a pause. The session notices a change at its next cooperation point.
class SessionControl {
public:
    static SessionControl create();

    void set_paused(bool paused);
    void set_cancelled(bool cancelled);
    bool paused() const;
    bool cancelled() const;
    // Waits while the session is paused and not cancelled, at most `at_most`, for a helper thread that must not
    // run ahead during a pause but has to look at its own stop request now and then.
    void wait_while_paused(std::chrono::milliseconds at_most) const;

private:
    friend class SessionRuntime;
    struct Block {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool paused = false;
        bool cancelled = false;
    };
    explicit SessionControl(std::shared_ptr<Block> block) : block_(std::move(block)) {}
    std::shared_ptr<Block> block_;
};

// The copy's buffers and read-ahead reader (core/ingest/copy.hpp), kept by the session so every file reuses them.
class CopyBuffers;

// "session cancelled by user" with reason cancelled_by_user.
CopyError cancelled_copy_error();

// Counters, state and events of one session. Used from the one thread that runs the session; not thread-safe.
// Every emitting call first recomputes throughput and ETA from the monotonic clock (platform/clock.hpp), with or
// without a sink.
class SessionRuntime {
public:
    static SessionRuntime with_events(std::optional<SessionControl> control, EventSink sink);

    // files_total and bytes_total (and files_to_check), then Progress.
    void set_totals(std::uint64_t files, std::uint64_t bytes, std::uint64_t files_to_check = 0);
    // A file to copy that the totals did not count (it was expected to be found copied already), or a copy made a
    // second time (`files` 0): files_total and bytes_total grow by them (saturating, files_to_check shrinks by
    // `files_expected_checked`), so the bytes a copy replays never pass the total. No event of its own.
    void count_in(std::uint64_t files, std::uint64_t bytes, std::uint64_t files_expected_checked = 0);
    // A file the totals counted to copy that was found copied already: out of files_total and bytes_total
    // (saturating at 0), into files_to_check. No event of its own.
    void count_out(std::uint64_t bytes);
    // current_file, then Progress.
    void start_file(const std::filesystem::path& path);
    // files_done + 1 (saturating), no current file, then Progress.
    void finish_file();
    // files_checked + 1 (saturating), no current file, then Progress: a file found copied already.
    void check_file();
    // A new pass with totals of its own (a safety backup's): the done counters start again at 0, the throughput and
    // time remaining count from now, then Progress.
    void begin_pass(std::uint64_t files, std::uint64_t bytes);
    // bytes_done + n (saturating), then Progress.
    void advance_bytes(std::uint64_t n);
    // The new state, then StateChanged. An end state (completed and after) carries no time remaining.
    void transition(SessionState state);
    // A Failure, and one Warning per element in order; `drive` is the drive of the run the issues arose on (the
    // backup tier says so), named in each event whose reason concerns a drive. A failure's path too long is the
    // drive's it was to be written on.
    void emit_failure(const FileFailure& failure, RunDrive drive = RunDrive::Destination);
    // A Failure of the card itself (an entry on it that could not be read, its path too long among them): it names
    // no drive.
    void emit_card_failure(const FileFailure& failure);
    void emit_new_warnings(std::span<const FileWarning> warnings, RunDrive drive = RunDrive::Destination);

    // The pause and cancel point. A pause request emits StateChanged(paused) and blocks until the pause is lifted
    // (StateChanged back to the previous state) or the session is cancelled ("session cancelled by user", the state
    // stays paused). Returns at once without a control.
    std::expected<void, CopyError> cooperate();

    const ProgressSnapshot& snapshot() const { return snapshot_; }
    SessionState state() const { return snapshot_.state; }
    // Empty when the session has no sink.
    const EventSink& sink() const { return sink_; }
    // The pause and cancel requests, when the session has them.
    const std::optional<SessionControl>& control() const { return control_; }
    // Destination folders whose metadata the copy has already taken from the source in this session.
    std::unordered_set<std::string>& handled_directories() { return handled_directories_; }
    // The copy's buffers for this session: empty until the first copy makes them.
    std::shared_ptr<CopyBuffers>& copy_buffers() { return copy_buffers_; }

private:
    SessionRuntime(std::optional<SessionControl> control, EventSink sink);
    void refresh_figures();
    void emit_progress();

    ProgressSnapshot snapshot_;
    std::chrono::steady_clock::time_point started_;
    std::unordered_set<std::string> handled_directories_;
    std::optional<SessionControl> control_;
    EventSink sink_;
    std::shared_ptr<CopyBuffers> copy_buffers_;
};

// Throughput (MiB/s) and ETA (whole seconds, rounded up) from the bytes done in `elapsed_seconds` of `bytes_total`.
// Both absent before any byte or any time; the ETA also once every planned byte is done.
void compute_progress_figures(double elapsed_seconds, std::uint64_t bytes_done, std::uint64_t bytes_total,
                              std::optional<double>& throughput_mib_per_sec, std::optional<std::uint64_t>& eta_seconds);

// Keeps the machine from sleeping while it lives. Acquiring never fails: when the system offers no way to hold
// sleep off, the assertion is simply absent.
class PowerAssertion {
public:
    static PowerAssertion acquire();
    PowerAssertion(PowerAssertion&&) noexcept;
    PowerAssertion& operator=(PowerAssertion&&) noexcept;
    ~PowerAssertion();
    bool held() const { return hold_ != nullptr; }

private:
    explicit PowerAssertion(std::unique_ptr<platform::KeepAwakeHold> hold);
    std::unique_ptr<platform::KeepAwakeHold> hold_;
};

}  // namespace quivane
