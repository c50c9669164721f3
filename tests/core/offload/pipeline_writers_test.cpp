// An ingest of a card of small files, which the copy loop writes and syncs several at a time. One file's sync is
// held while the files after it are written: nothing of that file or of any after it may be placed, recorded or
// announced before its own copy is synced and read back, and a cancel with several written files in flight leaves
// no temporary file and records only copies that were read back.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/proven_copies.hpp"

namespace quivane {
namespace {
// Its own names: the test files of a folder are built as one.
namespace concurrent_writes {

namespace fs = std::filesystem;
using test::CardScene;

constexpr std::size_t kFiles = 12;
constexpr std::size_t kFileSize = 16 * 1024;
// The file whose sync is held.
constexpr std::size_t kHeld = 2;
// How long the held sync waits for later files to be written beside it.
constexpr auto kPatience = std::chrono::seconds(10);

std::string card_name(std::size_t i) {
    const std::string n = std::to_string(i + 1);
    return "S" + std::string(2 - n.size(), '0') + n + ".DAT";
}

// The lines a run's progress says about its files: "start F" when F becomes the current file, "done" when a file is
// counted done.
class FileLines {
public:
    void add(const EngineEvent& e) {
        const auto* p = std::get_if<event::Progress>(&e);
        if (!p) return;
        std::lock_guard lock(mutex_);
        if (p->progress.current_file && p->progress.current_file != current_) {
            current_ = p->progress.current_file;
            lines_.push_back("start " + current_->string());
        }
        if (p->progress.files_done > done_) {
            done_ = p->progress.files_done;
            lines_.push_back("done");
            current_.reset();
        }
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::optional<fs::path> current_;
    std::uint64_t done_ = 0;
};

// The lines of files 0 .. n-1 copied in card order.
std::vector<std::string> copied_in_order(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back("start " + card_name(i));
        out.push_back("done");
    }
    return out;
}

// A card of small files, ingested with a catalog, and the held file's sync.
class ConcurrentWrites : public ::testing::Test {
protected:
    ConcurrentWrites() {
        for (std::size_t i = 0; i < kFiles; ++i) {
            scene.card_file(card_name(i), test::varied_bytes(kFileSize, static_cast<std::uint32_t>(i + 1)));
        }
    }

    fs::path copy_of(std::size_t i) const { return scene.dest() / "A-Cam" / "A001" / card_name(i); }
    fs::path temp_of(std::size_t i) const { return copy_of(i).native() + ".qvpart"; }

    // Files after the held one whose copies have been synced.
    std::size_t later_synced() const {
        std::size_t n = 0;
        for (std::size_t i = kHeld + 1; i < kFiles; ++i)
            n += io.file_syncs_under(temp_of(i)) > 0 ? 1 : 0;
        return n;
    }

    // Waits (at most kPatience) until `ready` holds; whether it did.
    static bool wait_for(const std::function<bool()>& ready) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!ready()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Holds the held file's sync in `hook`, on the thread that writes it.
    void hold(std::function<void()> hook) {
        io.on_file_sync(temp_of(kHeld), [this, hook = std::move(hook)](const fs::path&) {
            if (!held_once_.exchange(true)) hook();
        });
    }

    Result<IngestResult> run(std::optional<SessionControl> control = std::nullopt) {
        IngestOptions o;
        o.filter = FilterPreset::preset(FilterPreset::Kind::All);
        o.catalog = scene.config();
        EventSink sink = [this](const EngineEvent& e) { lines.add(e); };
        return ingest_with_events(scene.source(), scene.dest(), o, std::move(control), sink);
    }

    CardScene scene;
    test::FaultyFileIo io;
    FileLines lines;

private:
    std::atomic<bool> held_once_ = false;
};

TEST_F(ConcurrentWrites, AFileCountsOnlyOnceItsOwnCopyIsSyncedAndReadBackWhileLaterOnesAreWritten) {
    // What was true while the held file's sync waited, with later files written meanwhile.
    std::size_t written_meanwhile = 0;
    std::vector<std::string> lines_meanwhile;
    std::vector<std::size_t> placed_meanwhile;
    std::uint64_t read_back_meanwhile = 0;
    hold([&] {
        wait_for([&] { return later_synced() >= 2; });
        written_meanwhile = later_synced();
        lines_meanwhile = lines.lines();
        for (std::size_t i = kHeld; i < kFiles; ++i) {
            if (fs::exists(copy_of(i))) placed_meanwhile.push_back(i);
        }
        read_back_meanwhile = io.bytes_read_under(temp_of(kHeld));
    });
    auto result = run();
    ASSERT_TRUE(result.has_value()) << result.error().display();

    // Later files were written and synced while the held one waited for its sync...
    EXPECT_GE(written_meanwhile, 2u);
    // ...and neither the held file nor any after it was read back, placed or announced before that sync.
    EXPECT_EQ(read_back_meanwhile, 0u);
    EXPECT_EQ(placed_meanwhile, std::vector<std::size_t>{});
    for (const std::string& line : lines_meanwhile) {
        for (std::size_t i = kHeld; i < kFiles; ++i)
            EXPECT_EQ(line.find(card_name(i)), std::string::npos) << line;
    }

    // Then every file is copied, announced in card order, read back from its own copy and recorded proven.
    EXPECT_EQ(result->status, RunStatus::Completed);
    EXPECT_EQ(result->files_copied, kFiles);
    EXPECT_EQ(lines.lines(), copied_in_order(kFiles));
    for (std::size_t i = 0; i < kFiles; ++i)
        EXPECT_EQ(io.bytes_read_under(temp_of(i)), kFileSize) << card_name(i);
    EXPECT_EQ(test::expect_recorded_copies_proven(scene.catalog(), scene.dest()).size(), kFiles);
    EXPECT_EQ(test::partials_under(scene.dest()), std::vector<std::string>{});
}

TEST_F(ConcurrentWrites, ACancelWithSeveralFilesInFlightLeavesNoTemporaryFileAndRecordsOnlyWhatWasReadBack) {
    SessionControl control = SessionControl::create();
    std::size_t written_meanwhile = 0;
    hold([&] {
        // The files before the held one are counted (their batch is made durable while the run waits for it), and
        // later files lie written under their temporary names; then the user cancels.
        wait_for([&] { return later_synced() >= 2 && lines.lines() == copied_in_order(kHeld); });
        written_meanwhile = later_synced();
        control.set_cancelled(true);
    });
    auto result = run(control);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_GE(written_meanwhile, 2u);

    EXPECT_EQ(result->status, RunStatus::Cancelled);
    EXPECT_EQ(result->files_copied, kHeld);
    EXPECT_EQ(result->files_failed, 0u);
    EXPECT_EQ(result->files_not_copied, kFiles - kHeld);
    EXPECT_EQ(
        result->failures,
        (std::vector<FileFailure>{{card_name(kHeld), "session cancelled by user", FileIssueReason::CancelledByUser}}));
    // The held file may have been started when its copy came back before the cancel was seen; it is not counted.
    std::vector<std::string> got = lines.lines();
    if (got.size() == 2 * kHeld + 1 && got.back() == "start " + card_name(kHeld)) got.pop_back();
    EXPECT_EQ(got, copied_in_order(kHeld));

    // Nothing is left under a temporary name, nothing from the held file on is under its final name, and the
    // catalog records exactly the copies before it, each read back from its own copy.
    EXPECT_EQ(test::partials_under(scene.dest()), std::vector<std::string>{});
    for (std::size_t i = 0; i < kFiles; ++i)
        EXPECT_EQ(fs::exists(copy_of(i)), i < kHeld) << card_name(i);
    const auto recorded = test::expect_recorded_copies_proven(scene.catalog(), scene.dest());
    ASSERT_EQ(recorded.size(), kHeld);
    for (std::size_t i = 0; i < kHeld; ++i) {
        EXPECT_TRUE(recorded.contains(card_name(i))) << card_name(i);
        EXPECT_EQ(io.bytes_read_under(temp_of(i)), kFileSize) << card_name(i);
    }
}

}  // namespace concurrent_writes
}  // namespace
}  // namespace quivane
