// The room a run needs on its destination, counted alike by the plan and by the start: the files to write, the share
// kept free, and what the run writes before its first copy (its folders, the drive's identity file), on real drives.
#include "core/offload/pipeline.hpp"
#include "core/offload/preview.hpp"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>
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

enum class Kind { Tmpfs, Ext4, Exfat };

const char* kind_name(Kind kind) { return kind == Kind::Tmpfs ? "tmpfs" : kind == Kind::Ext4 ? "ext4" : "exFAT"; }

// A drive of `kind` mounted at `drive`, its image (ext4 and exFAT) beside it: tmpfs of `tmpfs_size`, or a loop drive
// of `mib` MiB (exFAT with clusters of `cluster_kib` KiB where given). Gone with it.
struct Drive {
    Drive(Kind kind, const fs::path& drive, const char* tmpfs_size, unsigned mib, unsigned cluster_kib = 0) {
        if (kind == Kind::Tmpfs) {
            tmpfs = std::make_unique<test::TestMount>(drive, tmpfs_size);
        } else {
            loop = std::make_unique<test::LoopDrive>(
                drive.parent_path() / (drive.filename().native() + ".img"), drive, mib,
                kind == Kind::Ext4 ? test::LoopDrive::Format::Ext4 : test::LoopDrive::Format::Exfat, cluster_kib);
        }
    }
    bool mounted() const { return tmpfs ? tmpfs->mounted() : loop->mounted(); }
    std::string why() const { return tmpfs ? tmpfs->why() : loop->why(); }

    std::unique_ptr<test::TestMount> tmpfs;
    std::unique_ptr<test::LoopDrive> loop;
};

// At the edge of the destination's room, a step of one allocation unit at a time from short of the files to write
// (with the share kept free) to past what the run writes before its first copy: in every row the plan says the drive
// short of room exactly when the start refuses for room, on tmpfs, ext4 and exFAT. Both sides of the edge are met.
TEST(RoomAlike, ThePlanAndTheStartAgreeAtTheEdgeOfTheDestinationsRoom) {
    for (const Kind kind : {Kind::Tmpfs, Kind::Ext4, Kind::Exfat}) {
        SCOPED_TRACE(kind_name(kind));
        CardScene scene;
        constexpr std::size_t kClip = 1 << 20;
        scene.card_file("DCIM/C0001.DAT", test::varied_bytes(kClip, 1));
        const fs::path drive = scene.root() / "drive";
        const Drive mounted(kind, drive, "size=4m", 32);
        if (!mounted.mounted()) GTEST_SKIP() << "no " << kind_name(kind) << " drive: " << mounted.why();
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

// Many small files on a drive of large allocation units take a whole unit each, which their bytes alone do not
// show: the plan and the start count the destination's room so (a drive that holds the files' bytes and not their
// room is short, and the start refuses it, at the plan's figures), and the plan and the backup count the safety
// backup's room so with the backup drive's own unit (the backup copies what fits; the rest's room is said in its
// units). A drive with that room and a little more takes every file. tmpfs, ext4, and exFAT with a large drive's
// 128 KiB clusters.
TEST(RoomAlike, SmallFilesTakeWholeAllocationUnitsOnTheDestinationAndTheBackup) {
    constexpr std::uint64_t kFiles = 24;
    constexpr std::uint64_t kSize = 1000;
    for (const Kind kind : {Kind::Tmpfs, Kind::Ext4, Kind::Exfat}) {
        SCOPED_TRACE(kind_name(kind));
        CardScene scene;
        for (std::uint64_t i = 0; i < kFiles; ++i)
            scene.card_file("DCIM/S" + std::to_string(1000 + i) + ".DAT",
                            test::varied_bytes(kSize, static_cast<std::uint32_t>(i + 1)));
        const fs::path drive = scene.root() / "drive";
        const Drive mounted(kind, drive, "size=8m", kind == Kind::Exfat ? 64 : 32, 128);
        if (!mounted.mounted()) GTEST_SKIP() << "no " << kind_name(kind) << " drive: " << mounted.why();
        const std::uint64_t unit = figures_of(drive).unit;
        ASSERT_GE(unit, 4096u);
        if (kind == Kind::Exfat) {
            ASSERT_EQ(unit, 128u * 1024);
        }
        const std::uint64_t room = kFiles * unit;  // each file one unit

        for (const bool on_backup : {false, true}) {
            // Short: the files' bytes and what a run writes first fit, their room does not. Enough: their room, the
            // share kept free and the run's folders fit.
            for (const bool short_of_room : {true, false}) {
                SCOPED_TRACE(std::string(on_backup ? "backup" : "destination") + (short_of_room ? ", short" : ""));
                fs::remove_all(scene.root() / "catalog");
                fs::remove_all(scene.dest());
                leave_free(drive, short_of_room ? room / 2 + 8 * unit : room + room / 50 + 16 * unit);
                const fs::path destination = on_backup ? scene.dest() : drive / "Job";
                const fs::path backup = drive / "Bak";
                IngestOptions options = scene.ingest_options();
                options.catalog->catalog_path = scene.root() / "catalog" / "catalog.sqlite3";
                if (on_backup) options.safety_backups = SafetyBackups{{BackupSpec::local_backup(backup, 0)}, true};

                auto plan = preview_ingest_plan(scene.source(), destination, options);
                ASSERT_TRUE(plan.has_value()) << plan.error().display();
                auto run = ingest_with_events(scene.source(), destination, options, std::nullopt, {});
                ASSERT_TRUE(run.has_value()) << run.error().display();
                const std::optional<DriveRoom>& planned =
                    on_backup ? plan->backup_short_of_room : plan->destination_short_of_room;
                EXPECT_EQ(planned.has_value(), short_of_room);
                if (planned) {
                    EXPECT_GE(planned->needed, room);
                }
                if (!on_backup) {
                    if (short_of_room) {
                        ASSERT_FALSE(run->failures.empty());
                        EXPECT_EQ(run->failures.front().reason, FileIssueReason::DestFull);
                        EXPECT_EQ(run->failures.front().room, planned);
                        EXPECT_EQ(run->files_copied, 0u);
                    } else {
                        EXPECT_EQ(run->status, RunStatus::Completed);
                        EXPECT_EQ(run->files_copied, kFiles);
                    }
                    continue;
                }
                EXPECT_EQ(run->files_copied, kFiles);
                std::uint64_t backed_up = 0;
                for (const auto& entry : fs::recursive_directory_iterator(backup)) {
                    if (entry.is_regular_file() && entry.path().extension() == ".DAT") ++backed_up;
                }
                const auto full = std::find_if(run->warnings.begin(), run->warnings.end(), [&](const FileWarning& w) {
                    return w.reason == FileIssueReason::DestFull && w.path == backup;
                });
                if (!short_of_room) {
                    EXPECT_EQ(backed_up, kFiles);
                    EXPECT_EQ(full, run->warnings.end()) << full->message;
                    continue;
                }
                // The files the backup could not take, their room in the backup drive's units.
                EXPECT_LT(backed_up, kFiles);
                ASSERT_NE(full, run->warnings.end());
                ASSERT_TRUE(full->room.has_value()) << full->message;
                EXPECT_EQ(full->room->needed, (kFiles - backed_up) * unit) << full->message;
            }
        }
    }
}

}  // namespace
}  // namespace quivane
