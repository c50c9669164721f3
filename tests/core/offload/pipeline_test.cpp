#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "tests/support/dit_mode.hpp"
#include "tests/support/fake_free_space.hpp"
#include "tests/support/fake_read_ahead.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/manual_clock.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::read_file;
using quivane::test::TempDir;
using quivane::test::write_file;

namespace {

struct Recorder {
    std::vector<EngineEvent> events;
    EventSink sink() {
        return [this](const EngineEvent& e) { events.push_back(e); };
    }
    std::vector<SessionState> states() const {
        std::vector<SessionState> out;
        for (const auto& e : events) {
            if (auto* s = std::get_if<event::StateChanged>(&e)) out.push_back(s->progress.state);
        }
        return out;
    }
    template <class T>
    std::size_t count() const {
        return std::count_if(events.begin(), events.end(),
                             [](const EngineEvent& e) { return std::holds_alternative<T>(e); });
    }
};

IngestOptions plain_options() {
    IngestOptions options;
    options.filter = FilterPreset::preset(FilterPreset::Kind::All);
    options.include_cam_folder = false;
    options.include_card_folder = false;
    return options;
}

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
    write_file(card / ".Trashes/x.mov", "skipped");

    Recorder recorder;
    IngestOptions options = plain_options();
    options.copy_buffer_size = 1 << 20;
    auto result = ingest_with_events(card, tmp / "dest", options, std::nullopt, recorder.sink());
    ASSERT_TRUE(result.has_value()) << result.error().display();

    EXPECT_EQ(result->status, RunStatus::Completed);
    EXPECT_EQ(result->files_copied, 4u);
    EXPECT_EQ(result->bytes_copied, 70'000u + 10u + (5u << 20));
    EXPECT_TRUE(result->source_safe_to_remove);
    EXPECT_FALSE(result->run_id.has_value());

    auto expected = tree(card);
    expected.erase(".Trashes/x.mov");
    EXPECT_EQ(tree(tmp / "dest"), expected);

    const auto states = recorder.states();
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(states.front(), SessionState::Scanning);
    EXPECT_EQ(states[1], SessionState::Planning);
    EXPECT_EQ(states[2], SessionState::Copying);
    EXPECT_EQ(states[states.size() - 2], SessionState::Finalizing);
    EXPECT_EQ(states.back(), SessionState::Completed);
    EXPECT_EQ(recorder.count<event::Failure>(), 0u);
    EXPECT_EQ(recorder.count<event::SourceSafeToRemove>(), 0u);  // only with backups

    // The same card again: every file is already there and identical.
    auto again = ingest_with_events(card, tmp / "dest", options, std::nullopt, {});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->files_copied, 0u);
    EXPECT_EQ(again->files_skipped, 4u);
    EXPECT_EQ(again->status, RunStatus::Completed);
    EXPECT_TRUE(again->warnings.empty());

    // A different file under one of the names: the card's file goes beside it under a hash name, with a warning.
    write_file(tmp / "dest/DCIM/100CANON/IMG_0002.TXT", "edited on the drive");
    Recorder third;
    auto collided = ingest_with_events(card, tmp / "dest", options, std::nullopt, third.sink());
    ASSERT_TRUE(collided.has_value());
    EXPECT_EQ(collided->files_copied, 1u);
    EXPECT_EQ(collided->files_skipped, 3u);
    EXPECT_EQ(collided->status, RunStatus::CompletedWithWarnings);
    ASSERT_EQ(collided->warnings.size(), 1u);
    EXPECT_EQ(collided->warnings[0].reason, FileIssueReason::NameCollisionResolved);
    EXPECT_EQ(third.count<event::Warning>(), 1u);
    EXPECT_EQ(third.states().back(), SessionState::CompletedWithWarnings);
    EXPECT_EQ(read_file(tmp / "dest/DCIM/100CANON/IMG_0002.TXT"), "edited on the drive");
    const std::string prefix = "destination existed with different content; writing ";
    ASSERT_TRUE(collided->warnings[0].message.starts_with(prefix));
    EXPECT_EQ(read_file(collided->warnings[0].message.substr(prefix.size())), "text bytes");
}

// A file forty folders down is copied like any other: no part of a card is left unscanned while the card is called
// safe to remove.
TEST(IngestPipeline, AFileFortyFoldersDownIsCopied) {
    TempDir tmp;
    fs::path deep = "card";
    for (int i = 0; i < 40; ++i)
        deep /= "d" + std::to_string(i);
    write_file(tmp / deep / "DEEP.DAT", "deep bytes");
    write_file(tmp / "card/TOP.DAT", "top");
    auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, {});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->files_scanned, 2u);
    EXPECT_EQ(result->files_copied, 2u);
    EXPECT_EQ(result->status, RunStatus::Completed);
    EXPECT_TRUE(result->source_safe_to_remove);
    EXPECT_EQ(read_file(tmp / "dest" / deep.lexically_relative("card") / "DEEP.DAT"), "deep bytes");
}

TEST(IngestPipeline, EmptySourceCompletesWithZeroTotals) {
    TempDir tmp;
    fs::create_directories(tmp / "card");
    Recorder recorder;
    auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, recorder.sink());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, RunStatus::Completed);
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
        {"through a new folder on the source", tmp / "card/new/../../dest", [](IngestOptions&) {},
         "destination path is inside the source path: source=" + (tmp / "card").string() +
             ", dest=" + (tmp / "card/new").string()},
        {"backups without catalog", tmp / "dest",
         [&](IngestOptions& o) {
             o.safety_backups.enabled = true;
             o.safety_backups.destinations.push_back(BackupSpec::local_backup(tmp / "m", 0));
         },
         "failed to access " + (tmp / "dest").string() + ": multi-destination ingest requires --catalog"},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        IngestOptions options = plain_options();
        c.tweak(options);
        auto result = ingest_with_events(tmp / "card", c.destination, options, std::nullopt, recorder.sink());
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().display(), c.expected) << c.name;
        EXPECT_TRUE(recorder.events.empty()) << c.name;
        EXPECT_EQ(tree(tmp / "card").size(), 1u) << c.name;
        EXPECT_FALSE(fs::exists(tmp / "card/new")) << c.name;
    }
}

// Below 102 % free nothing is copied: no file is attempted (none failed, all not copied), and the run fails with the
// shortage as its reason, said as it happens (naming the destination) and kept among its warnings.
TEST(IngestPipeline, PreflightStopsTheRunBelow102PercentAndPassesAt102) {
    TempDir tmp;
    write_file(tmp / "card/a.dat", std::string(100, 'a'));
    write_file(tmp / "card/b.dat", std::string(100, 'b'));
    {
        test::FakeFreeSpace free_space(std::optional<std::uint64_t>{203});
        Recorder recorder;
        auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, recorder.sink());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, RunStatus::Failed);
        EXPECT_EQ(result->files_failed, 0u);
        EXPECT_EQ(result->files_not_copied, 2u);
        const std::string message =
            "destination preflight failed: 204 bytes needed with the 2 % kept free, 203 bytes free";
        EXPECT_EQ(
            result->failures,
            (std::vector<FileFailure>{{tmp / "dest", message, FileIssueReason::DestFull, DriveRoom{204, 203, 2}}}));
        EXPECT_EQ(result->warnings,
                  (std::vector<FileWarning>{
                      {{}, "2 file(s) not copied: " + message, FileIssueReason::DestFull, DriveRoom{204, 203, 2}}}));
        EXPECT_EQ(recorder.states(),
                  (std::vector{SessionState::Scanning, SessionState::Planning, SessionState::Failed}));
        ASSERT_EQ(recorder.count<event::Failure>(), 1u);
        EXPECT_FALSE(fs::exists(tmp / "dest/a.dat"));
    }
    {
        test::FakeFreeSpace free_space(std::optional<std::uint64_t>{204});
        auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, {});
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, RunStatus::Completed);
    }
}

// A cancel fails no file: the file in hand and the ones after it were never copied, and the cancel is what stopped
// the run, kept among its warnings with how many files it left.
TEST(IngestPipeline, CancelWhilePausedLeavesTheFileInHandAndTheRestNotCopied) {
    TempDir tmp;
    for (int i = 0; i < 3; ++i)
        write_file(tmp / "card" / ("f" + std::to_string(i) + ".mov"), "x");
    SessionControl control = SessionControl::create();
    control.set_paused(true);
    Recorder recorder;
    EventSink sink = [&](const EngineEvent& e) {
        recorder.events.push_back(e);
        if (auto* s = std::get_if<event::StateChanged>(&e); s && s->progress.state == SessionState::Paused) {
            control.set_cancelled(true);
        }
    };
    auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), control, sink);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->status, RunStatus::Cancelled);
    EXPECT_EQ(result->failures,
              (std::vector<FileFailure>{{"f0.mov", "session cancelled by user", FileIssueReason::CancelledByUser}}));
    EXPECT_EQ(result->files_failed, 0u);
    EXPECT_EQ(result->files_not_copied, 3u);
    EXPECT_EQ(result->warnings,
              (std::vector<FileWarning>{
                  {{}, "3 file(s) not copied: session cancelled by user", FileIssueReason::CancelledByUser}}));
    EXPECT_EQ(recorder.count<event::Failure>(), 0u);
    EXPECT_FALSE(result->source_safe_to_remove);
    EXPECT_EQ(recorder.states().back(), SessionState::Cancelled);
}

// A pulled card: the files fully read before the pull are copied and counted, in card order up to the first file
// that met the pulled card, which is the run's one failure; every file after it is not copied. Small files are read
// by several writing threads at once, so which file meets the pull first is a matter of timing there; files larger
// than a block are read by one thread in card order, so there the file read before the pull is known.
TEST(IngestPipeline, APulledCardStopsTheLoopAndMarksTheRestNotAttempted) {
    struct Case {
        const char* name;
        std::size_t block;                  // copy block: the later files are below it (any writer) or not (one writer)
        std::optional<std::size_t> copied;  // the files known to be read before the pull, when the order is fixed
    };
    const Case cases[] = {
        {"small files on several writers", std::size_t{1} << 20, std::nullopt},
        {"files larger than a block on one writer in card order", 2048, 1},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        for (int i = 0; i < 4; ++i)
            write_file(tmp / "card" / ("f" + std::to_string(i) + ".dat"), std::string(4096, 'x'));
        test::FaultyFileIo io;
        // Reading f1 past 2 KiB fails and the card is pulled. Every file is the same size, so on one writer f0 (larger
        // than a block too) has been read whole before f1 is read at all. (The card is taken away by its path: an
        // unmount of the double detaches a device, which here the destination shares.)
        io.fail_reads(tmp / "card" / "f1.dat", 2048, EIO, test::FaultyFileIo::Detach::Vanish, tmp / "card");
        IngestOptions options = plain_options();
        options.copy_buffer_size = c.block;
        Recorder recorder;
        auto result = ingest_with_events(tmp / "card", tmp / "dest", options, std::nullopt, recorder.sink());
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
        EXPECT_EQ(result->status, RunStatus::Failed) << c.name;
        if (c.copied) {
            EXPECT_EQ(result->files_copied, *c.copied) << c.name;
        }
        // One failure, on the first file in card order that was not copied; the files after it were never
        // attempted: not failed, not copied.
        ASSERT_EQ(result->failures.size(), 1u) << c.name;
        EXPECT_EQ(result->failures[0].path, "f" + std::to_string(result->files_copied) + ".dat") << c.name;
        EXPECT_EQ(result->failures[0].reason, FileIssueReason::SourceDisconnected) << c.name;
        EXPECT_EQ(result->files_failed, 1u) << c.name;
        EXPECT_EQ(result->files_copied + result->files_failed + result->files_not_copied, 4u) << c.name;
        EXPECT_EQ(recorder.count<event::Failure>(), 1u) << c.name;
        EXPECT_FALSE(result->source_safe_to_remove) << c.name;
        // The destination holds exactly the files counted as copied, each whole, and nothing half-written.
        std::map<std::string, std::string> copied;
        for (std::uint64_t i = 0; i < result->files_copied; ++i) {
            const std::string name = "f" + std::to_string(i) + ".dat";
            copied[name] = read_file(tmp / "card" / name);
        }
        const auto on_destination = fs::exists(tmp / "dest") ? tree(tmp / "dest") : decltype(copied){};
        EXPECT_EQ(on_destination, copied) << c.name;
    }
}

TEST(IngestPipeline, CopyFaultsStopTheLoopOnlyWhenTheyAreFatal) {
    struct Case {
        const char* name;
        bool on_source;
        int error;
        FileIssueReason reason;
        bool stops;  // later files are not attempted
    };
    const Case cases[] = {
        {"card read error", true, EIO, FileIssueReason::SourceReadError, false},
        {"destination full", false, ENOSPC, FileIssueReason::DestFull, true},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        write_file(tmp / "card/f0.dat", std::string(1024, 'x'));
        for (int i = 1; i < 4; ++i)
            write_file(tmp / "card" / ("f" + std::to_string(i) + ".dat"), std::string(4096, 'x'));
        test::FaultyFileIo io;
        // f1 fails half-way; f0 is too short to reach the fault.
        if (c.on_source) {
            io.fail_reads(tmp / "card/f1.dat", 2048, c.error);
        } else {
            io.fail_writes(tmp / "dest", 2048, c.error);
        }
        Recorder recorder;
        auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, recorder.sink());
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
        EXPECT_EQ(result->status, RunStatus::Failed) << c.name;
        ASSERT_FALSE(result->failures.empty()) << c.name;
        EXPECT_EQ(result->failures[0].path, "f1.dat") << c.name;
        EXPECT_EQ(result->failures[0].reason, c.reason) << c.name;
        EXPECT_EQ(result->files_copied, c.stops ? 1u : 3u) << c.name;
        EXPECT_EQ(result->failures.size(), 1u) << c.name;
        EXPECT_EQ(result->files_not_copied, c.stops ? 2u : 0u) << c.name;
        EXPECT_EQ(recorder.count<event::Failure>(), 1u) << c.name;
        // The failed file is kept with its reason, whichever side failed.
        ASSERT_EQ(result->integrity_issues.size(), 1u) << c.name;
        EXPECT_EQ(result->integrity_issues[0].reason, c.reason) << c.name;
        EXPECT_FALSE(result->source_safe_to_remove) << c.name;
        EXPECT_FALSE(fs::exists(tmp / "dest/f1.dat")) << c.name;
        EXPECT_EQ(fs::exists(tmp / "dest/f3.dat"), !c.stops) << c.name;
    }
}

TEST(IngestPipeline, WithoutACatalogTheCardKeepsItsTreeUnderTheDateAndDitFolders) {
    const CalendarDate june20{2026, 6, 20};
    struct Case {
        const char* name;
        bool dit;
        bool cam_folder;
        bool card_folder;
        std::size_t date_preset;
        const char* date_folder;
        std::string prefix;  // where the card's tree lands under the destination root
    };
    const Case cases[] = {
        {"DIT, nested date, cam and card", true, true, true, 4, "2026/06/20", "2026/06/20/A/A001/"},
        {"DIT, card folder only", true, false, true, 0, "2026-06-20", "2026-06-20/A001/"},
        // Outside DIT mode the names are not folders without a catalog.
        {"not DIT", false, true, true, 1, "20260620", "20260620/"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        const fs::path card = tmp / "card";
        write_file(card / "PRIVATE/M4ROOT/CLIP/C0001.MXF", std::string(300'000, 'v'));
        write_file(card / "PRIVATE/M4ROOT/CLIP/C0001M01.XML", "<clip/>");
        write_file(card / "DCIM/100/notes.txt", "text");
        write_file(card / "A.WAV", "");
        write_file(card / ".Trashes/x.mxf", "never copied");
        // A temporary file an earlier crash left in this run's folders.
        write_file(tmp / "dest" / c.prefix / "PRIVATE/M4ROOT/CLIP/C0002.MXF.qvpart", "partial");

        IngestOptions options;
        options.filter = FilterPreset::preset(c.dit ? FilterPreset::Kind::Video : FilterPreset::Kind::All);
        test::use_dit_mode(options, c.dit);
        options.cam_display = "A";
        options.card_display = "A001";
        options.include_cam_folder = c.cam_folder;
        options.include_card_folder = c.card_folder;
        options.date_folders = DateFolderConfig{true, *DateFolderFormat::preset(c.date_preset)};
        options.fixed_run_date = june20;
        options.copy_buffer_size = 64 * 1024;
        auto result = ingest_with_events(card, tmp / "dest", options, std::nullopt, {});
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
        EXPECT_EQ(result->status, RunStatus::Completed) << c.name;
        EXPECT_EQ(result->orphan_partials_removed, 1u) << c.name;
        EXPECT_EQ(result->files_filtered, 0u) << c.name;  // DIT mode copies every file whatever the filter
        EXPECT_EQ(result->files_copied, 4u) << c.name;

        std::map<std::string, std::string> expected;
        for (const auto& [relative, bytes] : tree(card)) {
            if (!relative.starts_with(".Trashes/")) expected[c.prefix + relative] = bytes;
        }
        EXPECT_EQ(tree(tmp / "dest"), expected) << c.name;
        EXPECT_EQ(result->date_folder, c.date_folder) << c.name;
    }
}

TEST(IngestPipeline, NamesThatAreNotOneFolderAreRefusedBeforeAnythingIsWritten) {
    TempDir tmp;
    write_file(tmp / "card/a.mov", "a");
    const fs::path outside = tmp / "outside";
    struct Case {
        const char* name;
        std::function<void(IngestOptions&)> tweak;
        std::string message;
    };
    const auto catalog = [&](std::string cam, std::string card) {
        CatalogConfig config;
        config.catalog_path = tmp / "catalog.sqlite3";
        config.project_id = "p";
        config.cam_id = "cam";
        config.cam_name = std::move(cam);
        config.card_id = "card";
        config.card_subfolder = std::move(card);
        return config;
    };
    const Case cases[] = {
        {"camDisplay ..", [](IngestOptions& o) { o.cam_display = ".."; },
         "camDisplay must be a single folder name: \"..\""},
        {"cardDisplay a/b", [](IngestOptions& o) { o.card_display = "a/b"; },
         "cardDisplay must be a single folder name: \"a/b\""},
        {"camDisplay absolute", [&](IngestOptions& o) { o.cam_display = outside.string(); },
         "camDisplay must be a single folder name: \"" + outside.string() + "\""},
        {"camName ..", [&](IngestOptions& o) { o.catalog = catalog("..", "A001"); },
         "camName must be a single folder name: \"..\""},
        {"cardSubfolder absolute", [&](IngestOptions& o) { o.catalog = catalog("A", outside.string()); },
         "cardSubfolder must be a single folder name: \"" + outside.string() + "\""},
    };
    for (const auto& c : cases) {
        IngestOptions options = plain_options();
        test::use_dit_mode(options, true);
        options.cam_display = "A";
        options.card_display = "A001";
        options.include_cam_folder = true;
        options.include_card_folder = true;
        c.tweak(options);
        Recorder recorder;
        auto result = ingest_with_events(tmp / "card", tmp / "dest", options, std::nullopt, recorder.sink());
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error().display(), "failed to access " + (tmp / "dest").string() + ": " + c.message) << c.name;
        EXPECT_TRUE(recorder.events.empty()) << c.name;
        EXPECT_FALSE(fs::exists(tmp / "dest")) << c.name;
        EXPECT_FALSE(fs::exists(outside)) << c.name;
        EXPECT_FALSE(fs::exists(tmp / "catalog.sqlite3")) << c.name;
    }
}

TEST(IngestPipeline, TwoIngestsIntoOneFolderLeaveEachOthersTemporaryFilesAlone) {
    TempDir tmp;
    const fs::path dest = tmp / "dest";
    const std::string first_clip(3 << 20, 'a');
    write_file(tmp / "first/CLIP/C0001.MXF", first_clip);
    // The second card holds a different clip under the same name, and one of its own.
    write_file(tmp / "second/CLIP/C0001.MXF", std::string(1 << 20, 'b'));
    write_file(tmp / "second/CLIP/C0002.MXF", std::string(1 << 20, 'c'));
    const fs::path first_temp = dest / "CLIP/C0001.MXF.qvpart";

    IngestOptions options = plain_options();
    options.copy_buffer_size = 64 * 1024;
    std::optional<Result<IngestResult>> second;
    bool first_temp_survived = false;
    // Half-way through the first card's clip, the second ingest runs start to end on a thread of its own.
    EventSink first_sink = [&](const EngineEvent& e) {
        const auto* p = std::get_if<event::Progress>(&e);
        if (second || !p || p->progress.bytes_done < (1u << 20)) return;
        write_file(dest / "CLIP/C0003.MXF.qvpart", "left by a crash");
        second = std::async(std::launch::async, [&] {
                     return ingest_with_events(tmp / "second", dest, options, std::nullopt, {});
                 }).get();
        first_temp_survived = fs::exists(first_temp);
    };
    auto first = ingest_with_events(tmp / "first", dest, options, std::nullopt, first_sink);

    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->has_value()) << second->error().display();
    // Its clean-up removed only the crash's leftover, not the temporary file being written.
    EXPECT_EQ((*second)->orphan_partials_removed, 1u);
    EXPECT_TRUE(first_temp_survived);
    EXPECT_FALSE(fs::exists(dest / "CLIP/C0003.MXF.qvpart"));
    // Nor did it take over that temporary file for its own clip of the same name: that one file fails.
    EXPECT_EQ((*second)->files_copied, 1u);
    ASSERT_EQ((*second)->failures.size(), 1u);
    EXPECT_EQ((*second)->failures[0].path, "CLIP/C0001.MXF");
    EXPECT_EQ((*second)->failures[0].reason, FileIssueReason::DestWriteError);
    EXPECT_EQ(read_file(dest / "CLIP/C0002.MXF"), std::string(1 << 20, 'c'));

    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(first->status, RunStatus::Completed);
    EXPECT_EQ(first->files_copied, 1u);
    EXPECT_EQ(read_file(dest / "CLIP/C0001.MXF"), first_clip);
    EXPECT_FALSE(fs::exists(first_temp));
}

TEST(IngestPipeline, APathWithANulByteIsRefusedBeforeAnythingIsWritten) {
    TempDir tmp;
    write_file(tmp / "card/a.dat", "a");
    fs::create_directories(tmp / "open");
    // "<tmp>/open\0/deeper" would otherwise be read by the system as "<tmp>/open".
    const fs::path with_nul = (tmp / "open").native() + std::string("\0/deeper", 8);
    Recorder recorder;
    auto result = ingest_with_events(tmp / "card", with_nul, plain_options(), std::nullopt, recorder.sink());
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().display().find("path contains a NUL byte"), std::string::npos);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_TRUE(fs::is_empty(tmp / "open"));

    auto from_card = ingest_with_events((tmp / "card").native() + std::string("\0x", 2), tmp / "dest", plain_options(),
                                        std::nullopt, {});
    ASSERT_FALSE(from_card.has_value());
    EXPECT_FALSE(fs::exists(tmp / "dest"));
}

// A card file that grows after the scan is copied twice, both times with more bytes than planned, and then fails
// alone; its neighbours are copied, whether the file is announced in a batch of small ones or as it goes.
TEST(IngestPipeline, AFileThatGrowsAfterTheScanIsTriedTwiceThenFailsAlone) {
    for (const std::size_t block : {std::size_t{1} << 20, std::size_t{256}}) {
        SCOPED_TRACE(block);
        TempDir tmp;
        for (int i = 0; i < 3; ++i) {
            write_file(tmp / "card" / ("f" + std::to_string(i) + ".dat"), std::string(512, static_cast<char>('a' + i)));
        }
        Recorder recorder;
        EventSink sink = [&](const EngineEvent& e) {
            recorder.events.push_back(e);
            const auto* s = std::get_if<event::StateChanged>(&e);
            if (s && s->progress.state == SessionState::Copying && recorder.states().size() == 3) {
                std::ofstream(tmp / "card" / "f1.dat", std::ios::app) << "more";
            }
        };
        IngestOptions options = plain_options();
        options.copy_buffer_size = block;
        auto result = ingest_with_events(tmp / "card", tmp / "dest", options, std::nullopt, sink);
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->status, RunStatus::Failed);
        EXPECT_EQ(result->files_copied, 2u);
        EXPECT_EQ(result->files_retried, 0u);
        ASSERT_EQ(result->failures.size(), 1u);
        EXPECT_EQ(result->failures[0].path, "f1.dat");
        EXPECT_EQ(result->failures[0].reason, FileIssueReason::ChecksumMismatch);
        EXPECT_EQ(result->failures[0].message, "copied size mismatch for f1.dat: source=512 dest=516");
        EXPECT_EQ(recorder.count<event::Failure>(), 1u);
        // Both attempts read the whole file.
        std::uint64_t bytes = 0;
        for (const auto& e : recorder.events) {
            if (const auto* p = std::get_if<event::Progress>(&e)) bytes = p->progress.bytes_done;
        }
        EXPECT_EQ(bytes, 512u + 516u + 516u + 512u);
        EXPECT_FALSE(fs::exists(tmp / "dest" / "f1.dat"));
        EXPECT_TRUE(fs::exists(tmp / "dest" / "f2.dat"));
        EXPECT_EQ(test::partials_under(tmp / "dest"), std::vector<std::string>{});
    }
}

// Small copies are made durable a batch at a time, by one sync of their folder. When that sync fails, none of the
// copies in that folder counts as copied; the copies in other folders do, unless the failure ends the run. The clock
// stands still during the first run, so the five copies wait in one batch whatever the machine's load: when the
// failure ends the run, the copies of the other folder are placed and synced but neither recorded nor counted.
TEST(IngestPipeline, CopiesWhoseFolderCannotBeSyncedAreNotCounted) {
    struct Case {
        int error;
        FileIssueReason reason;
        bool stops;
    };
    for (const Case c :
         {Case{EIO, FileIssueReason::DestWriteError, false}, Case{ENOSPC, FileIssueReason::DestFull, true}}) {
        SCOPED_TRACE(c.error);
        TempDir tmp;
        const std::vector<std::string> files = {"a/f0.dat", "a/f1.dat", "a/f2.dat", "b/g0.dat", "b/g1.dat"};
        for (const auto& f : files)
            write_file(tmp / "card" / f, std::string(512, f[3]));
        Recorder recorder;
        auto result = [&] {
            test::FaultyFileIo io;
            test::ManualClock clock;
            io.fail_folder_syncs(tmp / "dest" / "a", c.error);
            return ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, recorder.sink());
        }();
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->status, RunStatus::Failed);
        const std::string message = "failed to write " + (tmp / "dest" / "a").string() + ": " + std::strerror(c.error) +
                                    " (os error " + std::to_string(c.error) + ")";
        std::vector<FileFailure> want;
        if (c.stops) {
            // The files after the first failed one were never attempted.
            want.push_back({"a/f0.dat", message, c.reason});
            EXPECT_EQ(result->files_not_copied, files.size() - 1);
        } else {
            for (std::size_t i = 0; i < 3; ++i)
                want.push_back({files[i], message, c.reason});
        }
        EXPECT_EQ(result->failures, want);
        EXPECT_EQ(result->files_copied, c.stops ? 0u : 2u);
        EXPECT_EQ(recorder.count<event::Failure>(), c.stops ? 1u : 3u);
        EXPECT_EQ(test::partials_under(tmp / "dest"), std::vector<std::string>{});
        // A copy whose folder was never synced does not keep its final name, where a later run would take it for a
        // finished copy.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_FALSE(fs::exists(tmp / "dest" / files[i])) << files[i];

        // The next run copies them again; the copies in the synced folder are found identical and taken as they are.
        auto again = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, {});
        ASSERT_TRUE(again.has_value()) << again.error().display();
        EXPECT_TRUE(again->failures.empty());
        EXPECT_EQ(again->files_copied, 3u);
        EXPECT_EQ(again->files_skipped, 2u);
        EXPECT_EQ(tree(tmp / "dest"), tree(tmp / "card"));
    }
}

// Small copies are renamed in folders their writers hold open and proven with their batch. A folder moved away
// after its copies were renamed in it, and another made in its place, before the batch is made durable: the sync of
// the path reaches the new folder, but the copies lie in the one moved away. None of them counts, none keeps its
// final name there, and the other folder's copies count as usual.
TEST(IngestPipeline, CopiesInAFolderMovedAwayBeforeTheirBatchIsDurableAreNotCounted) {
    TempDir tmp;
    const std::vector<std::string> files = {"a/f0.dat", "a/f1.dat", "a/f2.dat", "b/g0.dat", "b/g1.dat"};
    for (const auto& f : files)
        write_file(tmp / "card" / f, std::string(512, f[3]));
    const fs::path moved = tmp / "moved";
    bool swapped = false;
    auto result = [&] {
        test::FaultyFileIo io;
        // The batch's age never runs out: the batch ends with the card.
        test::ManualClock clock;
        io.on_folder_open(tmp / "dest" / "a", [&](const fs::path& folder) {
            if (swapped || folder != tmp / "dest" / "a" || !test::holds_a_file(folder)) return;
            swapped = true;
            fs::rename(folder, moved);
            fs::create_directory(folder);
        });
        return ingest_with_events(tmp / "card", tmp / "dest", plain_options(), std::nullopt, {});
    }();
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->status, RunStatus::Failed);
    ASSERT_EQ(result->failures.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result->failures[i].path, files[i]);
        EXPECT_EQ(result->failures[i].reason, FileIssueReason::DestWriteError);
    }
    EXPECT_EQ(result->files_copied, 2u);
    EXPECT_TRUE(fs::is_empty(moved));
    EXPECT_TRUE(fs::is_empty(tmp / "dest" / "a"));
    EXPECT_EQ(test::partials_under(tmp / "dest"), std::vector<std::string>{});
}

// A file of exactly one block (a still of 4 MiB under the usual 4 MiB block) is copied as the smaller ones are: on
// any writer, and made durable with its batch, one folder sync for the batch instead of one per file. Files larger
// than a block still sync their folder each.
TEST(IngestPipeline, FilesOfExactlyOneBlockShareTheirBatchsFolderSync) {
    constexpr std::size_t kBlock = 4096;
    struct Case {
        const char* name;
        std::size_t size;
        int syncs;
    };
    for (const Case c : {Case{"one block", kBlock, 1}, Case{"one block and a byte", kBlock + 1, 6}}) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        for (int i = 0; i < 6; ++i)
            write_file(tmp / "card/a" / ("f" + std::to_string(i) + ".dat"), std::string(c.size, char('a' + i)));
        IngestOptions options = plain_options();
        options.copy_buffer_size = kBlock;
        int folder_syncs = 0;
        auto result = [&] {
            test::FaultyFileIo io;
            // The batch's age never runs out: the batch ends with the card.
            test::ManualClock clock;
            io.on_folder_open(tmp / "dest" / "a", [&](const fs::path& folder) {
                if (folder == tmp / "dest" / "a") ++folder_syncs;
            });
            return ingest_with_events(tmp / "card", tmp / "dest", options, std::nullopt, {});
        }();
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->status, RunStatus::Completed);
        EXPECT_EQ(result->files_copied, 6u);
        EXPECT_EQ(folder_syncs, c.syncs);
        EXPECT_EQ(tree(tmp / "dest"), tree(tmp / "card"));
    }
}

// A file rewritten in place (same size) while it is read gives bytes that match neither version. The attempt fails
// when the source's times no longer match those it was opened with; a second attempt copies the file as it then
// is, and a source still changing fails the file.
TEST(IngestPipeline, ASourceRewrittenDuringItsCopyFailsThatAttempt) {
    struct Case {
        const char* name;
        int rewrites;  // how many attempts find the file rewritten half-way
    };
    for (const Case c : {Case{"rewritten once", 1}, Case{"rewritten during both attempts", 2}}) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        constexpr std::size_t kSize = 256 * 1024;
        const fs::path source = tmp / "card" / "clip.dat";
        write_file(source, test::varied_bytes(kSize, 1));
        write_file(tmp / "card" / "next.dat", "the next file");
        std::string latest = test::file_bytes(source);
        int rewritten = 0;
        test::FaultyFileIo io;
        // Half-way through each reading of the file, its first and last 4 KiB are written anew.
        io.on_read(source, kSize / 2, [&](const fs::path&) {
            if (rewritten >= c.rewrites) return;
            ++rewritten;
            const std::string fresh = test::varied_bytes(4096, 100 + static_cast<std::uint32_t>(rewritten));
            std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
            file.write(fresh.data(), static_cast<std::streamsize>(fresh.size()));
            file.seekp(static_cast<std::streamoff>(kSize - fresh.size()));
            file.write(fresh.data(), static_cast<std::streamsize>(fresh.size()));
            file.close();
            latest = test::file_bytes(source);
        });
        IngestOptions options = plain_options();
        options.copy_buffer_size = 64 * 1024;
        auto result = ingest_with_events(tmp / "card", tmp / "dest", options, std::nullopt, {});
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(rewritten, c.rewrites);
        EXPECT_EQ(result->files_retried, c.rewrites == 1 ? 1u : 0u);
        EXPECT_TRUE(fs::exists(tmp / "dest" / "next.dat"));
        EXPECT_EQ(test::partials_under(tmp / "dest"), std::vector<std::string>{});
        if (c.rewrites == 1) {
            EXPECT_TRUE(result->failures.empty());
            EXPECT_EQ(result->files_copied, 2u);
            EXPECT_TRUE(test::file_bytes(tmp / "dest" / "clip.dat") == latest);
        } else {
            EXPECT_EQ(result->status, RunStatus::Failed);
            EXPECT_EQ(result->files_copied, 1u);
            EXPECT_EQ(result->failures,
                      (std::vector<FileFailure>{{"clip.dat", "source changed while it was copied: clip.dat",
                                                 FileIssueReason::SourceReadError}}));
            EXPECT_FALSE(fs::exists(tmp / "dest" / "clip.dat"));
        }
    }
}

// A batch of small copies is made durable while the loop waits for the next file, or at a pause. When its folder
// sync finds the drive full, the run ends there: the file being waited for is not copied, and every file is
// counted once, failed or not attempted.
TEST(IngestPipeline, AFatalFolderSyncFoundWhileWaitingOrPausedStopsTheLoopAndCountsEachFileOnce) {
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "at a pause" : "while waiting");
        TempDir tmp;
        const std::vector<std::string> files = {"a/f0.dat", "a/f1.dat", "a/f2.dat"};
        for (const auto& f : files)
            write_file(tmp / "card" / f, std::string(512, f[3]));
        SessionControl control = SessionControl::create();
        test::FaultyFileIo io;
        io.fail_folder_syncs(tmp / "dest" / "a", ENOSPC);
        // The next file's source reads slowly, so f0's batch is made durable while the loop waits for it; with
        // `pause`, a pause is asked for then as well, and lifted once the run says it is paused.
        io.on_read(tmp / "card" / "a" / "f1.dat", 0, [&](const fs::path&) {
            if (pause) control.set_paused(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        });
        Recorder recorder;
        EventSink sink = [&](const EngineEvent& e) {
            recorder.events.push_back(e);
            const auto* s = std::get_if<event::StateChanged>(&e);
            if (s && s->progress.state == SessionState::Paused) control.set_paused(false);
        };
        auto result = ingest_with_events(tmp / "card", tmp / "dest", plain_options(), control, sink);
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->status, RunStatus::Failed);
        const std::string message =
            "failed to write " + (tmp / "dest" / "a").string() + ": " + std::strerror(ENOSPC) + " (os error 28)";
        EXPECT_EQ(result->failures, (std::vector<FileFailure>{{"a/f0.dat", message, FileIssueReason::DestFull}}));
        EXPECT_EQ(result->files_copied, 0u);
        EXPECT_EQ(result->files_failed, 1u);
        EXPECT_EQ(result->files_not_copied, 2u);
        EXPECT_EQ(recorder.count<event::Failure>(), 1u);
        // Only f0 was ever started or done.
        std::uint64_t done = 0;
        for (const auto& e : recorder.events) {
            if (const auto* p = std::get_if<event::Progress>(&e)) {
                done = p->progress.files_done;
                if (p->progress.current_file) {
                    EXPECT_EQ(*p->progress.current_file, "a/f0.dat");
                }
            }
        }
        EXPECT_EQ(done, 1u);
        for (const auto& f : files)
            EXPECT_FALSE(fs::exists(tmp / "dest" / f)) << f;
        EXPECT_EQ(test::partials_under(tmp / "dest"), std::vector<std::string>{});
    }
}

TEST(IngestPipeline, ADestinationUnmountedMidRunStopsTheLoopInsteadOfCopyingElsewhere) {
    struct Case {
        const char* name;
        std::size_t files_done;  // the drive goes away once this many files are done
    };
    for (const Case c : {Case{"before the first file", 0}, Case{"once the first file is done", 1}}) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        for (int i = 0; i < 3; ++i) {
            write_file(tmp / "card" / ("f" + std::to_string(i) + ".dat"), std::string(512, 'x'));
        }
        test::FaultyFileIo io;
        Recorder recorder;
        bool gone = false;
        EventSink sink = [&](const EngineEvent& e) {
            recorder.events.push_back(e);
            const auto* s = std::get_if<event::StateChanged>(&e);
            const auto* p = std::get_if<event::Progress>(&e);
            const bool now = c.files_done == 0
                                 ? s && s->progress.state == SessionState::Copying
                                 : p && p->progress.files_done == c.files_done && !p->progress.current_file;
            if (now && !gone) {
                io.detach(tmp / "dest", test::FaultyFileIo::Detach::Unmount);
                gone = true;
            }
        };
        IngestOptions options = plain_options();
        // Files of more than one block are announced as they are copied, not with a batch of small ones.
        options.copy_buffer_size = 256;
        auto result = ingest_with_events(tmp / "card", tmp / "dest", options, std::nullopt, sink);
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->status, RunStatus::Failed);
        EXPECT_EQ(result->files_copied, c.files_done);
        ASSERT_EQ(result->failures.size(), 1u);
        EXPECT_EQ(result->files_not_copied, 2u - c.files_done);
        const FileFailure& failure = result->failures[0];
        EXPECT_EQ(failure.path, "f" + std::to_string(c.files_done) + ".dat");
        EXPECT_EQ(failure.reason, FileIssueReason::DestDisconnected);
        if (c.files_done == 0) {
            // Found before the file is started: nothing of it was written.
            EXPECT_EQ(failure.message,
                      "failed to write " + (tmp / "dest").string() + ": " + std::strerror(ENODEV) + " (os error 19)");
        } else {
            // The next file may already be written when the drive goes; it is then not placed.
            EXPECT_TRUE(failure.message.starts_with("failed to write " + (tmp / "dest").string())) << failure.message;
        }
        EXPECT_FALSE(fs::exists(tmp / "dest" / failure.path));
        EXPECT_FALSE(result->source_safe_to_remove);
    }
}

// The card is read ahead in card order while the run waits on its camera facts and its opening, and that reading is
// over before the copies start: a slow card's read-ahead never runs beside the copies, and the copies are the same.
TEST(IngestPipeline, ReadsTheCardAheadBeforeItsCopiesAndEndsThatBeforeThey) {
    TempDir tmp;
    const fs::path card = tmp / "card";
    write_file(card / "A/1.BIN", std::string(3000, 'a'));
    write_file(card / "B/2.BIN", std::string(5000, 'b'));
    std::atomic<SessionState> state{SessionState::Idle};
    std::atomic<SessionState> state_at_end{SessionState::Idle};
    test::FakeReadAhead fake([&](const fs::path&, std::uint64_t at_most, const std::function<bool()>& stop) {
        while (!stop())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state_at_end = state.load();
        return at_most;
    });
    // The run is held at its planning (the sink runs on its thread) until the card's reading has begun.
    const EventSink sink = [&](const EngineEvent& e) {
        const auto* s = std::get_if<event::StateChanged>(&e);
        if (s == nullptr) return;
        state = s->progress.state;
        for (int i = 0; i < 10000 && state == SessionState::Planning && fake.calls().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto result = ingest_with_events(card, tmp / "dest", plain_options(), std::nullopt, sink);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->files_copied, 2u);
    EXPECT_EQ(tree(tmp / "dest"), tree(card));
    ASSERT_EQ(fake.calls().size(), 1u);
    EXPECT_EQ(fake.calls().front().path, card / "A/1.BIN");
    EXPECT_EQ(state_at_end, SessionState::Planning);
}
