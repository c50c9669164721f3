/*
 * Tests for the bridge's session layer. start_session registers an id in the context's session
 * map, runs the work on the named thread, and turns what the work emits or returns into JSON
 * payloads on the context's event queue. The tests read those payloads with timed next calls and
 * poll the map until the id is freed. They cover faults thrown by the work, held progress, cancel
 * routing, racing starts of one id, and sessions outliving a freed context, both with a stub and
 * with a real ingest, plus the exact shape of both kinds of finished payload.
 */
#include "bridge/src/session.hpp"
#include "bridge/src/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "core/base/file_issues.hpp"
#include "tests/support/bridge_workspace.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::bridge;
using namespace std::chrono_literals;

namespace {

// Builds a context whose support and volumes directories do not exist, for tests that touch no
// files; creation is still expected to succeed.
BridgeContext make_context() {
    BridgeContextConfig config;
    config.app_support_dir = "/nonexistent/quivane-bridge-sessions";
    config.volumes_root = "/nonexistent/volumes";
    auto ctx = BridgeContext::create(config, ContextEnvironment{});
    EXPECT_TRUE(ctx);
    return std::move(*ctx);
}

// The next event's payload, waiting long enough for any session thread to have produced it.
std::string next_payload(BridgeContext& ctx) {
    // The 30 second wait is an upper bound; the call returns as soon as a session thread queues an
    // event.
    auto envelope = ctx.inner()->events.next(30s);
    EXPECT_TRUE(envelope) << "no event arrived";
    return envelope ? envelope->payload_json : "";
}

// Reads the map under sessions_mutex so the check cannot race a session thread that is inserting
// or removing its id.
bool registered(const BridgeContext& ctx, const std::string& id) {
    PoisonMutex::Guard guard(ctx.inner()->sessions_mutex);
    return ctx.inner()->sessions.contains(id);
}

// Takes the ids from the emitter so the finished event names the same session and slot the session
// was started with.
SessionEventDto::Finished finished(const SessionEventEmitter& e) {
    SessionEventDto::Finished f;
    f.session_id = e.session_id();
    f.slot_id = e.slot_id();
    f.status = "completed";
    return f;
}

// Only bytes_done varies, so tests tell progress events apart by searching for the "bytesDone":N,
// substring.
ProgressSnapshot progress(std::uint64_t bytes) {
    ProgressSnapshot s;
    s.state = SessionState::Copying;
    s.bytes_done = bytes;
    return s;
}

// Tail of a failure payload for session s1, slot row and reason engine_error. Keys come out
// sorted, so message is first and a test can prefix it: "disk gone" gives {"message":"disk
// gone","path":"",...,"type":"failure"}.
constexpr std::string_view kFailureEnd = R"(","path":"","reason":"engine_error","sessionId":"s1","slotId":"row",)"
                                         R"("type":"failure"})";

}  // namespace

// A fault thrown inside the work must not leave the session without an end: one final failure, and the id is free.
TEST(Sessions, AFaultInsideTheWorkEndsTheSessionWithAFailureAndFreesItsId) {
    BridgeContext ctx = make_context();
    // The work throws a std::exception, and its what() text is appended after "internal error: "
    // in the failure message.
    ASSERT_TRUE(
        session::start_session(ctx, kIngestThread, "s1", "row", SessionControl::create(),
                               [](SessionEventEmitter&) -> std::expected<SessionEventDto::Finished, BridgeError> {
                                   throw std::runtime_error("vector too long");
                               }));
    EXPECT_EQ(next_payload(ctx), R"({"message":"internal error: vector too long)" + std::string(kFailureEnd));
    EXPECT_FALSE(ctx.inner()->events.next(50ms));  // exactly one final event

    // The final event is queued before the id is freed, so the id may be reused soon after.
    for (int i = 0; i < 3000 && registered(ctx, "s1"); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(registered(ctx, "s1"));
    // Reusing "s1" works only because the loop above saw the id freed. Throwing a non-std value
    // gives the bare "internal error" message with no suffix.
    ASSERT_TRUE(session::start_session(
        ctx, kIngestThread, "s1", "row", SessionControl::create(),
        [](SessionEventEmitter&) -> std::expected<SessionEventDto::Finished, BridgeError> { throw 42; }));
    EXPECT_EQ(next_payload(ctx), R"({"message":"internal error)" + std::string(kFailureEnd));
}

TEST(Sessions, HeldProgressArrivesBeforeFinishedButNeverAfterAnError) {
    test::ManualClock clock;  // stands still: the second progress is always held
    BridgeContext ctx = make_context();
    // The clock never advances, so the second emit lands in the same instant as the first and is
    // held rather than sent at once.
    ASSERT_TRUE(
        session::start_session(ctx, kIngestThread, "s1", "row", SessionControl::create(),
                               [](SessionEventEmitter& e) -> std::expected<SessionEventDto::Finished, BridgeError> {
                                   e.emit(event::Progress{progress(0)});
                                   e.emit(event::Progress{progress(10)});
                                   return finished(e);
                               }));
    EXPECT_NE(next_payload(ctx).find(R"("bytesDone":0,)"), std::string::npos);
    // On a successful return the held progress is flushed before the finished event.
    EXPECT_NE(next_payload(ctx).find(R"("bytesDone":10,)"), std::string::npos);
    EXPECT_NE(next_payload(ctx).find(R"("type":"finished")"), std::string::npos);

    // Waits for the first run to free "s1"; starting again too early would fail as a duplicate.
    for (int i = 0; i < 3000 && registered(ctx, "s1"); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(
        session::start_session(ctx, kIngestThread, "s1", "row", SessionControl::create(),
                               [](SessionEventEmitter& e) -> std::expected<SessionEventDto::Finished, BridgeError> {
                                   e.emit(event::Progress{progress(0)});
                                   e.emit(event::Progress{progress(10)});
                                   return std::unexpected(BridgeError("engine_error", "disk gone"));
                               }));
    // On an error return the held progress with bytes 10 is dropped, so the failure follows bytes
    // 0 directly.
    EXPECT_NE(next_payload(ctx).find(R"("bytesDone":0,)"), std::string::npos);
    EXPECT_EQ(next_payload(ctx), R"({"message":"disk gone)" + std::string(kFailureEnd));
    EXPECT_FALSE(ctx.inner()->events.next(50ms));
}

// A cancel reaches the running session's own control, and the session ends by its work as a cancelled run; an id
// that is not running is no error and touches nothing.
TEST(Sessions, ACancelReachesTheRunningSessionOnly) {
    BridgeContext ctx = make_context();
    SessionControl control = SessionControl::create();
    SessionControl other = SessionControl::create();
    // The latch makes sure both cancels happen after the work has entered its polling loop.
    std::latch running(1);
    ASSERT_TRUE(session::start_session(
        ctx, kIngestThread, "s1", "row", control,
        [&running, control](SessionEventEmitter& e) -> std::expected<SessionEventDto::Finished, BridgeError> {
            running.count_down();
            // The engine's cooperation point, as a loop.
            while (!control.cancelled())
                std::this_thread::sleep_for(1ms);
            SessionEventDto::Finished f = finished(e);
            f.status = "cancelled";
            return f;
        }));
    // A control registered with no thread behind it, used to show that cancelling "s1" does not
    // reach other entries.
    ASSERT_TRUE(ctx.insert_session("idle", other));
    running.wait();
    // An unknown id returns success and leaves the running session's control untouched.
    EXPECT_TRUE(ctx.inner()->cancel_session("unknown"));
    EXPECT_FALSE(control.cancelled());
    ASSERT_TRUE(ctx.inner()->cancel_session("s1"));
    EXPECT_NE(next_payload(ctx).find(R"("status":"cancelled")"), std::string::npos);
    EXPECT_FALSE(other.cancelled());
    // No session thread owns "idle", so the test removes it itself.
    ctx.remove_session("idle");
}

// Eight threads race to start the same id. The winner's work blocks on release, so its id stays
// registered while every other start tries it. Each thread writes only its own errors slot, so no
// lock is needed.
TEST(Sessions, ManyStartsOfOneIdLetExactlyOneRun) {
    BridgeContext ctx = make_context();
    std::latch release(1);
    std::atomic<int> started{0};
    std::vector<std::string> errors(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            auto r = session::start_session(
                ctx, kIngestThread, "same", "row", SessionControl::create(),
                [&](SessionEventEmitter& e) -> std::expected<SessionEventDto::Finished, BridgeError> {
                    release.wait();
                    return finished(e);
                });
            if (r) {
                ++started;
            } else {
                errors[i] = r.error().message;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(started.load(), 1);
    for (const auto& e : errors) {
        if (!e.empty()) {
            EXPECT_EQ(e, "session already active: same");
        }
    }
    // Frees the single run so its finished event arrives and the test ends without a blocked
    // thread.
    release.count_down();
    EXPECT_NE(next_payload(ctx).find(R"("type":"finished")"), std::string::npos);
}

// Freeing the context neither cancels nor awaits a session: it runs to its end, then the shared state goes with it.
TEST(Sessions, ASessionOutlivesItsContextAndThenReleasesIt) {
    std::latch release(1);
    std::atomic<bool> ran_to_end{false};
    // A weak reference lets the test see when the last owner of the shared inner state lets it go.
    std::weak_ptr<BridgeContextInner> state;
    {
        BridgeContext ctx = make_context();
        state = ctx.inner();
        ASSERT_TRUE(session::start_session(
            ctx, kVerifyThread, "s1", "row", SessionControl::create(),
            [&](SessionEventEmitter& e) -> std::expected<SessionEventDto::Finished, BridgeError> {
                release.wait();
                e.emit(event::Progress{progress(1)});
                ran_to_end = true;
                return finished(e);
            }));
        // shutdown returns while the work is still blocked on release, so it neither waits for the
        // session nor cancels it.
        ASSERT_TRUE(ctx.shutdown());
    }
    // The context is gone but the session thread still holds the shared state.
    EXPECT_FALSE(state.expired());
    release.count_down();
    // Polls up to 3000 times 10ms, about 30 seconds, for the state to be released once the work
    // returns.
    for (int i = 0; i < 3000 && !state.expired(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ran_to_end);
    EXPECT_TRUE(state.expired());
}

TEST(Sessions, RegistrationErrorsStartNothing) {
    BridgeContext ctx = make_context();
    // Occupies "taken" in advance so the start below fails at registration.
    ASSERT_TRUE(ctx.insert_session("taken", SessionControl::create()));
    std::atomic<bool> ran{false};
    auto duplicate =
        session::start_session(ctx, kIngestThread, "taken", "row", SessionControl::create(),
                               [&](SessionEventEmitter& e) -> std::expected<SessionEventDto::Finished, BridgeError> {
                                   ran = true;
                                   return finished(e);
                               });
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), BridgeError("duplicate_session", "session already active: taken"));
    // A refused start queues no event and never runs the work.
    EXPECT_FALSE(ctx.inner()->events.next(50ms));
    EXPECT_FALSE(ran);
}

TEST(Sessions, VerifyOfAnUnknownRunEndsRefusedByItsOwnReason) {
    BridgeContext ctx = make_context();
    // The start call itself succeeds; the unknown run is reported later as a failure event.
    ASSERT_TRUE(session::verify_run_destination(
        ctx, VerifyRunDestinationRequestDto{"v1", "row-9", "no-such-run", "/nonexistent/master"}));
    std::string payload = next_payload(ctx);
    // Skips any stateChanged events that come before the final one.
    while (payload.find(R"("type":"stateChanged")") != std::string::npos)
        payload = next_payload(ctx);
    // The failure keeps its own reason, run_not_found, rather than the generic engine_error.
    EXPECT_NE(payload.find(R"("path":"","reason":"run_not_found","sessionId":"v1","slotId":"row-9","type":"failure")"),
              std::string::npos)
        << payload;
}

// The same with the real engine: an ingest started and then followed by freeing its context copies the whole card,
// and the context's state goes once the session is done with it.
TEST(Sessions, AnIngestOutlivesItsFreedContext) {
    test::BridgeWorkspace w("quivane-bridge-sessions");
    const std::filesystem::path& tmp = w.tmp.path();
    // Two source files, 1 MiB and 1000 bytes, so the copy has real data to move.
    test::write_file(tmp / "card" / "DCIM" / "100CANON" / "a.wav", std::string(1 << 20, 'x'));
    test::write_file(tmp / "card" / "DCIM" / "100CANON" / "b.wav", std::string(1000, 'y'));
    std::weak_ptr<BridgeContextInner> state;
    {
        BridgeContext ctx = w.context();
        state = ctx.inner();
        StartIngestRequestDto request;
        request.session_id = "s1";
        request.ui_slot_id = "row";
        request.source_path = (tmp / "card").native();
        request.destination_root = (tmp / "master").native();
        request.date_folder_organization = {false, "YYYY-MM-DD", ""};
        request.project_id = request.destination_root;
        request.cam_id = request.cam_name = "A";
        request.card_id = request.card_subfolder = "A001";
        request.filter_preset = "all";
        ASSERT_TRUE(session::start_ingest(ctx, request));
        ASSERT_TRUE(ctx.shutdown());
    }
    // The state expires only after the ingest thread lets go of it, so the count below sees the
    // finished copy.
    for (int i = 0; i < 3000 && !state.expired(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(state.expired());
    std::size_t files = 0;
    // Counts .wav files anywhere under the destination, whatever folder layout the ingest chose.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp / "master")) {
        if (entry.is_regular_file() && entry.path().extension() == ".wav") ++files;
    }
    EXPECT_EQ(files, 2u);
}

// Pins both finished payloads key for key. Unset optionals become null, warnings is the size of
// the warnings list (1 here), and the status enum is written in snake case.
TEST(Sessions, FinishedPayloadsOfBothKinds) {
    IngestResult ingest;
    ingest.files_copied = 2;
    ingest.files_skipped = 1;
    ingest.files_not_copied = 3;
    ingest.bytes_copied = 10;
    ingest.warnings.push_back({"a", "w", FileIssueReason::NameCollisionResolved});
    ingest.camera_model = "FX6";
    ingest.second_camera = SecondCamera{"A7S", std::nullopt};
    ingest.integrity_issues.push_back({"DCIM/a.mp4", "bad box", FileIssueReason::IntegritySuspect});
    ingest.status = RunStatus::CompletedWithWarnings;
    EXPECT_EQ(payload_json(SessionEventDto{session::ingest_finished_payload("s", "r", ingest)}),
              R"({"bytesCopied":10,"cameraLens":null,"cameraModel":"FX6","cameraSerial":null,"filesCopied":2,)"
              R"("filesFailed":0,"filesNotCopied":3,"filesSkipped":1,"integrityIssues":[{"message":"bad box",)"
              R"("path":"DCIM/a.mp4",)"
              R"("reason":"integrity_suspect"}],"multiCameraMismatch":false,"runId":null,"secondCameraModel":"A7S",)"
              R"("secondCameraSerial":null,"sessionId":"s","slotId":"r","status":"completed_with_warnings",)"
              R"("type":"finished","warnings":1})");

    VerifyRunResult verify;
    verify.run_id = "v-1";
    verify.status = RunStatus::Failed;
    verify.files_failed = 1;
    // The verify payload carries filesVerified and a runId, and reports its one failed file in
    // filesFailed.
    EXPECT_EQ(payload_json(SessionEventDto{session::verify_finished_payload("s", "r", verify)}),
              R"({"bytesCopied":0,"cameraLens":null,"cameraModel":null,"cameraSerial":null,"filesCopied":0,)"
              R"("filesFailed":1,"filesNotCopied":0,"filesSkipped":0,"filesVerified":0,"integrityIssues":[],)"
              R"("multiCameraMismatch":false,"runId":"v-1","secondCameraModel":null,"secondCameraSerial":null,)"
              R"("sessionId":"s","slotId":"r","status":"failed","type":"finished","warnings":0})");
}
