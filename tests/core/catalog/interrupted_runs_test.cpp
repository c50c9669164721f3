#include "core/catalog/interrupted_runs.hpp"

#include <gtest/gtest.h>
#include <functional>
#include <string>

#include "core/base/file_issues.hpp"
#include "core/catalog/pool.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/ready_child.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane {
namespace {

using test::CatalogRows;

class InterruptedRuns : public ::testing::Test {
protected:
    test::TempDir dir{"quivane-interrupted"};
    CatalogRows db{dir / "catalog.sqlite3"};

    void SetUp() override {
        db.project("/p1");
        db.cam("/p1", "cam-a", "A Cam");
        db.card("/p1", "card-a", "cam-a", "A001");
        db.destination({.id = "primary", .project_id = "/p1", .root_path = "/Volumes/P"});
    }

    Result<std::uint64_t> end_them() {
        auto conn = open_catalog_connection(db.path());
        if (!conn) return std::unexpected(conn.error());
        return end_interrupted_runs(conn->connection(), db.path());
    }

    std::string status_of(const std::string& run_id) {
        auto text = db.connection().query_text("SELECT status FROM ingest_runs WHERE id = ?1", {run_id});
        return text.value_or("?");
    }
};

// A run left running by a process that is gone is ended as interrupted: its recorded copies counted and kept, its
// end the last copy it recorded, and the reason said. Finished runs and verification runs are never touched.
TEST_F(InterruptedRuns, ARunNobodyHoldsIsEndedWithTheCopiesItRecorded) {
    db.run({.id = "run-dead", .project_id = "/p1", .started_at = 1000, .status = "running"});
    db.run({.id = "run-done", .project_id = "/p1", .started_at = 900, .finished_at = 950, .files_copied = 4});
    db.run({.id = "run-verify", .project_id = "/p1", .started_at = 960, .finished_at = 970, .kind = "verify"});
    const std::int64_t a = db.file({.project_id = "/p1", .src_rel_path = "A.MOV", .size = 300, .run_id = "run-dead"});
    const std::int64_t b = db.file({.project_id = "/p1", .src_rel_path = "B.MOV", .size = 200, .run_id = "run-dead"});
    db.file({.project_id = "/p1", .src_rel_path = "C.MOV", .size = 50, .run_id = "run-done"});
    db.state({.project_id = "/p1", .destination_id = "primary", .file_id = a, .verified_at = 1010});
    db.state({.project_id = "/p1", .destination_id = "primary", .file_id = b, .verified_at = 1042});

    auto ended = end_them();
    ASSERT_TRUE(ended.has_value()) << ended.error().display();
    EXPECT_EQ(*ended, 1u);
    EXPECT_EQ(status_of("run-dead"), "cancelled");
    EXPECT_EQ(db.query_int("SELECT finished_at FROM ingest_runs WHERE id = 'run-dead'"), 1042);
    EXPECT_EQ(db.query_int("SELECT files_copied FROM ingest_runs WHERE id = 'run-dead'"), 2);
    EXPECT_EQ(db.query_int("SELECT bytes_copied FROM ingest_runs WHERE id = 'run-dead'"), 500);
    EXPECT_EQ(db.query_int("SELECT files_failed FROM ingest_runs WHERE id = 'run-dead'"), 0);
    EXPECT_EQ(db.query_int("SELECT warnings FROM ingest_runs WHERE id = 'run-dead'"), 1);
    // The reason is its own, never a cancel by the user; a run of an older version kept no planned count.
    EXPECT_EQ(
        db.connection().query_text("SELECT warnings_json FROM ingest_runs WHERE id = 'run-dead'").value_or(""),
        file_warnings_json({FileWarning{{}, std::string(kInterruptedRunMessage), FileIssueReason::RunInterrupted}}));
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM files WHERE run_id = 'run-dead'"), 2);
    EXPECT_EQ(status_of("run-done"), "completed");
    EXPECT_EQ(db.query_int("SELECT files_copied FROM ingest_runs WHERE id = 'run-done'"), 4);

    // A run that recorded nothing ends where it started, having copied nothing.
    db.run({.id = "run-empty", .project_id = "/p1", .started_at = 2000, .status = "running"});
    ASSERT_EQ(end_them().value_or(0), 1u);
    EXPECT_EQ(db.query_int("SELECT finished_at FROM ingest_runs WHERE id = 'run-empty'"), 2000);
    EXPECT_EQ(db.query_int("SELECT files_copied FROM ingest_runs WHERE id = 'run-empty'"), 0);
    EXPECT_EQ(db.query_int("SELECT bytes_copied FROM ingest_runs WHERE id = 'run-empty'"), 0);
    EXPECT_EQ(end_them().value_or(9), 0u);
}

// A run held alive by this process, or by another one, is left running; once its holder lets go (the process ends
// in any way), the next look ends it.
TEST_F(InterruptedRuns, ALiveRunIsNeverEndedWhetherItsHolderIsThisProcessOrAnother) {
    db.run({.id = "run-here", .project_id = "/p1", .status = "running"});
    db.run({.id = "run-there", .project_id = "/p1", .status = "running"});
    auto here = hold_run_alive(db.path(), "run-here");
    ASSERT_TRUE(here.has_value()) << here.error().display();
    // The same run cannot be held twice.
    EXPECT_FALSE(hold_run_alive(db.path(), "run-here").has_value());

    const test::ReadyChild child = test::fork_until_ready([&](const std::function<void()>& ready) {
        auto there = hold_run_alive(db.path(), "run-there");  // held until the child is killed
        if (there) ready();
    });
    ASSERT_GT(child.pid, 0);

    auto none = end_them();
    child.kill();
    ASSERT_TRUE(child.reached) << "the other process could not hold its run";
    ASSERT_TRUE(none.has_value()) << none.error().display();
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(status_of("run-here"), "running");
    EXPECT_EQ(status_of("run-there"), "running");

    // The other process is gone: its run ends; this process's run is still held.
    EXPECT_EQ(end_them().value_or(0), 1u);
    EXPECT_EQ(status_of("run-there"), "cancelled");
    EXPECT_EQ(status_of("run-here"), "running");
    here->reset();
    EXPECT_EQ(end_them().value_or(0), 1u);
    EXPECT_EQ(status_of("run-here"), "cancelled");
    // Every lock went with its holder.
    EXPECT_TRUE(std::filesystem::is_empty(run_locks_folder(db.path())));
}

}  // namespace
}  // namespace quivane
