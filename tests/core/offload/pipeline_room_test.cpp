// The room a run needs on its destination, counted alike by the plan and by the start: the files to write, the share
// kept free, and what the run writes before its first copy (its folders, the drive's identity file), on real drives.
#include "core/offload/pipeline.hpp"
#include "core/offload/preview.hpp"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/card_scene.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;

struct DriveFigures {
    std::uint64_t free = 0;
    std::uint64_t unit = 0;
};

DriveFigures figures_of(const fs::path& drive) {
    struct statvfs st {};
    if (::statvfs(drive.c_str(), &st) != 0) return {};
    const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    return DriveFigures{static_cast<std::uint64_t>(st.f_bavail) * unit, unit};
}

// Leaves `free` bytes free on the emptied drive (as near as its allocation allows) with filler files.
void leave_free(const fs::path& drive, std::uint64_t free) {
    for (const auto& entry : fs::directory_iterator(drive)) {
        if (entry.path().filename() != "lost+found") fs::remove_all(entry.path());
    }
    for (int filler = 0; filler < 4; ++filler) {
        const std::uint64_t now = figures_of(drive).free;
        if (now <= free) return;
        test::write_file(drive / ("filler-" + std::to_string(filler)), std::string(now - free, 'f'));
        ::sync();
    }
}

// At the edge of the destination's room, a step of one allocation unit at a time from short of the files to write
// (with the share kept free) to past what the run writes before its first copy: in every row the plan says the drive
// short of room exactly when the start refuses for room, on tmpfs, ext4 and exFAT. Both sides of the edge are met.
TEST(RoomAlike, ThePlanAndTheStartAgreeAtTheEdgeOfTheDestinationsRoom) {
    enum class Kind { Tmpfs, Ext4, Exfat };
    for (const Kind kind : {Kind::Tmpfs, Kind::Ext4, Kind::Exfat}) {
        SCOPED_TRACE(kind == Kind::Tmpfs ? "tmpfs" : kind == Kind::Ext4 ? "ext4" : "exFAT");
        CardScene scene;
        constexpr std::size_t kClip = 1 << 20;
        scene.card_file("DCIM/C0001.DAT", test::varied_bytes(kClip, 1));
        const fs::path drive = scene.root() / "drive";
        std::unique_ptr<test::TestMount> tmpfs;
        std::unique_ptr<test::LoopDrive> loop;
        if (kind == Kind::Tmpfs) {
            tmpfs = std::make_unique<test::TestMount>(drive, "size=4m");
            if (!tmpfs->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << tmpfs->why();
        } else {
            loop = std::make_unique<test::LoopDrive>(
                scene.root() / "drive.img", drive, 32,
                kind == Kind::Ext4 ? test::LoopDrive::Format::Ext4 : test::LoopDrive::Format::Exfat);
            if (!loop->mounted()) GTEST_SKIP() << "no loop drive: " << loop->why();
        }
        const fs::path destination = drive / "Job";
        const std::uint64_t unit = figures_of(drive).unit;
        ASSERT_GT(unit, 0u);
        const std::uint64_t files_with_kept_free = (kClip + kClip / 50 + unit - 1) / unit * unit;
        bool ready_seen = false;
        bool short_seen = false;
        for (std::uint64_t step = 0; step <= 8; ++step) {
            const std::uint64_t free = files_with_kept_free - unit + step * unit;
            SCOPED_TRACE("free " + std::to_string(free));
            fs::remove_all(scene.root() / "catalog");
            leave_free(drive, free);
            IngestOptions options = scene.ingest_options();
            options.catalog->catalog_path = scene.root() / "catalog" / "catalog.sqlite3";

            auto plan = preview_ingest_plan(scene.source(), destination, options);
            ASSERT_TRUE(plan.has_value()) << plan.error().display();
            const bool plan_short = plan->destination_short_of_room.has_value();
            auto run = ingest_with_events(scene.source(), destination, options, std::nullopt, {});
            ASSERT_TRUE(run.has_value()) << run.error().display();
            const bool start_refused =
                !run->failures.empty() && run->failures.front().reason == FileIssueReason::DestFull;
            EXPECT_EQ(plan_short, start_refused) << (start_refused ? run->failures.front().message : "started");
            if (start_refused) {
                // The refusal's figures are the plan's, and they differ by what is short.
                ASSERT_TRUE(run->failures.front().room.has_value());
                EXPECT_GT(run->failures.front().room->needed, *run->failures.front().room->free);
                if (plan_short) {
                    EXPECT_EQ(run->failures.front().room, plan->destination_short_of_room);
                }
            } else {
                EXPECT_EQ(run->files_copied, 1u);
            }
            ready_seen = ready_seen || !plan_short;
            short_seen = short_seen || plan_short;
        }
        EXPECT_TRUE(ready_seen);
        EXPECT_TRUE(short_seen);
    }
}

}  // namespace
}  // namespace quivane
