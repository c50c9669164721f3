/*
 * Tests how the session event emitter turns events into queued envelopes, and how its progress
 * gate thins out progress. Each test emits through a SessionEventEmitter into an EventQueue; the
 * fixture moves a ManualClock to set the time of each emission, and drain reads the envelopes back
 * as short tags. Progress is held and replaced inside a 33 ms window. Any other event sends the
 * held progress out first. At the end, flush or discard_held decides what happens to it. The
 * payload test pins the exact JSON, with sorted keys and escaped non-UTF-8 paths.
 */
#include "bridge/src/events.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/base/file_issues.hpp"
#include "tests/support/manual_clock.hpp"

using namespace quivane;
using namespace quivane::bridge;
using namespace std::chrono_literals;

namespace {

// Fixes the totals at 2 files and 100 bytes so only bytes_done and the state vary; the payload
// test expects exactly these totals.
ProgressSnapshot snapshot(std::uint64_t bytes_done, SessionState state = SessionState::Copying) {
    ProgressSnapshot s;
    s.state = state;
    s.files_total = 2;
    s.bytes_total = 100;
    s.bytes_done = bytes_done;
    return s;
}

// The payload "type" and "bytesDone" of every queued envelope, as "progress:10", "warning", ...
std::vector<std::string> drain(EventQueue& queue) {
    // Polls with a zero wait, so the loop ends at the first empty poll instead of blocking.
    std::vector<std::string> out;
    while (auto e = queue.next(0ms)) {
        EXPECT_EQ(e->stream, "session");
        const std::string& p = e->payload_json;
        // Searches from the end because the top-level keys are sorted: "type" sorts after
        // "progress", the key holding the nested record.
        auto type_at = p.rfind(R"("type":")");
        // 8 is the length of the "type":" text; the value runs to the next quote.
        std::string type = p.substr(type_at + 8, p.find('"', type_at + 8) - type_at - 8);
        if (type == "progress" || type == "stateChanged") {
            // 12 is the length of the "bytesDone": text; the number ends at the next comma, which
            // exists because bytesTotal always follows bytesDone in sorted order.
            auto at = p.find(R"("bytesDone":)") + 12;
            type += ":" + p.substr(at, p.find(',', at) - at);
        }
        out.push_back(type);
    }
    return out;
}

// queue is declared before emitter so it already exists when the emitter is built with a reference
// to it; "s1" and "row-1" are the ids the payload test expects.
struct EmitterFixture {
    test::ManualClock clock;
    EventQueue queue;
    SessionEventEmitter emitter{queue, "s1", "row-1"};

    void progress_at(std::chrono::milliseconds at, std::uint64_t bytes) {
        set_time(at);
        emitter.emit(event::Progress{snapshot(bytes)});
    }
    // Takes times measured from the start of the test: set_time(10ms) and then set_time(15ms)
    // advances the clock by 5 ms.
    void set_time(std::chrono::milliseconds at) {
        clock.advance(at - now_);
        now_ = at;
    }
    std::chrono::milliseconds now_{0};
};

}  // namespace

// Trace: 0 ms passes as the first emission, 10 ms is held, 20 ms replaces it, and 40 ms is at
// least 33 ms after 0 ms, so it passes and the held value is lost.
TEST(ProgressGate, ThrottlesToOneProgressPer33MsHoldingTheLatest) {
    EmitterFixture f;
    f.progress_at(0ms, 0);
    f.progress_at(10ms, 10);
    f.progress_at(20ms, 20);  // replaces the held 10 ms progress
    f.progress_at(40ms, 40);  // passes; the held 20 ms progress is dropped
    EXPECT_EQ(drain(f.queue), (std::vector<std::string>{"progress:0", "progress:40"}));

    // Exactly 33 ms after the last emission passes; 32.999 ms does not.
    ProgressEventGate gate;
    // The gate is driven directly with explicit time points, with no clock involved.
    const auto t0 = std::chrono::steady_clock::time_point(1h);
    // A fresh gate lets its first push through.
    EXPECT_TRUE(gate.push({}, t0));
    // 32999 microseconds is one microsecond short of the window.
    EXPECT_FALSE(gate.push({}, t0 + 32999us));
    EXPECT_TRUE(gate.push({}, t0 + 33ms));
    // A clock reading earlier than the last emission counts as no time passed.
    EXPECT_FALSE(gate.push({}, t0));
}

TEST(ProgressGate, OtherEventsFlushTheHeldProgressFirst) {
    EmitterFixture f;
    f.progress_at(0ms, 0);
    f.progress_at(10ms, 10);
    f.set_time(15ms);
    // At 15 ms the 10 ms progress is still held; the warning sends it out ahead of itself, so the
    // order is kept.
    f.emitter.emit(event::Warning{"A001/C0001.MP4", "renamed", FileIssueReason::NameCollisionResolved});
    EXPECT_EQ(drain(f.queue), (std::vector<std::string>{"progress:0", "progress:10", "warning"}));

    // A state change is never held and starts a new window.
    EmitterFixture g;
    g.set_time(0ms);
    // The state change goes out at once; progress at 5 ms falls inside its window and is held, so
    // only the state change is drained.
    g.emitter.emit(event::StateChanged{snapshot(0, SessionState::Scanning)});
    g.progress_at(5ms, 5);
    EXPECT_EQ(drain(g.queue), (std::vector<std::string>{"stateChanged:0"}));
    // Exactly 33 ms after the state change this progress passes, and the held 5 ms value is lost.
    g.progress_at(33ms, 33);
    EXPECT_EQ(drain(g.queue), (std::vector<std::string>{"progress:33"}));

    // Source safe to remove and a file failure flush too.
    EmitterFixture h;
    h.progress_at(0ms, 0);
    h.progress_at(1ms, 1);
    h.emitter.emit(event::SourceSafeToRemove{3, 300});
    // Progress at 2 ms is still inside the window opened at 0 ms, so it is held until the failure
    // sends it out.
    h.progress_at(2ms, 2);
    h.emitter.emit(event::Failure{"a.mov", "gone", FileIssueReason::SourceDisconnected});
    EXPECT_EQ(drain(h.queue),
              (std::vector<std::string>{"progress:0", "progress:1", "sourceSafeToRemove", "progress:2", "failure"}));
}

TEST(ProgressGate, TheEndFlushesOrDiscardsTheHeldProgress) {
    EmitterFixture ok;
    ok.progress_at(0ms, 0);
    ok.progress_at(10ms, 10);
    ok.emitter.flush();
    ok.emitter.flush();  // nothing held any more
    EXPECT_EQ(drain(ok.queue), (std::vector<std::string>{"progress:0", "progress:10"}));

    EmitterFixture failed;
    failed.progress_at(0ms, 0);
    failed.progress_at(10ms, 10);
    // Drops the held 10 ms progress, so the flush that follows has nothing to send.
    failed.emitter.discard_held();
    failed.emitter.flush();
    EXPECT_EQ(drain(failed.queue), (std::vector<std::string>{"progress:0"}));
}

TEST(SessionEmitter, PayloadsCarryWordsPathTextAndSortedKeys) {
    EmitterFixture f;
    // The CompletedWithWarnings state must come out as "completed_with_warnings", and the infinite
    // throughput as null.
    ProgressSnapshot s = snapshot(7, SessionState::CompletedWithWarnings);
    s.current_file = std::filesystem::path(std::string("DCIM/\xff.MOV"));
    s.throughput_mib_per_sec = std::numeric_limits<double>::infinity();
    s.eta_seconds = 3;
    f.emitter.emit(event::StateChanged{s});
    f.emitter.emit(event::Failure{std::string("x/\xfe"), "read failed", FileIssueReason::SourceReadError});
    // Envelopes leave the queue in the order they were emitted.
    auto state = f.queue.next(0ms);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->payload_json,
              R"({"progress":{"bytesDone":7,"bytesTotal":100,"currentFile":"DCIM/\\xff.MOV","etaSeconds":3,)"
              R"("filesChecked":0,"filesDone":0,"filesToCheck":0,"filesTotal":2,"sessionId":"s1","slotId":"row-1",)"
              R"("state":"completed_with_warnings","throughputMbps":null},"type":"stateChanged"})");
    auto failure = f.queue.next(0ms);
    ASSERT_TRUE(failure);
    // File names that are not UTF-8 text are written in the escaped form of the hash lists and reports.
    EXPECT_EQ(failure->payload_json, R"({"message":"read failed","path":"x/\\xfe","reason":"source_read_error",)"
                                     R"("sessionId":"s1","slotId":"row-1",)"
                                     R"("type":"failure"})");
}
