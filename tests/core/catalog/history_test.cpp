/*
 * Tests the run history. list_ingest_runs orders runs, fills display fallbacks, durations and
 * verification fields, and hides runs started at or before a project's clear mark, which is kept
 * in settings under "history.clear_before." plus the project id. clear_ingest_runs sets that mark,
 * counts the runs it hides and deletes only those that left nothing behind. CatalogRows writes
 * rows directly, and hold_run_alive marks an ingest as still running in this process, which
 * decides whether a "running" row is listed as running or as ended.
 */
#include "core/catalog/history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/time.hpp"
#include "core/catalog/interrupted_runs.hpp"
#include "core/ingest/result.hpp"
#include "core/platform/clock.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane {
namespace {

using test::CatalogRows;
using test::RunSpec;

// Gives an empty list when the call failed, so a failure also fails any comparison with expected
// ids.
std::vector<std::string> ids_of(const Result<std::vector<IngestRunRow>>& rows) {
    std::vector<std::string> ids;
    if (rows) {
        for (const auto& r : *rows)
            ids.push_back(r.id);
    }
    return ids;
}

class HistoryTest : public ::testing::Test {
protected:
    test::TempDir dir{"quivane-history"};
    CatalogRows db{dir / "catalog.sqlite3"};

    // Every test starts with /p1 and /p2 at their folders, and with cam-a ("A Cam") and card-a
    // (folder "A001") under /p1. Runs added without cam or card ids use these, as run-2's names
    // show.
    void SetUp() override {
        db.project("/p1", "/Volumes/P1");
        db.project("/p2", "/Volumes/P2");
        db.cam("/p1", "cam-a", "A Cam");
        db.card("/p1", "card-a", "cam-a", "A001");
    }
    // std::nullopt lists every project's runs.
    Result<std::vector<IngestRunRow>> list(const std::optional<std::string>& project) {
        return list_ingest_runs(db.path(), project);
    }
};

TEST_F(HistoryTest, OrdersNewestFirstWithTiesByIdDescendingForOneProjectAndAscendingForAll) {
    db.run({.id = "run-b", .project_id = "/p1", .started_at = 50});
    db.run({.id = "run-a", .project_id = "/p1", .started_at = 50});
    db.run({.id = "run-c", .project_id = "/p1", .started_at = 10});
    db.run({.id = "run-z", .project_id = "/p2", .started_at = 50});
    db.run({.id = "run-y", .project_id = "/p2", .started_at = 70});
    // A run whose project row is missing is never listed.
    db.run({.id = "run-orphan", .project_id = "/gone", .started_at = 90});

    // In /p1, run-b and run-a tie at 50 and come in descending id order. Across all projects,
    // run-y (70) leads, the ties at 50 come as run-a, run-b, run-z, and run-c (10) ends, with
    // run-orphan absent even though it is newest.
    EXPECT_EQ(ids_of(list("/p1")), (std::vector<std::string>{"run-b", "run-a", "run-c"}));
    EXPECT_EQ(ids_of(list(std::nullopt)), (std::vector<std::string>{"run-y", "run-a", "run-b", "run-z", "run-c"}));
    // An unknown project is not an error, only an empty list.
    auto unknown = list("/nobody");
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(unknown->empty());
}

TEST_F(HistoryTest, RowCarriesDurationsDisplayFallbacksAndVerificationFields) {
    // Display snapshots win; then the camera's name and the card's folder; then the ids.
    db.run({.id = "run-1",
            .project_id = "/p1",
            .cam_display = "Snap Cam",
            .card_display = "Snap Card",
            .started_at = 100,
            .finished_at = 160,
            .files_copied = 3,
            .files_skipped = 4,
            .files_failed = 5,
            .files_filtered = 6,
            .warnings = 7,
            .bytes_copied = 8,
            .integrity_issues_json = "[{\"x\":1}]"});
    db.run({.id = "run-2", .project_id = "/p1", .started_at = 90});
    db.run({.id = "run-3",
            .project_id = "/p1",
            .cam_id = "cam-missing",
            .card_id = "card-missing",
            .started_at = 80,
            .finished_at = 70,
            .status = "failed"});
    db.run(
        {.id = "run-4",
         .project_id = "/p1",
         .started_at = 70,
         .finished_at = 75,
         .destination_volumes_json = R"([{"role":"backup","rootPath":"/media/SHUTTLE/Shoot","volumeName":"SHUTTLE"}])",
         .kind = "verify",
         .files_verified = 9});
    db.run({.id = "run-5",
            .project_id = "/p1",
            .started_at = 60,
            .finished_at = 65,
            .destination_volumes_json = R"([{"role":"backup","rootPath":"/media/SHUTTLE/Shoot/","volumeName":" "}])",
            .kind = "verify",
            .files_verified = 1});

    auto rows = list("/p1");
    ASSERT_TRUE(rows.has_value()) << rows.error().display();
    ASSERT_EQ(rows->size(), 5u);
    // run-1 took 160 - 100 = 60 seconds and keeps its display snapshots over the cam and card
    // names.
    const IngestRunRow& finished = (*rows)[0];
    EXPECT_EQ(
        finished,
        (IngestRunRow{
            "run-1", "/p1", 100, 160, 60, "cam-a",       "Snap Cam",   "card-a",     "Snap Card",   "completed",  3, 4,
            5,       6,     7,   8,   "", "[{\"x\":1}]", std::nullopt, std::nullopt, "/Volumes/P1", std::nullopt, 0}));

    const IngestRunRow& running = (*rows)[1];
    EXPECT_EQ(running.finished_at, std::nullopt);
    EXPECT_EQ(running.duration_seconds, std::nullopt);
    EXPECT_EQ(running.cam_name, "A Cam");
    EXPECT_EQ(running.card_subfolder, "A001");

    // run-3 finished at 70, before its start at 80, so its duration is 0, not negative; with no
    // cam or card row, its names fall back to the ids.
    const IngestRunRow& backwards = (*rows)[2];
    EXPECT_EQ(backwards.duration_seconds, 0u);
    EXPECT_EQ(backwards.cam_name, "cam-missing");
    EXPECT_EQ(backwards.card_subfolder, "card-missing");

    const IngestRunRow& verify = (*rows)[3];
    EXPECT_EQ(verify.kind, "verify");
    EXPECT_EQ(verify.files_verified, 9u);
    // A verification names the drive it read: its volume name, else its root's folder; an offload none.
    EXPECT_EQ(verify.verified_destination, "SHUTTLE");
    // run-5's volume name is blank, so the last folder of its root, "Shoot", is used, with the
    // trailing slash ignored.
    EXPECT_EQ((*rows)[4].verified_destination, "Shoot");
    EXPECT_EQ(finished.verified_destination, std::nullopt);
}

// The list says how many files a stopped run left, apart from its failures, and never shows a run whose process is
// gone as running.
TEST_F(HistoryTest, AStoppedRunListsWhatItDidNotCopyAndADeadRunIsListedAsEnded) {
    db.run({.id = "run-cancelled",
            .project_id = "/p1",
            .started_at = 100,
            .finished_at = 110,
            .status = "cancelled",
            .files_copied = 5,
            .warnings = 1,
            .warnings_json = file_warnings_json(
                {run_stop_warning(14354, "session cancelled by user", FileIssueReason::CancelledByUser)})});
    // No process holds run-dead alive, so it is listed as cancelled, with finished_at set to its
    // start, 200.
    db.run({.id = "run-dead", .project_id = "/p1", .started_at = 200, .status = "running"});
    auto rows = list("/p1");
    ASSERT_TRUE(rows.has_value()) << rows.error().display();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, "run-dead");
    EXPECT_EQ((*rows)[0].status, "cancelled");
    EXPECT_EQ((*rows)[0].finished_at, 200);
    // The 14354 files that the stop warning counts are reported as not copied, not as failures.
    EXPECT_EQ((*rows)[1].files_not_copied, 14354u);
    EXPECT_EQ((*rows)[1].files_failed, 0u);
}

TEST_F(HistoryTest, NegativeStoredCounterFailsTheListNamingItsColumn) {
    // One stored count below zero fails the whole list rather than dropping the row.
    db.run({.id = "run-1", .project_id = "/p1", .files_filtered = -2});
    auto rows = list("/p1");
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().display(),
              "catalog operation failed at " + db.path().string() + ": Integer -2 out of range at index 13");
}

TEST_F(HistoryTest, ClearHidesEveryVisibleRunAndDeletesOnlyRunsThatLeftNothing) {
    db.destination({.id = "d", .project_id = "/p1", .root_path = "/Volumes/A"});
    db.run({.id = "run-files", .project_id = "/p1", .started_at = 10, .finished_at = 20});
    db.run({.id = "run-empty", .project_id = "/p1", .started_at = 11, .finished_at = 20});
    // Runs that own no file row but whose receipt, report and exports say something: a verification, a run whose
    // copy a later run took over, runs that failed, warned or found a file suspect.
    db.run({.id = "run-verify",
            .project_id = "/p1",
            .started_at = 12,
            .finished_at = 20,
            .kind = "verify",
            .files_verified = 1});
    db.run({.id = "run-taken-over", .project_id = "/p1", .started_at = 13, .finished_at = 20});
    db.run({.id = "run-failed",
            .project_id = "/p1",
            .started_at = 14,
            .finished_at = 20,
            .status = "failed",
            .files_failed = 1});
    db.run({.id = "run-warned", .project_id = "/p1", .started_at = 15, .finished_at = 20, .warnings = 1});
    db.run({.id = "run-suspect",
            .project_id = "/p1",
            .started_at = 16,
            .finished_at = 20,
            .integrity_issues_json = R"([{"path":"A.MOV","reason":"integrity_suspect","message":"m"}])"});
    db.run({.id = "run-other", .project_id = "/p2", .started_at = 17, .finished_at = 20});
    const auto file = db.file({.project_id = "/p1", .src_rel_path = "DCIM/A.MOV", .size = 5, .run_id = "run-files"});
    db.record("run-taken-over", {.project_id = "/p1", .destination_id = "d", .file_id = file, .dest_rel_path = "A"});

    const std::int64_t before = now_unix_seconds();
    auto cleared = clear_ingest_runs(db.path(), "/p1");
    ASSERT_TRUE(cleared.has_value()) << cleared.error().display();
    EXPECT_GE(cleared->clear_before, before);
    EXPECT_LE(cleared->clear_before, now_unix_seconds());
    // All seven /p1 runs were visible and are counted. Only run-empty, which has no file row, no
    // per-file record and no verification, failure, warning or integrity issue, is deleted,
    // leaving six /p1 rows.
    EXPECT_EQ(cleared->visible_rows_cleared, 7u);
    EXPECT_EQ(cleared->rows_deleted, 1u);

    EXPECT_TRUE(ids_of(list("/p1")).empty());
    EXPECT_EQ(ids_of(list(std::nullopt)), std::vector<std::string>{"run-other"});
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM ingest_runs WHERE id = 'run-empty'"), 0);
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM ingest_runs WHERE project_id = '/p1'"), 6);
    // The mark is the clear's own time, stored as text under the project's key.
    EXPECT_EQ(db.query_int("SELECT CAST(value AS INTEGER) FROM settings WHERE key = 'history.clear_before./p1'"),
              cleared->clear_before);

    // Runs started within the clear's second stay hidden; one a second later shows.
    db.run({.id = "run-same-second", .project_id = "/p1", .started_at = cleared->clear_before});
    db.run({.id = "run-next-second", .project_id = "/p1", .started_at = cleared->clear_before + 1});
    // So a run is shown only when it started strictly after the mark.
    EXPECT_EQ(ids_of(list("/p1")), std::vector<std::string>{"run-next-second"});
    EXPECT_EQ(ids_of(list(std::nullopt)), (std::vector<std::string>{"run-next-second", "run-other"}));
}

TEST_F(HistoryTest, SecondClearCountsNothingAndDeletesNothing) {
    db.run({.id = "run-files", .project_id = "/p1", .started_at = 10, .finished_at = 20});
    db.file({.project_id = "/p1", .src_rel_path = "A.MOV", .run_id = "run-files"});
    ASSERT_TRUE(clear_ingest_runs(db.path(), "/p1").has_value());
    auto second = clear_ingest_runs(db.path(), "/p1");
    ASSERT_TRUE(second.has_value());
    // The first clear hid run-files, so nothing is visible to count; it owns a file row, so it is
    // not deleted either.
    EXPECT_EQ(second->visible_rows_cleared, 0u);
    EXPECT_EQ(second->rows_deleted, 0u);
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM ingest_runs"), 1);
}

TEST_F(HistoryTest, RunningRunIsCountedAndHiddenButNeverDeleted) {
    db.run({.id = "run-live", .project_id = "/p1", .started_at = 10, .status = "running"});
    auto alive = hold_run_alive(db.path(), "run-live");  // its ingest runs in this process
    ASSERT_TRUE(alive.has_value()) << alive.error().display();
    db.run({.id = "run-done", .project_id = "/p1", .started_at = 11, .finished_at = 12});

    auto cleared = clear_ingest_runs(db.path(), "/p1");
    ASSERT_TRUE(cleared.has_value()) << cleared.error().display();
    EXPECT_EQ(cleared->visible_rows_cleared, 2u);
    // Both runs are counted, but only run-done is deleted, because `alive` holds run-live.
    EXPECT_EQ(cleared->rows_deleted, 1u);
    EXPECT_TRUE(ids_of(list("/p1")).empty());
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM ingest_runs WHERE id = 'run-live'"), 1);

    // The ingest can still record its first file against its run.
    db.exec("PRAGMA foreign_keys = ON");
    // With foreign keys enforced, this insert succeeds only if run-live's row still exists.
    db.file({.project_id = "/p1", .src_rel_path = "A.MOV", .run_id = "run-live"});
}

TEST_F(HistoryTest, MarkThatIsNotANumberActsAsZero) {
    db.exec("INSERT INTO settings(key, value) VALUES('history.clear_before./p1', 'soon')");
    // 'soon' is read as 0, so run-zero, started at 0, is hidden and run-one is shown; /p2 has no
    // mark, so its run at 0 shows.
    db.run({.id = "run-zero", .project_id = "/p1", .started_at = 0});
    db.run({.id = "run-one", .project_id = "/p1", .started_at = 1});
    db.run({.id = "run-p2-zero", .project_id = "/p2", .started_at = 0});
    EXPECT_EQ(ids_of(list("/p1")), std::vector<std::string>{"run-one"});
    EXPECT_EQ(ids_of(list(std::nullopt)), (std::vector<std::string>{"run-one", "run-p2-zero"}));
}

TEST_F(HistoryTest, ClearReplacesALaterMarkSoRunsAfterTheNewMarkShowAgain) {
    const std::int64_t far_future = now_unix_seconds() + 100000;
    db.exec("INSERT INTO settings(key, value) VALUES('history.clear_before./p1', ?1)", {std::to_string(far_future)});
    // Started before the future mark, this run is hidden, so the clear below counts nothing; being
    // held alive, it is not deleted.
    db.run({.id = "run-future", .project_id = "/p1", .started_at = far_future - 10, .status = "running"});
    auto alive = hold_run_alive(db.path(), "run-future");
    ASSERT_TRUE(alive.has_value()) << alive.error().display();
    EXPECT_TRUE(ids_of(list("/p1")).empty());

    auto cleared = clear_ingest_runs(db.path(), "/p1");
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(cleared->visible_rows_cleared, 0u);
    // The clear wrote the current time over the future mark, and the run started far after that
    // time, so it shows again.
    EXPECT_EQ(ids_of(list("/p1")), std::vector<std::string>{"run-future"});
}

TEST(HistoryFirstUse, ListAndClearWorkBeforeTheCatalogOrItsFolderExist) {
    test::TempDir dir{"quivane-history-first"};
    // Neither the catalog nor its folders exist yet.
    const std::filesystem::path catalog = dir / "data" / "com.quivane.app" / "catalog.sqlite3";

    auto all = list_ingest_runs(catalog, std::nullopt);
    ASSERT_TRUE(all.has_value()) << all.error().display();
    EXPECT_TRUE(all->empty());
    auto cleared = clear_ingest_runs(dir / "other" / "catalog.sqlite3", "/p1");
    ASSERT_TRUE(cleared.has_value()) << cleared.error().display();
    // Listing and clearing on missing paths succeed, with nothing to list or clear.
    EXPECT_EQ(cleared->visible_rows_cleared, 0u);

    // A file where the folder should be is an error naming that folder, not a crash or an empty list.
    test::write_file(dir / "blocked", "x");
    // `blocked` is a regular file where a folder of the catalog's path must be, so opening fails
    // with an error whose text includes that folder's name.
    auto blocked = list_ingest_runs(dir / "blocked" / "app" / "catalog.sqlite3", std::nullopt);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_NE(blocked.error().display().find("blocked"), std::string::npos);
}

}  // namespace
}  // namespace quivane
