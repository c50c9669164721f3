// An ingest of clips larger than one block, which one writing thread writes one at a time: the next clip is written
// while the one before it is read back in its turn. A copy changed on the medium between its write and its read-back
// is still caught there, and a cancel between two clips leaves the next one neither placed, recorded nor under its
// temporary name.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/offload/copy_ahead.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/proven_copies.hpp"

namespace quivane {
namespace {
namespace overlapped_clips {

namespace fs = std::filesystem;
using test::CardScene;

constexpr std::size_t kBlock = 1024 * 1024;
// Larger than what the writing thread may hold ahead of the file in its turn: one clip at a time is queued.
constexpr std::size_t kClipSize = CopyPacing::kMaxBytesAhead + kBlock + 123;
constexpr std::size_t kClips = 2;
// How long a hook waits for the next clip's write to begin.
constexpr auto kPatience = std::chrono::seconds(10);

// Data files, which no media check applies to: a clean run of them has no warnings.
std::string clip_name(std::size_t i) { return "CLIP000" + std::to_string(i + 1) + ".DAT"; }

class OverlappedClips : public ::testing::Test {
protected:
    OverlappedClips() {
        for (std::size_t i = 0; i < kClips; ++i)
            scene.card_file(clip_name(i), test::varied_bytes(kClipSize, static_cast<std::uint32_t>(i + 7)));
        // The second clip's first write, on the thread that writes clips.
        io.on_first_write(temp_of(1), [this](const fs::path&) { second_written = true; });
    }

    fs::path copy_of(std::size_t i) const { return scene.dest() / "A-Cam" / "A001" / clip_name(i); }
    fs::path temp_of(std::size_t i) const { return copy_of(i).native() + ".qvpart"; }

    // Waits (at most kPatience) until the second clip is being written; whether it is.
    bool wait_for_second_clip() const {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!second_written) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    Result<IngestResult> run(std::optional<SessionControl> control = std::nullopt) {
        IngestOptions o = scene.ingest_options();
        o.copy_buffer_size = kBlock;
        return ingest_with_events(scene.source(), scene.dest(), o, std::move(control), {});
    }

    CardScene scene;
    test::FaultyFileIo io;
    std::atomic<bool> second_written = false;
};

TEST_F(OverlappedClips, TheNextClipIsWrittenWhileOneIsReadBackAndAChangeOnTheMediumMeanwhileIsStillCaught) {
    bool overlapped = false;
    bool changed = false;
    // One block into the first clip's read-back: the second clip is being written meanwhile, and then the first
    // clip's copy changes on the medium past what was read of it.
    io.on_read(temp_of(0), kBlock, [&](const fs::path& temp) {
        if (changed) return;
        overlapped = wait_for_second_clip();
        std::fstream file(temp, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(kClipSize - 10));
        file.write("XXXXXXXXXX", 10);
        changed = file.good();
    });
    auto result = run();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(overlapped);
    ASSERT_TRUE(changed);

    // The changed copy failed its read-back, said so, and was made again in its turn; every clip is its card file's
    // bytes, recorded proven, and nothing is left under a temporary name.
    EXPECT_EQ(result->status, RunStatus::CompletedWithWarnings);
    EXPECT_EQ(result->files_copied, kClips);
    EXPECT_EQ(result->files_retried, 1u);
    ASSERT_EQ(result->warnings.size(), 1u);
    EXPECT_EQ(result->warnings[0].path, clip_name(0));
    EXPECT_EQ(result->warnings[0].reason, FileIssueReason::ReadBackRetried);
    for (std::size_t i = 0; i < kClips; ++i) {
        EXPECT_EQ(test::file_xxh64(copy_of(i)), test::file_xxh64(scene.source() / clip_name(i))) << clip_name(i);
    }
    EXPECT_EQ(test::expect_recorded_copies_proven(scene.catalog(), scene.dest()).size(), kClips);
    EXPECT_EQ(test::partials_under(scene.dest()), std::vector<std::string>{});
}

TEST_F(OverlappedClips, ACancelBetweenTwoClipsLeavesTheNextOneNeitherPlacedNorRecordedNorHalfWritten) {
    SessionControl control = SessionControl::create();
    bool overlapped = false;
    // As the first clip gets its final name, the second is being written: then the user cancels.
    io.on_rename(copy_of(0), [&](const fs::path&) {
        overlapped = wait_for_second_clip();
        control.set_cancelled(true);
    });
    auto result = run(control);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(overlapped);

    EXPECT_EQ(result->status, RunStatus::Cancelled);
    EXPECT_EQ(result->files_copied, 1u);
    EXPECT_EQ(result->files_failed, 0u);
    EXPECT_EQ(result->files_not_copied, kClips - 1);
    EXPECT_EQ(
        result->failures,
        (std::vector<FileFailure>{{clip_name(1), "session cancelled by user", FileIssueReason::CancelledByUser}}));
    EXPECT_EQ(test::partials_under(scene.dest()), std::vector<std::string>{});
    for (std::size_t i = 0; i < kClips; ++i)
        EXPECT_EQ(fs::exists(copy_of(i)), i == 0) << clip_name(i);
    const auto recorded = test::expect_recorded_copies_proven(scene.catalog(), scene.dest());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_TRUE(recorded.contains(clip_name(0)));
}

}  // namespace overlapped_clips
}  // namespace
}  // namespace quivane
