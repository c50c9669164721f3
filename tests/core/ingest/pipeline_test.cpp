/*
 * Tests whole ingest runs through ingest_with_events. It covers copying a card, the phase sequence
 * reported as StateChanged events, a repeat run that skips identical files, bad destinations
 * refused before any event, the free-space preflight, cancelling while paused, and a card pulled
 * mid-copy. Recorder collects every event the run emits for inspection after it returns.
 * plain_options accepts every file and turns off the cam and card folders, so the destination tree
 * is compared directly against the card's.
 */
#include "core/ingest/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/support/fake_free_space.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::TempDir;
using quivane::test::read_file;
using quivane::test::write_file;

namespace {

struct Recorder {
    std::vector<EngineEvent> events;
    // The sink captures this, so the Recorder must outlive the run that holds the sink.
    EventSink sink() {
        return [this](const EngineEvent& e) { events.push_back(e); };
    }
    // Keeps only StateChanged events and takes the state from their progress, in arrival order.
    std::vector<SessionState> states() const {
        std::vector<SessionState> out;
        for (const auto& e : events) {
            if (auto* s = std::get_if<event::StateChanged>(&e)) out.push_back(s->progress.state);
        }
        return out;
    }
    // Counts events holding one alternative of the EngineEvent variant.
    template <class T> std::size_t count() const {
        return std::count_if(events.begin(), events.end(), [](const EngineEvent& e) { return std::holds_alternative<T>(e); });
    }
};

IngestOptions plain_options() {
    IngestOptions options;
    options.filter = FilterPreset::preset(FilterPreset::Kind::All);
    options.include_cam_folder = false;
    options.include_card_folder = false;
    return options;
}

// Maps each regular file's root-relative path to its contents; directories are not listed. The
// ordered map makes two trees compare equal regardless of directory iteration order.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file(e.path());
    }
    return files;
}

}  // namespace

TEST(IngestPipeline, CopiesAFixtureCardIntoItsLayoutAndReportsEveryPhase) {
    TempDir tmp;
    const fs::path card = tmp / "card";
    // Contents that no media structure check applies to, so the run has no integrity warnings.
    write_file(card / "DCIM/100CANON/IMG_0001.BIN", std::string(70'000, 'r'));
    write_file(card / "DCIM/100CANON/IMG_0002.TXT", "text bytes");
    write_file(card / "PRIVATE/M4ROOT/CLIP/C0001.DAT", std::string(5 << 20, 'v'));
    write_file(card / "empty.dat", "");
    // The .Trashes file is the one left out of the copy, as the erase below shows.
    write_file(card / ".Trashes/x.mov", "skipped");

    Recorder recorder;
    IngestOptions options = plain_options();
    // With a 1 MiB buffer, the 5 MiB file takes several buffer fills.
    options.copy_buffer_size = 1 << 20;
    auto result = ingest_with_events(card, tmp / "dest", options, std::nullopt, recorder.sink());
    ASSERT_TRUE(result.has_value()) << result.error().display();

    EXPECT_EQ(result->status, RunStatus::Completed);
    EXPECT_EQ(result->files_copied, 4u);
    // Four files are copied, the empty one included, and the bytes are 70000 + 10 + 5242880.
    EXPECT_EQ(result->bytes_copied, 70'000u + 10u + (5u << 20));
    EXPECT_TRUE(result->source_safe_to_remove);
    EXPECT_FALSE(result->run_id.has_value());

    auto expected = tree(card);
    expected.erase(".Trashes/x.mov");
    EXPECT_EQ(tree(tmp / "dest"), expected);

    // Only the first three and last two states are pinned, so other states may appear between
    // Copying and Finalizing.
    const auto states = recorder.states();
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(states.front(), SessionState::Scanning);
    EXPECT_EQ(states[1], SessionState::Planning);
    EXPECT_EQ(states[2], SessionState::Copying);
    EXPECT_EQ(states[states.size() - 2], SessionState::Finalizing);
    EXPECT_EQ(states.back(), SessionState::Completed);
    EXPECT_EQ(recorder.count<event::Failure>(), 0u);
    EXPECT_EQ(recorder.count<event::SourceSafeToRemove>(), 0u);  // only with mirrors

    // The same card again: every file is already there and identical.
    auto again = ingest_with_events(card, tmp / "dest", options, std::nullopt, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->files_copied, 0u);
    // All four earlier copies count as skipped, and no warning is raised for them.
    EXPECT_EQ(again->files_skipped, 4u);
    EXPECT_EQ(again->status, RunStatus::Completed);
    EXPECT_TRUE(again->warnings.empty());
}

TEST(IngestPipeline, EmptySourceCompletesWithZeroTotals) {
    TempDir tmp;
    fs::create_directories(tmp / "card");
    Recorder recorder;
    auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, recorder.sink());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, RunStatus::Completed);
    // An empty card still ends in Completed with zero files scanned, not in Failed.
    EXPECT_EQ(result->files_scanned, 0u);
    EXPECT_EQ(recorder.states().back(), SessionState::Completed);
}

TEST(IngestPipeline, RefusesBadDestinationsBeforeAnyEvent) {
    TempDir tmp;
    write_file(tmp / "card/a.mov", "a");
    struct Case {
        std::string name;
        fs::path destination;
        std::function<void(IngestOptions&)> tweak;
        std::string expected;
    };
    const Case cases[] = {
        {"inside source", tmp / "card/out", [](IngestOptions&) {},
         "destination path is inside the source path: source=" + (tmp / "card").string() +
             ", dest=" + (tmp / "card/out").string()},
        {"mirrors without catalog", tmp / "dest",
         [&](IngestOptions& o) {
             o.multi_destination.enabled = true;
             // A local mirror without a catalog is refused as an access failure on the primary
             // destination.
             o.multi_destination.destinations.push_back(DestinationSpec::local_mirror(tmp / "m", 0));
         },
         "failed to access " + (tmp / "dest").string() + ": multi-destination ingest requires --catalog"},
    };
    // Both misconfigurations come back as the returned error before the sink receives any event.
    for (const auto& c : cases) {
        Recorder recorder;
        IngestOptions options = plain_options();
        c.tweak(options);
        auto result = ingest_with_events(tmp / "card", c.destination, options, std::nullopt, recorder.sink());
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().display(), c.expected) << c.name;
        EXPECT_TRUE(recorder.events.empty()) << c.name;
    }
}

// Two 100-byte files plan 200 bytes, so 102 percent is 204. With 203 available, every file fails
// as DestFull, states go straight from Planning to Failed, and there is no Failure event and no
// copy. With 204 available, the run completes. Each FakeFreeSpace is scoped to its own block.
TEST(IngestPipeline, PreflightFailsEveryFileBelow102PercentAndPassesAt102) {
    TempDir tmp;
    write_file(tmp / "card/a.dat", std::string(100, 'a'));
    write_file(tmp / "card/b.dat", std::string(100, 'b'));
    {
        test::FakeFreeSpace free_space(std::optional<std::uint64_t>{203});
        Recorder recorder;
        auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, recorder.sink());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, RunStatus::Failed);
        EXPECT_EQ(result->files_failed, 2u);
        EXPECT_EQ(result->failures[0].message, "destination preflight failed: planned=200 available=203");
        EXPECT_EQ(result->failures[0].reason, FileIssueReason::DestFull);
        EXPECT_EQ(recorder.states(), (std::vector{SessionState::Scanning, SessionState::Planning, SessionState::Failed}));
        EXPECT_EQ(recorder.count<event::Failure>(), 0u);
        EXPECT_FALSE(fs::exists(tmp / "dest/a.dat"));
    }
    {
        test::FakeFreeSpace free_space(std::optional<std::uint64_t>{204});
        auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, {});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, RunStatus::Completed);
    }
}

TEST(IngestPipeline, CancelWhilePausedFailsTheFileInHandAndMarksTheRest) {
    TempDir tmp;
    for (int i = 0; i < 3; ++i) write_file(tmp / "card" / ("f" + std::to_string(i) + ".mov"), "x");
    SessionControl control = SessionControl::create();
    control.set_paused(true);
    Recorder recorder;
    // The sink sets cancel on seeing the Paused state, so the run finds itself cancelled while
    // paused.
    EventSink sink = [&](const EngineEvent& e) {
        recorder.events.push_back(e);
        if (auto* s = std::get_if<event::StateChanged>(&e); s && s->progress.state == SessionState::Paused) {
            control.set_cancelled(true);
        }
    };
    auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), control, sink);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, RunStatus::Cancelled);
    // The file in hand fails with the cancel message and one Failure event. The other two are
    // recorded as not attempted, with that message prefixed, and get no events of their own.
    ASSERT_EQ(result->failures.size(), 3u);
    EXPECT_EQ(result->failures[0].message, "session cancelled by user");
    EXPECT_EQ(result->failures[1].message, "not attempted after fatal failure: session cancelled by user");
    EXPECT_EQ(recorder.count<event::Failure>(), 1u);
    EXPECT_FALSE(result->source_safe_to_remove);
    EXPECT_EQ(recorder.states().back(), SessionState::Cancelled);
}

#include "tests/support/faulty_file_io.hpp"

TEST(IngestPipeline, APulledCardStopsTheLoopAndMarksTheRestNotAttempted) {
    TempDir tmp;
    write_file(tmp / "card/f0.dat", std::string(1024, 'x'));
    // f0 is 1024 bytes, under the 2048-byte fault point, while f1 to f3 are 4096 bytes each.
    for (int i = 1; i < 4; ++i) write_file(tmp / "card" / ("f" + std::to_string(i) + ".dat"), std::string(4096, 'x'));
    test::FaultyFileIo io;
    // Reading any card file past 2 KiB fails and the card is unmounted: f0 copies, f1 fails half-way.
    io.fail_reads(tmp / "card", 2048, EIO, test::FaultyFileIo::Detach::Unmount);
    Recorder recorder;
    auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, recorder.sink());
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // The run still returns a result. f1 fails as SourceDisconnected, f2 and f3 inherit its reason
    // and its prefixed message as not attempted, only one Failure event is sent, and no partial f1
    // is left at the destination.
    EXPECT_EQ(result->status, RunStatus::Failed);
    EXPECT_EQ(result->files_copied, 1u);
    ASSERT_EQ(result->failures.size(), 3u);
    EXPECT_EQ(result->failures[0].path, "f1.dat");
    EXPECT_EQ(result->failures[0].reason, FileIssueReason::SourceDisconnected);
    EXPECT_EQ(result->failures[2].message, "not attempted after fatal failure: " + result->failures[0].message);
    EXPECT_EQ(result->failures[2].reason, FileIssueReason::SourceDisconnected);
    EXPECT_EQ(recorder.count<event::Failure>(), 1u);
    EXPECT_FALSE(result->source_safe_to_remove);
    EXPECT_FALSE(fs::exists(tmp / "dest/f1.dat"));
}
