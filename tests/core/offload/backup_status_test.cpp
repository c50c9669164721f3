#include "core/offload/backup_status.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/base/errors.hpp"
#include "core/catalog/interrupted_runs.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CatalogRows;
using test::StateSpec;

// One card of project "/dest" with its tier-0 destination at `primary` and a backup destination row "m1" at
// `backup`. Files are added with their tier-0 copy on disk and an optional backup state.
class BackupStatusTest : public ::testing::Test {
protected:
    test::TempDir dir{"quivane-mirror-status"};
    fs::path primary = dir / "primary";
    // The backup's own drive: a folder on the primary's drive holds no second copy.
    test::TestMount backup_drive{dir / "backup-drive"};
    fs::path backup = dir / "backup-drive" / "mirror";
    CatalogRows db{dir / "catalog.sqlite3"};

    void SetUp() override {
        if (!backup_drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << backup_drive.why();
        fs::create_directories(primary);
        fs::create_directories(backup);
        db.project("/dest");
        db.cam("/dest", "cam-a", "A");
        db.card("/dest", "card-a", "cam-a", "A001");
        db.destination({.id = "t0", .tier = 0, .display_name = "Tier 0 LocalFolder", .root_path = primary.string()});
        db.destination({.id = "m1", .tier = 1, .display_name = "Local mirror 1", .root_path = backup.string()});
    }

    // A file recorded by `run_id`, verified on tier 0 at `verified_at`, with its tier-0 copy written.
    std::int64_t primary_file(const std::string& name, const std::string& run_id = "run-2",
                              std::int64_t verified_at = 2000) {
        const std::int64_t id = db.file({.src_rel_path = name, .size = 3, .run_id = run_id});
        db.state({.destination_id = "t0", .file_id = id, .dest_rel_path = name, .size = 3, .verified_at = verified_at});
        test::write_file(primary / name, "abc");
        return id;
    }
    // The file's state on the backup as the backup pass of `run_id` left it (in that run's record too).
    void backup_state(std::int64_t file_id, const std::string& name, const std::string& status,
                      std::optional<std::string> last_error = std::nullopt, const std::string& run_id = "run-2") {
        db.state({.destination_id = "m1",
                  .file_id = file_id,
                  .dest_rel_path = name,
                  .status = status,
                  .size = 3,
                  .last_error = std::move(last_error),
                  .run_id = run_id,
                  .action = "mirrored"});
    }
    // The card's latest run, still running in this process (its lock held for the test).
    void running_run(const std::string& id, std::int64_t started_at) {
        db.run({.id = id, .project_id = "/dest", .started_at = started_at, .status = "running"});
        auto alive = hold_run_alive(db.path(), id);
        ASSERT_TRUE(alive.has_value()) << alive.error().display();
        alive_ = std::move(*alive);
    }
    CardBackupStatus status(const fs::path& root, const std::string& card = "card-a") {
        auto s = backup_status_for_card(db.path(), "/dest", card, root, "Asked name");
        EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().display());
        return s.value_or(CardBackupStatus{});
    }

private:
    std::unique_ptr<platform::RunLockHold> alive_;
};

TEST_F(BackupStatusTest, CardNeverOffloadedCountsNothing) {
    const CardBackupStatus s = status(backup);
    EXPECT_EQ(s.display_name, "Local mirror 1");
    EXPECT_EQ(s.destination_id, "m1");
    EXPECT_EQ(s.root, fs::canonical(backup));
    EXPECT_EQ(s.total_files + s.verified_files + s.pending_files + s.copying_files + s.queued_files + s.failed_files +
                  s.in_progress_files,
              0u);
    EXPECT_FALSE(s.primary_available);
    EXPECT_FALSE(s.retry_enabled);
}

TEST_F(BackupStatusTest, TenExpectedFourVerifiedOneQueuedGivesFivePending) {
    db.run({.id = "run-1", .project_id = "/dest", .started_at = 1000});
    running_run("run-2", 2000);
    for (int i = 0; i < 10; ++i) {
        const std::string name = "C" + std::to_string(i) + ".MOV";
        const std::int64_t id = primary_file(name);
        if (i < 4) {
            backup_state(id, name, "verified");
            test::write_file(backup / name, "xyz");
        } else if (i == 4) {
            backup_state(id, name, "queued", "mirror source unavailable for C4.MOV; queued until Tier 0 returns");
        }
    }
    // A file of an earlier run that was not verified again since the latest run started is not expected, and its
    // backup state is ignored; so is a state of another card.
    const std::int64_t old = primary_file("OLD.MOV", "run-1", 1500);
    backup_state(old, "OLD.MOV", "failed", "old error", "run-1");
    db.card("/dest", "card-b", "cam-a", "A002");
    const std::int64_t other = db.file({.card_id = "card-b", .src_rel_path = "B.MOV", .size = 3, .run_id = "run-2"});
    backup_state(other, "B.MOV", "failed", "other card", "run-1");

    const CardBackupStatus s = status(backup);
    EXPECT_EQ(s.total_files, 10u);
    EXPECT_EQ(s.verified_files, 4u);
    EXPECT_EQ(s.queued_files, 1u);
    EXPECT_EQ(s.pending_files, 5u);
    EXPECT_EQ(s.failed_files, 0u);
    EXPECT_EQ(s.last_error, "mirror source unavailable for C4.MOV; queued until Tier 0 returns");
    EXPECT_TRUE(s.primary_available);
    EXPECT_FALSE(s.retry_enabled);
}

TEST_F(BackupStatusTest, ReverifiedFileOfEarlierRunIsExpectedAndMissingBackupFilesArePendingWhileItRuns) {
    db.run({.id = "run-1", .project_id = "/dest", .started_at = 1000});
    running_run("run-2", 2000);
    // First copied by run-1, verified again on tier 0 during run-2.
    const std::int64_t a = primary_file("A.MOV", "run-1", 2005);
    backup_state(a, "A.MOV", "verified", std::nullopt, "run-1");
    test::write_file(backup / "A.MOV", "abc");
    // Verified on the backup, but the backup file was deleted, or has another size.
    const std::int64_t b = primary_file("B.MOV");
    backup_state(b, "B.MOV", "verified");
    const std::int64_t c = primary_file("C.MOV");
    backup_state(c, "C.MOV", "verified");
    test::write_file(backup / "C.MOV", "abcd");
    // A stored path that leaves the backup root is never looked at, even where a file of that size lies.
    const std::int64_t d = primary_file("D.MOV");
    backup_state(d, (primary / "D.MOV").string(), "verified");
    const std::int64_t e = primary_file("E.MOV");
    backup_state(e, "E.MOV", "copying");

    const CardBackupStatus s = status(backup);
    EXPECT_EQ(s.total_files, 5u);
    EXPECT_EQ(s.verified_files, 1u);
    EXPECT_EQ(s.pending_files, 3u);
    EXPECT_EQ(s.copying_files, 1u);
}

// No pass runs: the backup of a card whose run has ended is not being made, whatever is left on it. A verified copy
// gone from the drive (deleted by hand) is a copy the backup has lost, failed until the card's next offload makes it
// again, and temporary files a killed pass left are not copies in progress.
TEST_F(BackupStatusTest, WithoutARunningPassNothingIsBeingBackedUp) {
    db.run({.id = "run-2", .project_id = "/dest", .started_at = 2000, .finished_at = 2100});
    const std::int64_t a = primary_file("A.MOV");
    backup_state(a, "A.MOV", "verified");
    test::write_file(backup / "A.MOV", "abc");
    const std::int64_t b = primary_file("B.MOV");
    backup_state(b, "B.MOV", "verified");
    test::write_file(backup / "B.MOV.qvpart", "ab");

    const CardBackupStatus s = status(backup);
    EXPECT_EQ(s.total_files, 2u);
    EXPECT_EQ(s.verified_files, 1u);
    EXPECT_EQ(s.pending_files + s.copying_files + s.in_progress_files, 0u);
    EXPECT_EQ(s.failed_files, 1u);
    EXPECT_EQ(s.last_error,
              "the copy on Local mirror 1 is missing or has another size: B.MOV; offload the card "
              "again to back it up");
    EXPECT_TRUE(s.retry_enabled);
}

// Copies in progress are the temporary files in the card's own folders on the backup (where its expected copies go),
// counted while its run runs: not those of other folders, nor behind a link, nor once the run has ended.
TEST_F(BackupStatusTest, PartialFilesInTheCardsFoldersAreInProgressWhileItsRunRuns) {
    running_run("run-2", 2000);
    primary_file("a/b/C1.MOV");
    primary_file("C2.MOV");
    test::write_file(backup / "a/b/C1.MOV.qvpart", "x");
    test::write_file(backup / "C2.MOV.qvpart", "x");
    test::write_file(backup / "C3.MOV.QVPART", "x");  // the extension is compared exactly
    test::write_file(backup / "C4.qvpart.MOV", "x");
    test::write_file(backup / "other/card/X.MOV.qvpart", "x");  // another card's folder
    test::write_file(dir / "elsewhere/a/b/C5.MOV.qvpart", "x");
    fs::create_directory_symlink(dir / "elsewhere/a", backup / "linked");

    CardBackupStatus s = status(backup);
    EXPECT_EQ(s.in_progress_files, 2u);

    // Without a destination row for the root: every expected file pending, the partial files count as copying.
    s = status(dir / "elsewhere");
    EXPECT_EQ(s.display_name, "Asked name");
    EXPECT_EQ(s.destination_id, std::nullopt);
    EXPECT_EQ(s.total_files, 2u);
    EXPECT_EQ(s.pending_files, 2u);
    EXPECT_EQ(s.in_progress_files, 1u);
    EXPECT_EQ(s.copying_files, 1u);
    EXPECT_EQ(s.verified_files + s.queued_files + s.failed_files, 0u);
}

// A poll looks at the card's copies and its folders, never at the rest of the backup: the other cards' folders there
// are not listed, however many files they hold.
TEST_F(BackupStatusTest, APollListsOnlyTheCardsFolders) {
    running_run("run-2", 2000);
    for (int i = 0; i < 3; ++i) {
        const std::string name = "A001/C" + std::to_string(i) + ".MOV";
        backup_state(primary_file(name), name, "verified");
        test::write_file(backup / name, "abc");
    }
    for (int card = 0; card < 20; ++card) {
        for (int i = 0; i < 50; ++i)
            test::write_file(backup / "Other" / ("B" + std::to_string(card)) / ("F" + std::to_string(i)), "x");
    }
    std::vector<fs::path> listed;
    test::FaultyFileIo io;
    io.on_listing(backup, [&](const fs::path& folder) { listed.push_back(folder); });
    const CardBackupStatus s = status(backup);
    EXPECT_EQ(s.verified_files, 3u);
    EXPECT_EQ(listed, std::vector<fs::path>{fs::canonical(backup) / "A001"});
}

// A verification of the card's copies on the backup, after its offload, backs nothing up: the status stays that of the
// offload's files, and the copy the verification found damaged is failed there, never "done" by an empty or partial
// list of expected files (files verified on the primary in the second the verification started).
TEST_F(BackupStatusTest, AVerificationAfterTheOffloadIsNoPassOfTheBackup) {
    db.run({.id = "run-2", .project_id = "/dest", .started_at = 2000, .finished_at = 2100});
    db.run({.id = "verify-1",
            .project_id = "/dest",
            .started_at = 2200,
            .finished_at = 2210,
            .status = "failed",
            .kind = "verify"});
    for (const std::string name : {"A.MOV", "B.MOV", "C.MOV"}) {
        // C's primary copy was verified again in the second the verification started.
        const std::int64_t id = primary_file(name, "run-2", name == "C.MOV" ? 2200 : 2000);
        const bool damaged = name == "B.MOV";
        const StateSpec there{.destination_id = "m1",
                              .file_id = id,
                              .dest_rel_path = name,
                              .status = damaged ? "failed" : "verified",
                              .size = 3,
                              .verified_at = damaged ? std::nullopt : std::optional<std::int64_t>(2050),
                              .last_error = damaged ? std::optional<std::string>("checksum mismatch") : std::nullopt};
        db.state(there);
        StateSpec backed_up = there;
        backed_up.status = "verified";
        backed_up.verified_at = 2050;
        backed_up.action = "mirrored";
        db.record("run-2", backed_up);
        if (damaged) {
            StateSpec found = there;
            found.action = "verified";
            db.record("verify-1", found);
        }
        test::write_file(backup / name, "abc");
    }

    const CardBackupStatus s = status(backup);
    EXPECT_EQ(s.total_files, 3u);
    EXPECT_EQ(s.verified_files, 2u);
    EXPECT_EQ(s.failed_files, 1u);
    EXPECT_EQ(s.last_error, "checksum mismatch");
    EXPECT_TRUE(s.retry_enabled);
}

TEST_F(BackupStatusTest, RetryFollowsWhetherEveryPrimaryCopyIsThere) {
    running_run("run-2", 2000);
    const std::int64_t a = primary_file("A.MOV");
    backup_state(a, "A.MOV", "failed", "mirror source checksum no longer matches verified Tier 0 state for A.MOV");
    primary_file("B.MOV");

    CardBackupStatus s = status(backup);
    EXPECT_EQ(s.failed_files, 1u);
    EXPECT_EQ(s.pending_files, 1u);
    EXPECT_TRUE(s.primary_available);
    EXPECT_TRUE(s.retry_enabled);

    fs::remove(primary / "B.MOV");
    s = status(backup);
    EXPECT_FALSE(s.primary_available);
    EXPECT_FALSE(s.retry_enabled);
}

// Once the card's latest run has ended, nothing more goes onto the backup for it: its files without a backup state
// (a run cancelled, failed or ended as interrupted before or during its backup) are not copied, never pending for
// good, and not failed either (no copy of theirs was tried): the status says why. A verified backup copy gone from
// the drive is one the backup has lost: failed.
TEST_F(BackupStatusTest, FilesARunEndedWithoutBackingUpAreNotCopiedNotPendingNorFailed) {
    db.run({.id = "run-2", .project_id = "/dest", .started_at = 2000, .finished_at = 2100, .status = "cancelled"});
    const std::int64_t a = primary_file("A.MOV");
    backup_state(a, "A.MOV", "verified");
    test::write_file(backup / "A.MOV", "abc");
    const std::int64_t b = primary_file("B.MOV");
    backup_state(b, "B.MOV", "verified");  // its backup copy was deleted since
    primary_file("C.MOV");
    primary_file("D.MOV");

    CardBackupStatus s = status(backup);
    EXPECT_EQ(s.total_files, 4u);
    EXPECT_EQ(s.verified_files, 1u);
    EXPECT_EQ(s.pending_files, 0u);
    EXPECT_EQ(s.failed_files, 1u);
    EXPECT_EQ(s.not_copied_files, 2u);
    EXPECT_EQ(s.last_error,
              "the copy on Local mirror 1 is missing or has another size: B.MOV; offload the card "
              "again to back it up");

    // Every backup copy there: the files never tried are said as such.
    test::write_file(backup / "B.MOV", "abc");
    s = status(backup);
    EXPECT_EQ(s.failed_files, 0u);
    EXPECT_EQ(s.not_copied_files, 2u);
    EXPECT_FALSE(s.retry_enabled);
    EXPECT_EQ(s.last_error,
              "2 file(s) were not copied to Local mirror 1: the offload was stopped before they were "
              "backed up; offload the card again to back them up");

    // Without a destination row for the root, every expected file is not copied.
    s = status(dir / "elsewhere");
    EXPECT_EQ(s.total_files, 4u);
    EXPECT_EQ(s.pending_files, 0u);
    EXPECT_EQ(s.failed_files, 0u);
    EXPECT_EQ(s.not_copied_files, 4u);

    // A run left running by a process that is gone is ended first, and judged the same way.
    db.run({.id = "run-3", .project_id = "/dest", .started_at = 3000, .status = "running"});
    const std::int64_t e = primary_file("E.MOV", "run-3", 3000);
    (void)e;
    s = status(backup);
    EXPECT_EQ(s.total_files, 1u);
    EXPECT_EQ(s.not_copied_files, 1u);
    EXPECT_EQ(s.failed_files, 0u);
    EXPECT_EQ(db.connection().query_text("SELECT status FROM ingest_runs WHERE id = 'run-3'").value_or(""),
              "cancelled");
}

// Why files are not on the backup follows the latest run's own record of the drives it was given: a run that was
// given no backup there did not end before backing them up, it ran without it. A run that stored no drives (an
// older version's) keeps the words of how it ended.
TEST_F(BackupStatusTest, FilesOfARunGivenNoBackupAreSaidToHaveRunWithoutIt) {
    const std::string primary_only =
        R"([{"role":"primary","volumeName":"RAID","rootPath":")" + primary.string() + R"("}])";
    const std::string with_backup = R"([{"role":"primary","volumeName":"RAID","rootPath":")" + primary.string() +
                                    R"("},{"role":"backup","volumeName":"SPARE","rootPath":")" + backup.string() +
                                    R"("}])";
    struct Case {
        const char* name;
        const char* status;
        std::optional<std::string> volumes;
        const char* why;
    };
    const Case cases[] = {
        {"completed without a backup", "completed", primary_only, "the offload ran without this safety backup"},
        {"cancelled without a backup", "cancelled", primary_only, "the offload ran without this safety backup"},
        {"failed with the backup", "failed", with_backup, "the offload ended before they were backed up"},
        {"cancelled with the backup", "cancelled", with_backup, "the offload was stopped before they were backed up"},
        {"no stored drives", "completed", std::nullopt, "the offload ended before they were backed up"},
    };
    db.run({.id = "run-2", .project_id = "/dest", .started_at = 2000, .finished_at = 2100});
    primary_file("A.MOV");
    primary_file("B.MOV");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("UPDATE ingest_runs SET status = '" + std::string(c.status) +
                "', destination_volumes_json = " + (c.volumes ? "'" + *c.volumes + "'" : std::string("NULL")));
        const CardBackupStatus s = status(backup);
        EXPECT_EQ(s.not_copied_files, 2u);
        EXPECT_EQ(s.last_error, "2 file(s) were not copied to Local mirror 1: " + std::string(c.why) +
                                    "; offload the card again to back them up");
        // Another folder, which the project never recorded as a backup, was given to none of these runs.
        EXPECT_EQ(status(dir / "backup-drive" / "other").last_error,
                  "2 file(s) were not copied to Asked name: " +
                      std::string(c.volumes ? "the offload ran without this safety backup" : c.why) +
                      "; offload the card again to back them up");
    }
}

// The backup's state is that of the card's latest pass. A backup an earlier pass left failed (its drive pulled) is
// not this pass's failure: while a new run backs the card up again, the files it has not reached yet are pending, and
// once it has ended without reaching them they are not copied; the copies the earlier pass verified still count.
TEST_F(BackupStatusTest, AnEarlierPassesFailuresAreNotTheLatestPasses) {
    db.run({.id = "run-1", .project_id = "/dest", .started_at = 1000, .finished_at = 1100, .status = "completed"});
    std::vector<std::int64_t> ids;
    for (const char* name : {"A.MOV", "B.MOV", "C.MOV"})
        ids.push_back(primary_file(name, "run-1", 2500));
    backup_state(ids[0], "A.MOV", "verified", std::nullopt, "run-1");
    test::write_file(backup / "A.MOV", "abc");
    backup_state(ids[1], "B.MOV", "failed", "failed to write B.MOV: No such device", "run-1");
    backup_state(ids[2], "C.MOV", "failed", "failed to write C.MOV: No such device", "run-1");

    // The card started again: its files verified again on tier 0 during the new run, whose pass has settled B.
    running_run("run-2", 2000);
    test::write_file(backup / "B.MOV", "abc");
    db.exec("UPDATE destination_file_states SET status = 'verified', last_error = NULL WHERE file_id = " +
            std::to_string(ids[1]) + " AND destination_id = 'm1'");
    db.record("run-2",
              {.destination_id = "m1", .file_id = ids[1], .dest_rel_path = "B.MOV", .size = 3, .action = "mirrored"});
    CardBackupStatus s = status(backup);
    EXPECT_EQ(s.total_files, 3u);
    EXPECT_EQ(s.verified_files, 2u);
    EXPECT_EQ(s.pending_files, 1u);
    EXPECT_EQ(s.failed_files, 0u);
    EXPECT_EQ(s.last_error, std::nullopt);
}

TEST_F(BackupStatusTest, MatchesTheRootHoweverItIsSpelledAndToleratesAMissingRoot) {
    db.run({.id = "run-2", .project_id = "/dest", .started_at = 2000});
    const std::int64_t a = primary_file("A.MOV");
    backup_state(a, "A.MOV", "verified");
    test::write_file(backup / "A.MOV", "abc");

    const CardBackupStatus s = status(dir / "primary/../backup-drive/mirror/");
    EXPECT_EQ(s.destination_id, "m1");
    EXPECT_EQ(s.verified_files, 1u);

    // The recorded backup root is gone: no error, nothing in progress, its verified state no longer counts.
    fs::remove_all(backup);
    const CardBackupStatus gone = status(backup);
    EXPECT_EQ(gone.destination_id, "m1");
    EXPECT_EQ(gone.in_progress_files, 0u);
    EXPECT_EQ(gone.verified_files, 0u);
    EXPECT_EQ(gone.failed_files, 1u);
}

TEST_F(BackupStatusTest, DisabledOrTierZeroRowsAreNotBackups) {
    db.exec("UPDATE destinations SET enabled = 0 WHERE id = 'm1'");
    db.destination({.id = "m2", .tier = 2, .priority = 1, .display_name = "Second", .root_path = backup.string()});
    auto matched = find_enabled_backup_for_root(db.connection(), db.path(), "/dest", backup);
    ASSERT_TRUE(matched.has_value());
    ASSERT_TRUE(matched->has_value());
    EXPECT_EQ(**matched, (MatchedDestination{"m2", "Second"}));
    auto primary_match = find_enabled_backup_for_root(db.connection(), db.path(), "/dest", primary);
    ASSERT_TRUE(primary_match.has_value());
    EXPECT_FALSE(primary_match->has_value());
}

TEST_F(BackupStatusTest, AFolderWithoutPermissionUnderTheBackupIsAnError) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    running_run("run-2", 2000);
    primary_file("locked/A.MOV");
    fs::create_directories(backup / "locked");
    fs::permissions(backup / "locked", fs::perms::none);
    auto s = backup_status_for_card(db.path(), "/dest", "card-a", backup, "x");
    fs::permissions(backup / "locked", fs::perms::owner_all);
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().display().find("locked"), std::string::npos) << s.error().display();
}

TEST_F(BackupStatusTest, ACardFolderThatCannotBeListedFailsUnlessItHasJustGone) {
    running_run("run-2", 2000);
    primary_file("a/b/C1.MOV");
    primary_file("C2.MOV");
    test::write_file(backup / "a/b/C1.MOV.qvpart", "x");
    test::write_file(backup / "C2.MOV.qvpart", "x");
    const fs::path root = fs::canonical(backup);
    struct Case {
        const char* fault_at;
        int error;
        bool fails;
        std::uint64_t in_progress;  // when it does not fail
    };
    for (const Case& c : {Case{"a/b", EIO, true, 0}, Case{"a/b", ENOENT, false, 1}, Case{".", EIO, true, 0}}) {
        SCOPED_TRACE(c.fault_at);
        const fs::path folder = std::string(c.fault_at) == "." ? root : root / c.fault_at;
        test::FaultyFileIo io;
        io.fail_listings(folder, c.error);
        auto s = backup_status_for_card(db.path(), "/dest", "card-a", backup, "x");
        if (!c.fails) {
            ASSERT_TRUE(s.has_value()) << s.error().display();
            EXPECT_EQ(s->in_progress_files, c.in_progress);
            continue;
        }
        ASSERT_FALSE(s.has_value());
        const auto* failed = s.error().as<error::Io>();
        ASSERT_NE(failed, nullptr) << s.error().display();
        EXPECT_EQ(failed->path, folder);
        EXPECT_EQ(failed->error.os_code, c.error);
    }
}

}  // namespace
}  // namespace quivane
