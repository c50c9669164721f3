// An ingest onto a real drive that leaves mid-run: a tmpfs mounted as the destination and unmounted lazily, as a
// desktop does when a busy drive is pulled. Copies written ahead through descriptors opened before the unmount go
// into the detached file system; none of them may count. Whenever the drive leaves, the run fails with
// dest_disconnected, the catalog gains no copy after the unmount, the card is not said to be safe to remove, and
// nothing is written onto the disk beneath the mount point. A drive holding the safety backup that leaves mid-pass
// fails the files it had not yet been given as its disconnection and records no backup copy afterwards.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/file_issues.hpp"
#include "core/offload/identity.hpp"
#include "core/offload/backup_status.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/proven_copies.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;

constexpr std::size_t kOneMiB = 1024 * 1024;

// Where the drive leaves.
enum class When : std::uint8_t {
    WhileTheCardIsScanned,       // after the run made the destination root, as it starts reading the card
    BeforeTheFirstCopy,          // as the run enters its copying state
    AfterTheCardIsWrittenAhead,  // every copy written and synced, the first one recorded, the others not yet
    DuringASmallFilesBatch,      // every small copy written, as their batch's folder is about to be synced
    AfterTheLastRecord,          // every copy recorded, before the run's end
};

class UnmountedDrive : public ::testing::Test {
protected:
    void SetUp() override {
        mount_point_ = scene_.root() / "drive";
        fs::create_directories(mount_point_);
        if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=256m") != 0) {
            GTEST_SKIP() << "a tmpfs cannot be mounted at " << mount_point_ << " (" << std::strerror(errno)
                         << "); the real unmount cases need root and a mount namespace that allows it";
        }
        mounted_ = true;
        struct stat st {};
        if (::stat(mount_point_.c_str(), &st) == 0) first_device_ = st.st_dev;
    }
    void TearDown() override {
        if (remounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
        if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    }

    fs::path dest() const { return mount_point_ / "Shoot"; }

    // Runs the card onto the drive, unmounting it lazily `when`, with a safety backup on the system disk so the
    // announcement that the card may be removed would be made.
    void run(When when, std::size_t files) {
        IngestOptions options = scene_.ingest_options();
        options.safety_backups = SafetyBackups{{BackupSpec::local_backup(scene_.root() / "mirror", 0)}, true};
        test::FaultyFileIo io;  // the real file operations, watched
        // A drive put in the place of the first one gets the first one's device number, as the kernel may give it.
        if (swap_) io.report_device(mount_point_, first_device_);
        std::mutex mutex;
        const auto unmount = [&] {
            if (unmounted_) return;
            unmounted_ = true;
            // Read on a thread of its own: the ingest's thread holds its catalog connection. While the card is
            // scanned the run has not opened its catalog yet, and nothing is recorded.
            if (when != When::WhileTheCardIsScanned) {
                std::thread([&] { recorded_at_unmount_ = test::recorded_copies(scene_.catalog()); }).join();
            }
            EXPECT_EQ(::umount2(mount_point_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
            if (swap_) {
                EXPECT_EQ(::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=256m"), 0) << std::strerror(errno);
                remounted_ = true;
                fs::create_directories(dest());  // the same folder names
            }
        };
        // Waits (at most a few seconds) until the writing thread has written and synced every copy.
        const auto all_written = [&] {
            for (int i = 0; i < 1000 && io.file_syncs_under(dest()) < files; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_GE(io.file_syncs_under(dest()), files);
        };
        if (when == When::DuringASmallFilesBatch) {
            io.on_folder_open(dest(), [&](const fs::path& folder) {
                // The folders made for the copies are synced into their parents as they are made; the batch's
                // sync is the first of a folder holding copies (the drive's identifier is no copy).
                if (!test::holds_a_file(folder) || folder == dest() / ".quivane") return;
                std::lock_guard lock(mutex);
                if (unmounted_) return;
                all_written();
                unmount();
            });
        }
        EventSink sink = [&](const EngineEvent& e) {
            std::lock_guard lock(mutex);
            if (const auto* s = std::get_if<event::StateChanged>(&e)) {
                states_.push_back(s->progress.state);
                if (when == When::BeforeTheFirstCopy && s->progress.state == SessionState::Copying) unmount();
                if (when == When::WhileTheCardIsScanned && s->progress.state == SessionState::Scanning) unmount();
            } else if (const auto* p = std::get_if<event::Progress>(&e)) {
                const bool file_done = !p->progress.current_file && p->progress.files_done > files_done_;
                files_done_ = p->progress.files_done;
                if (!file_done) return;
                if (when == When::AfterTheCardIsWrittenAhead && files_done_ == 1) {
                    all_written();
                    unmount();
                }
                if (when == When::AfterTheLastRecord && files_done_ == files) unmount();
            } else if (std::holds_alternative<event::SourceSafeToRemove>(e)) {
                safe_to_remove_announced_ = true;
            }
        };
        auto ran = ingest_with_events(scene_.source(), dest(), options, std::nullopt, sink);
        ASSERT_TRUE(ran.has_value()) << ran.error().display();
        result_ = std::move(*ran);
        EXPECT_TRUE(unmounted_);
    }

    // What every case must show once the drive has left.
    void expect_the_run_failed_with_nothing_counted_after_the_unmount() {
        EXPECT_EQ(result_.status, RunStatus::Failed);
        ASSERT_FALSE(result_.failures.empty());
        EXPECT_EQ(result_.failures[0].reason, FileIssueReason::DestDisconnected) << result_.failures[0].message;
        EXPECT_FALSE(result_.source_safe_to_remove);
        EXPECT_FALSE(safe_to_remove_announced_);
        ASSERT_FALSE(states_.empty());
        EXPECT_EQ(states_.back(), SessionState::Failed);
        EXPECT_EQ(test::recorded_copies(scene_.catalog()), recorded_at_unmount_);
        // The run itself is recorded as failed.
        test::CatalogRows rows(scene_.catalog());
        EXPECT_EQ(
            rows.connection().query_int64("SELECT count(*) FROM ingest_runs WHERE status = 'failed'").value_or(-1), 1);
        // The mount point shows the system disk again, or the drive put in its place with the folder it came with:
        // nothing of the run went there.
        std::vector<std::string> beneath;
        for (const auto& entry : fs::recursive_directory_iterator(mount_point_)) {
            beneath.push_back(entry.path().string());
        }
        EXPECT_EQ(beneath, swap_ ? std::vector<std::string>{dest().string()} : std::vector<std::string>{});
    }

    // Runs the card onto the system disk with its safety backup on the drive, unmounting the drive lazily as the
    // backup pass is about to sync a backup folder for the `at_folder_sync`th time, once every backup copy is written.
    void run_with_backup(std::size_t files, std::size_t at_folder_sync) {
        const fs::path backup = mount_point_ / "Mirror";
        IngestOptions options = scene_.ingest_options();
        options.safety_backups = SafetyBackups{{BackupSpec::local_backup(backup, 0)}, true};
        test::FaultyFileIo io;
        std::size_t folder_syncs = 0;
        // The mark the run leaves in the backup's root (a tmpfs has no identity to read) is written before any copy:
        // neither its folder nor its file is one of the backup's copies.
        const fs::path mark = backup / ".quivane";
        const auto copies_synced = [&] { return io.file_syncs_under(backup) - io.file_syncs_under(mark); };
        io.on_folder_open(backup, [&](const fs::path& folder) {
            if (folder == mark || !test::holds_a_file(folder) || ++folder_syncs != at_folder_sync) return;
            for (int i = 0; i < 1000 && copies_synced() < files; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_GE(copies_synced(), files);
            // Read on a thread of its own: the ingest's thread holds its catalog connection.
            std::thread([&] { backup_verified_at_unmount_ = verified_backup_states(); }).join();
            unmounted_ = true;
            EXPECT_EQ(::umount2(mount_point_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        });
        auto ran = ingest_with_events(scene_.source(), scene_.dest(), options, std::nullopt, {});
        ASSERT_TRUE(ran.has_value()) << ran.error().display();
        result_ = std::move(*ran);
        EXPECT_TRUE(unmounted_);
    }

    // Runs the card onto the system disk with its safety backup on the drive, unmounting the drive lazily once the
    // first file of the card is copied, long before the backup starts.
    void run_with_backup_leaving_during_the_primary_pass() {
        const fs::path backup = mount_point_ / "Mirror";
        IngestOptions options = scene_.ingest_options();
        options.safety_backups = SafetyBackups{{BackupSpec::local_backup(backup, 0)}, true};
        EventSink sink = [&](const EngineEvent& e) {
            const auto* p = std::get_if<event::Progress>(&e);
            if (unmounted_ || p == nullptr || p->progress.current_file || p->progress.files_done == 0) return;
            unmounted_ = true;
            EXPECT_EQ(::umount2(mount_point_.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        };
        auto ran = ingest_with_events(scene_.source(), scene_.dest(), options, std::nullopt, sink);
        ASSERT_TRUE(ran.has_value()) << ran.error().display();
        result_ = std::move(*ran);
        EXPECT_TRUE(unmounted_);
    }

    std::int64_t verified_backup_states() {
        test::CatalogRows rows(scene_.catalog());
        return rows.query_int(
            "SELECT count(*) FROM destination_file_states s JOIN destinations d ON d.id = s.destination_id "
            "WHERE d.tier = 1 AND s.status = 'verified'");
    }

    // What a backup drive leaving mid-pass must show: the card's own copies stand, the files not backed up before the
    // unmount fail as the drive's disconnection, no backup copy is recorded afterwards, and nothing went onto the
    // disk beneath the mount point.
    void expect_no_backup_copy_recorded_after_the_unmount(std::size_t files, std::size_t backed_up) {
        EXPECT_EQ(result_.files_copied, files);
        EXPECT_TRUE(result_.source_safe_to_remove);
        EXPECT_EQ(verified_backup_states(), backup_verified_at_unmount_);
        EXPECT_EQ(backup_verified_at_unmount_, static_cast<std::int64_t>(backed_up));
        ASSERT_EQ(result_.destination_results.size(), files);
        for (std::size_t i = 0; i < files; ++i) {
            const DestinationFileResult& r = result_.destination_results[i];
            SCOPED_TRACE(r.relative_path.string());
            if (i < backed_up) {
                EXPECT_EQ(r.status, DestinationFileStatus::Verified);
                continue;
            }
            EXPECT_EQ(r.status, DestinationFileStatus::Failed);
            ASSERT_TRUE(r.message.has_value());
            EXPECT_EQ(r.message->rfind("failed to write ", 0), 0u) << *r.message;
        }
        test::CatalogRows rows(scene_.catalog());
        EXPECT_EQ(rows.query_int("SELECT count(*) FROM destination_file_states s JOIN destinations d "
                                 "ON d.id = s.destination_id WHERE d.tier = 1 AND s.status = 'failed'"),
                  static_cast<std::int64_t>(files - backed_up));
        std::vector<std::string> beneath;
        for (const auto& entry : fs::recursive_directory_iterator(mount_point_)) {
            beneath.push_back(entry.path().string());
        }
        EXPECT_EQ(beneath, std::vector<std::string>{});
    }

    CardScene scene_;
    fs::path mount_point_;
    std::int64_t backup_verified_at_unmount_ = -1;
    bool mounted_ = false;
    bool unmounted_ = false;
    bool swap_ = false;  // another drive is mounted at the folder as soon as the first one leaves
    bool remounted_ = false;
    dev_t first_device_ = 0;
    std::map<std::string, test::RecordedCopy> recorded_at_unmount_;
    std::vector<SessionState> states_;
    std::uint64_t files_done_ = 0;
    bool safe_to_remove_announced_ = false;
    IngestResult result_;
};

// Eight files of several read blocks each, all written ahead of the first one's turn.
void large_card(const CardScene& scene) {
    for (std::uint32_t i = 0; i < 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "CLIP/C%04u.DAT", i);
        scene.card_file(name, test::varied_bytes(6 * kOneMiB, i + 1));
    }
}

TEST_F(UnmountedDrive, LeavingBeforeTheFirstCopyFailsTheRunAndWritesNothingAnywhere) {
    large_card(scene_);
    run(When::BeforeTheFirstCopy, 8);
    expect_the_run_failed_with_nothing_counted_after_the_unmount();
    EXPECT_EQ(result_.files_copied, 0u);
    ASSERT_EQ(result_.failures.size(), 1u);
    EXPECT_EQ(result_.failures[0].path, "CLIP/C0000.DAT");
    EXPECT_EQ(result_.files_not_copied, 7u);
}

// The files after the first were written into the drive before it left, through descriptors that still reach the
// detached file system: read back and placed there, they must not count.
TEST_F(UnmountedDrive, CopiesWrittenAheadBeforeTheDriveLeftAreNeitherCountedNorRecorded) {
    large_card(scene_);
    run(When::AfterTheCardIsWrittenAhead, 8);
    expect_the_run_failed_with_nothing_counted_after_the_unmount();
    EXPECT_EQ(result_.files_copied, 1u);
    EXPECT_EQ(recorded_at_unmount_.size(), 1u);
    ASSERT_EQ(result_.failures.size(), 1u);
    EXPECT_EQ(result_.failures[0].path, "CLIP/C0001.DAT");
    EXPECT_EQ(result_.files_not_copied, 6u);
}

TEST_F(UnmountedDrive, LeavingDuringABatchOfSmallFilesFailsTheWholeBatch) {
    for (std::uint32_t i = 0; i < 24; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DCIM/F%04u.DAT", i);
        scene_.card_file(name, test::varied_bytes(16 * 1024 + i, i + 1));
    }
    run(When::DuringASmallFilesBatch, 24);
    expect_the_run_failed_with_nothing_counted_after_the_unmount();
    EXPECT_EQ(result_.files_copied, 0u);
    EXPECT_TRUE(recorded_at_unmount_.empty());
    ASSERT_EQ(result_.failures.size(), 1u);
    EXPECT_EQ(result_.failures[0].path, "DCIM/F0000.DAT");
    EXPECT_EQ(result_.files_not_copied, 23u);
}

// Every copy was proven and recorded while the drive was there; it left before the run ended. The records stand
// (they were true when made), but the run does not end well and the card is not declared safe to remove.
TEST_F(UnmountedDrive, LeavingAfterTheLastRecordFailsTheRunBeforeTheCardIsDeclaredSafe) {
    large_card(scene_);
    run(When::AfterTheLastRecord, 8);
    expect_the_run_failed_with_nothing_counted_after_the_unmount();
    EXPECT_EQ(result_.files_copied, 8u);
    EXPECT_EQ(recorded_at_unmount_.size(), 8u);
    ASSERT_EQ(result_.failures.size(), 1u);
    EXPECT_EQ(result_.failures[0].path, dest());
    EXPECT_EQ(result_.files_failed, 0u);
}

// The drive left after the run made the destination root and recorded its drive, before anything was copied: the
// empty folder it left behind is not taken for it.
TEST_F(UnmountedDrive, LeavingWhileTheCardIsScannedFailsTheRunAndWritesNothingBeneathTheMountPoint) {
    large_card(scene_);
    run(When::WhileTheCardIsScanned, 8);
    expect_the_run_failed_with_nothing_counted_after_the_unmount();
    EXPECT_EQ(result_.files_copied, 0u);
    ASSERT_EQ(result_.failures.size(), 1u);
    EXPECT_EQ(result_.failures[0].path, "CLIP/C0000.DAT");
    EXPECT_EQ(result_.files_not_copied, 7u);
}

// Another drive is mounted at the drive's folder as the run starts copying, with the device number of the one before
// (the kernel gives tmpfs, FUSE and loop devices, and a USB disk its sdX, again; the file seam reports it so here):
// it is another drive, not the one the run recorded. The run fails for it and nothing is counted or left on it.
TEST_F(UnmountedDrive, AnotherDriveMountedAtTheFolderWithTheSameDeviceNumberIsNotTakenForIt) {
    large_card(scene_);
    swap_ = true;
    run(When::BeforeTheFirstCopy, 8);
    expect_the_run_failed_with_nothing_counted_after_the_unmount();
    EXPECT_EQ(result_.files_copied, 0u);
    ASSERT_EQ(result_.failures.size(), 1u);
    EXPECT_EQ(result_.failures[0].path, "CLIP/C0000.DAT");
    EXPECT_EQ(result_.files_not_copied, 7u);
}

// The backup drive left while the card was still being copied to the primary, before its pass began: every file
// fails as the drive's disconnection, no backup copy or hash list is made, and nothing lands beneath its mount point.
TEST_F(UnmountedDrive, ABackupDriveLeavingDuringTheCardsCopyGetsNothingAndIsNotDone) {
    large_card(scene_);
    run_with_backup_leaving_during_the_primary_pass();
    EXPECT_EQ(result_.files_copied, 8u);
    EXPECT_TRUE(result_.source_safe_to_remove);
    ASSERT_EQ(result_.destination_results.size(), 8u);
    for (const DestinationFileResult& r : result_.destination_results) {
        SCOPED_TRACE(r.relative_path.string());
        EXPECT_EQ(r.status, DestinationFileStatus::Failed);
        ASSERT_TRUE(r.message.has_value());
        EXPECT_EQ(r.message->rfind("failed to write ", 0), 0u) << *r.message;
    }
    EXPECT_EQ(verified_backup_states(), 0);
    auto project = catalog_project_id_for_master_path(scene_.dest());
    ASSERT_TRUE(project.has_value());
    auto status = backup_status_for_card(scene_.catalog(), *project, "card-1", mount_point_ / "Mirror", "Mirror");
    ASSERT_TRUE(status.has_value()) << status.error().display();
    EXPECT_EQ(status->verified_files, 0u);
    EXPECT_EQ(status->failed_files, 8u);
    std::vector<std::string> beneath;
    for (const auto& entry : fs::recursive_directory_iterator(mount_point_)) {
        beneath.push_back(entry.path().string());
    }
    EXPECT_EQ(beneath, std::vector<std::string>{});
}

// The first backup copy is recorded; the others were written ahead onto the drive and are placed after it left.
TEST_F(UnmountedDrive, ABackupDriveLeavingMidPassRecordsNoBackupCopyAfterwards) {
    large_card(scene_);
    run_with_backup(8, 2);
    expect_no_backup_copy_recorded_after_the_unmount(8, 1);
}

TEST_F(UnmountedDrive, ABackupDriveLeavingDuringABatchOfSmallCopiesFailsTheWholeBatch) {
    for (std::uint32_t i = 0; i < 24; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "DCIM/F%04u.DAT", i);
        scene_.card_file(name, test::varied_bytes(16 * 1024 + i, i + 1));
    }
    run_with_backup(24, 1);
    expect_no_backup_copy_recorded_after_the_unmount(24, 0);
}

}  // namespace
}  // namespace quivane
