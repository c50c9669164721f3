/*
 * Tests the session runtime that copies run through: the state names and end states, the
 * throughput and ETA figures, the Progress, StateChanged, Failure and Warning events sent to a
 * sink, and how cooperate() answers pause and cancel requests. A Recorder stores each event so
 * tests can compare the event kinds, the state sequence or the last progress snapshot.
 * SessionControl is a shared pause and cancel block. A copy of it is set from the test or from a
 * second thread while the runtime calls cooperate(). The last test checks that PowerAssertion
 * holds the fake keep-awake only while the assertion object lives.
 */
#include "core/ingest/session.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "core/base/file_issues.hpp"
#include "tests/support/fake_keep_awake.hpp"
#include "tests/support/manual_clock.hpp"

using namespace quivane;
using namespace std::chrono_literals;

namespace {

// Byte counts are written in MiB so the figures come out round: 50 * kMiB done in 10 s gives a
// throughput of exactly 5.0 MiB/s.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Records every event the runtime emits.
struct Recorder {
    // Holds copies of the events in the order they were emitted; the paused helper reads them only
    // after the session thread has joined.
    std::vector<EngineEvent> events;
    EventSink sink() {
        // Captures this, so a sink taken from one Recorder keeps writing to that object, not to
        // any later copy of it.
        return [this](const EngineEvent& e) { events.push_back(e); };
    }
    // Each tag is the event's variant index: here 0 is StateChanged, 1 Progress, 3 Warning and 4
    // Failure, as the event test's std::get calls at indices 5 and 7 confirm.
    std::vector<std::size_t> tags() const {
        std::vector<std::size_t> out;
        for (const auto& e : events)
            out.push_back(e.index());
        return out;
    }
    std::vector<SessionState> states() const {
        std::vector<SessionState> out;
        for (const auto& e : events) {
            if (const auto* s = std::get_if<event::StateChanged>(&e)) out.push_back(s->progress.state);
        }
        return out;
    }
    // Needs at least one recorded event, and the last one must be a Progress event, or std::get
    // throws bad_variant_access.
    const ProgressSnapshot& last_progress() const { return std::get<event::Progress>(events.back()).progress; }
};

}  // namespace

// Each state has a fixed snake_case name, and each RunStatus maps to the end state of the same
// name.
TEST(SessionState, NamesAndEndStates) {
    const std::pair<SessionState, std::string_view> names[] = {
        {SessionState::Idle, "idle"},
        {SessionState::Scanning, "scanning"},
        {SessionState::Planning, "planning"},
        {SessionState::Copying, "copying"},
        {SessionState::Verifying, "verifying"},
        {SessionState::Finalizing, "finalizing"},
        {SessionState::Paused, "paused"},
        {SessionState::Completed, "completed"},
        {SessionState::CompletedWithWarnings, "completed_with_warnings"},
        {SessionState::Failed, "failed"},
        {SessionState::Cancelled, "cancelled"},
    };
    for (const auto& [state, name] : names)
        EXPECT_EQ(session_state_name(state), name);
    EXPECT_EQ(end_state_for(RunStatus::Completed), SessionState::Completed);
    EXPECT_EQ(end_state_for(RunStatus::CompletedWithWarnings), SessionState::CompletedWithWarnings);
    EXPECT_EQ(end_state_for(RunStatus::Failed), SessionState::Failed);
    EXPECT_EQ(end_state_for(RunStatus::Cancelled), SessionState::Cancelled);
}

// Each row traces through like this: 50 MiB in 10 s is 5 MiB/s, and the other 50 MiB take 10 s. In
// the last row, 10 bytes in 3 s is 10/3 bytes/s; the one byte left takes 0.3 s, which rounds up to
// 1.
TEST(ProgressFigures, ThroughputAndEtaTable) {
    struct Case {
        double elapsed;
        std::uint64_t done, total;
        std::optional<double> throughput;
        std::optional<std::uint64_t> eta;
    };
    const Case cases[] = {
        {10.0, 50 * kMiB, 100 * kMiB, 5.0, 10},    // the worked example
        {10.0, 100 * kMiB, 100 * kMiB, 10.0, {}},  // all done: no ETA, not 0
        {10.0, 50 * kMiB, 0, 5.0, {}},             // nothing planned: never an ETA
        {10.0, 0, 100 * kMiB, {}, {}},             // no byte yet
        {0.0, 50 * kMiB, 100 * kMiB, {}, {}},      // no time yet
        {3.0, 10, 11, 10.0 / 3.0 / kMiB, 1},       // 0.3 s left rounds up to 1
    };
    for (const auto& c : cases) {
        std::optional<double> throughput;
        std::optional<std::uint64_t> eta;
        compute_progress_figures(c.elapsed, c.done, c.total, throughput, eta);
        EXPECT_EQ(throughput.has_value(), c.throughput.has_value()) << c.done << "/" << c.total;
        if (throughput && c.throughput) {
            EXPECT_DOUBLE_EQ(*throughput, *c.throughput);
        }
        EXPECT_EQ(eta, c.eta) << c.done << "/" << c.total;
    }
}

TEST(SessionRuntime, ProgressEventsCarryCountersAndFigures) {
    test::ManualClock clock;
    Recorder rec;
    auto rt = SessionRuntime::with_events(std::nullopt, rec.sink());

    // set_totals already emits a Progress event, but with no bytes done it carries neither
    // throughput nor ETA.
    rt.set_totals(2, 100 * kMiB);
    EXPECT_FALSE(rec.last_progress().throughput_mib_per_sec.has_value());
    EXPECT_FALSE(rec.last_progress().eta_seconds.has_value());

    rt.transition(SessionState::Copying);
    rt.start_file("DCIM/A.MOV");
    EXPECT_EQ(rec.last_progress().current_file, std::filesystem::path("DCIM/A.MOV"));
    // The clock moves on before the bytes arrive, so the Progress from advance_bytes sees 10 s
    // elapsed and gives the 5 MiB/s and 10 s ETA checked below.
    clock.advance(10s);
    rt.advance_bytes(50 * kMiB);
    const ProgressSnapshot& p = rec.last_progress();
    ASSERT_TRUE(p.throughput_mib_per_sec.has_value());
    EXPECT_DOUBLE_EQ(*p.throughput_mib_per_sec, 5.0);
    EXPECT_EQ(p.eta_seconds, 10u);
    EXPECT_EQ(p.bytes_done, 50 * kMiB);
    EXPECT_EQ(p.bytes_total, 100 * kMiB);
    EXPECT_EQ(p.files_total, 2u);
    EXPECT_EQ(p.state, SessionState::Copying);

    // Finishing a file counts it and clears current_file, so a snapshot between files names no
    // file.
    rt.finish_file();
    EXPECT_EQ(rec.last_progress().files_done, 1u);
    EXPECT_FALSE(rec.last_progress().current_file.has_value());

    rt.emit_failure(FileFailure{"B.MOV", "boom", FileIssueReason::SourceReadError});
    const std::vector<FileWarning> warnings = {{"C.JPG", "w1", FileIssueReason::IntegritySuspect},
                                               {"D.JPG", "w2", FileIssueReason::NameCollisionResolved}};
    rt.emit_new_warnings(warnings);

    // Progress x3, StateChanged, Progress x3, Failure, Warning x2.
    EXPECT_EQ(rec.tags(), (std::vector<std::size_t>{1, 0, 1, 1, 1, 4, 3, 3}));
    // Six Progress events come from set_totals, start_file, advance_bytes and finish_file, and one
    // StateChanged comes from transition. This puts the failure at index 5 and the second warning
    // at index 7.
    const auto& failure = std::get<event::Failure>(rec.events[5]);
    EXPECT_EQ(failure.path, "B.MOV");
    EXPECT_EQ(failure.reason, FileIssueReason::SourceReadError);
    EXPECT_EQ(std::get<event::Warning>(rec.events[7]).message, "w2");
}

// Without a sink the counters still move, and bytes_done clamps at UINT64_MAX instead of wrapping:
// UINT64_MAX - 1 plus 5 stays UINT64_MAX. With done past the total of 10 there is no ETA.
TEST(SessionRuntime, WithoutSinkCountersStillMoveAndSaturate) {
    auto rt = SessionRuntime::with_events(std::nullopt, nullptr);
    rt.set_totals(1, 10);
    rt.advance_bytes(UINT64_MAX - 1);
    rt.advance_bytes(5);
    rt.finish_file();
    EXPECT_EQ(rt.snapshot().bytes_done, UINT64_MAX);
    EXPECT_EQ(rt.snapshot().files_done, 1u);
    EXPECT_FALSE(rt.snapshot().eta_seconds.has_value());
    EXPECT_FALSE(rt.sink());
}

// With no control block, or with one that has no pause or cancel set, cooperate() succeeds at once
// and emits nothing.
TEST(SessionRuntime, CooperateWithoutRequestsOrControlReturnsAtOnce) {
    Recorder rec;
    auto plain = SessionRuntime::with_events(std::nullopt, rec.sink());
    EXPECT_TRUE(plain.cooperate().has_value());
    auto control = SessionControl::create();
    auto rt = SessionRuntime::with_events(control, rec.sink());
    EXPECT_TRUE(rt.cooperate().has_value());
    EXPECT_TRUE(rec.events.empty());
}

// A cancel seen before any pause ends cooperate() with a CancelledByUser error and emits no state
// change.
TEST(SessionRuntime, CancelBeforeCooperateFailsWithoutEvents) {
    Recorder rec;
    auto control = SessionControl::create();
    auto rt = SessionRuntime::with_events(control, rec.sink());
    control.set_cancelled(true);
    auto r = rt.cooperate();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "session cancelled by user");
    EXPECT_EQ(r.error().reason, FileIssueReason::CancelledByUser);
    EXPECT_TRUE(rec.events.empty());
}

namespace {

// Runs cooperate() on a session thread while paused; `act` runs on this thread once the pause was announced.
template <class Act>
std::pair<std::expected<void, CopyError>, Recorder> cooperate_while_paused(Act act) {
    auto control = SessionControl::create();
    Recorder rec;
    // Set only on the first Paused announcement; a second set_value would throw std::future_error,
    // so this helper depends on cooperate() announcing Paused once.
    std::promise<void> paused_seen;
    auto sink = [&](const EngineEvent& e) {
        rec.events.push_back(e);
        if (const auto* s = std::get_if<event::StateChanged>(&e); s && s->progress.state == SessionState::Paused) {
            paused_seen.set_value();
        }
    };
    auto rt = SessionRuntime::with_events(control, sink);
    // The runtime enters Copying first, so there is a state for it to return to after a resume.
    rt.transition(SessionState::Copying);
    control.set_paused(true);
    std::expected<void, CopyError> result;
    // Captures result and rt by reference; result is written on the session thread and read only
    // after join().
    std::thread session([&] { result = rt.cooperate(); });
    // Blocks until cooperate() has announced Paused, so act always lands on a runtime already
    // waiting and never races the pause check.
    paused_seen.get_future().wait();
    act(control);
    session.join();
    return {result, rec};
}

}  // namespace

TEST(SessionRuntime, PauseThenResumeReturnsToThePreviousState) {
    auto [result, rec] = cooperate_while_paused([](SessionControl& c) { c.set_paused(false); });
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(rec.states(),
              (std::vector<SessionState>{SessionState::Copying, SessionState::Paused, SessionState::Copying}));
}

// Cancelling during the wait returns the same error as a cancel before the pause, and the runtime
// does not leave Paused through another StateChanged.
TEST(SessionRuntime, CancelWhilePausedEndsTheWaitWithoutAnotherStateChange) {
    auto [result, rec] = cooperate_while_paused([](SessionControl& c) { c.set_cancelled(true); });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "session cancelled by user");
    EXPECT_EQ(result.error().reason, FileIssueReason::CancelledByUser);
    EXPECT_EQ(rec.states(), (std::vector<SessionState>{SessionState::Copying, SessionState::Paused}));
}

// Copies of a SessionControl share one block, so a flag set through either copy is seen by both; a
// fresh create() starts unpaused.
TEST(SessionControl, CopiesShareOneBlock) {
    auto a = SessionControl::create();
    SessionControl b = a;
    b.set_paused(true);
    EXPECT_TRUE(a.paused());
    a.set_cancelled(true);
    EXPECT_TRUE(b.cancelled());
    EXPECT_FALSE(SessionControl::create().paused());
}

// The fake counts live keep-awake holds: one while the assertion is in scope, none after it is
// destroyed. An unavailable facility gives an assertion that reports not held.
TEST(PowerAssertion, HeldUntilDropped) {
    test::FakeKeepAwake fake;
    {
        auto assertion = PowerAssertion::acquire();
        EXPECT_TRUE(assertion.held());
        EXPECT_EQ(fake.alive, 1);
    }
    EXPECT_EQ(fake.alive, 0);
    fake.available = false;
    EXPECT_FALSE(PowerAssertion::acquire().held());
}
