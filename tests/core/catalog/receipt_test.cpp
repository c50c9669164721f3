/*
 * Checks run_receipt, which reads one run of one project from a SQLite catalog and summarizes its
 * counters, its card, its destinations and, when asked, its grouped warnings; it also checks
 * summarize_warning_details on raw warning lists. Each test builds a fresh catalog in a temporary
 * directory through CatalogRows, seeds rows, then compares the returned receipt or error text with
 * hand-worked values. The fixture's destinations fix the listing order. The later cases test how
 * files, destination states and per-run records are credited to one run rather than to whichever
 * run touched a row last.
 */
#include "core/catalog/receipt.hpp"

#include <gtest/gtest.h>

#include "core/base/file_issues.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane {
namespace {

using test::CatalogRows;

// Each test gets its own temporary directory and catalog, so rows from one test never reach
// another.
class ReceiptTest : public ::testing::Test {
protected:
    // Declared before db so it is constructed first: members initialize in declaration order, and
    // the catalog file lives inside this directory.
    test::TempDir dir{"quivane-receipt"};
    CatalogRows db{dir / "catalog.sqlite3"};

    // Only /p1 receives destinations here; /p2 starts empty so the volume-naming test can give it
    // its own.
    void SetUp() override {
        db.project("/p1");
        db.project("/p2");
        db.cam("/p1", "cam-a", "A Cam");
        db.card("/p1", "card-a", "cam-a", "A001");
        // Listed primary first, then by priority and creation time; disabled or rootless ones are left out.
        db.destination({.id = "mirror-late",
                        .project_id = "/p1",
                        .tier = 1,
                        .priority = 0,
                        .display_name = "Late",
                        .root_path = "/Volumes/M2",
                        .created_at = 300});
        // Same tier and priority as mirror-late but created earlier (200 against 300), so it is
        // listed before it despite being added second.
        db.destination({.id = "mirror-early",
                        .project_id = "/p1",
                        .tier = 1,
                        .priority = 0,
                        .display_name = "Early",
                        .root_path = "/Volumes/M1",
                        .created_at = 200});
        // Tier 0 puts it first even with priority 5 and the latest creation time.
        db.destination({.id = "primary",
                        .project_id = "/p1",
                        .tier = 0,
                        .priority = 5,
                        .display_name = "Main",
                        .root_path = "/Volumes/P",
                        .created_at = 900});
        // Disabled, so it never appears among a receipt's destinations, even though run-1 records
        // a verified state on it below.
        db.destination({.id = "disabled",
                        .project_id = "/p1",
                        .tier = 0,
                        .display_name = "Off",
                        .root_path = "/Volumes/Off",
                        .enabled = false});
        // With no root path it is left out as well.
        db.destination({.id = "rootless", .project_id = "/p1", .tier = 0, .display_name = "Cloud"});
    }
};

TEST_F(ReceiptTest, CountersAndPerDestinationStatesOfTheRunsOwnFiles) {
    // From these counters: new_copied 12, already_offloaded 30, total_for_run 12 + 30 = 42
    // (filtered and failed not included), and card_files 12 + 30 + 1 = 43.
    db.run({.id = "run-1",
            .project_id = "/p1",
            .finished_at = 2000,
            .files_copied = 12,
            .files_skipped = 30,
            .files_failed = 1,
            .files_filtered = 2,
            .warnings = 3,
            .bytes_copied = 4096,
            .integrity_issues_json = "[{\"path\":\"A.MOV\"}]"});
    // Starts later and owns C.MOV; its verified primary state must not count towards run-1.
    db.run({.id = "run-later", .project_id = "/p1", .started_at = 3000});
    const auto f1 = db.file({.project_id = "/p1", .src_rel_path = "A.MOV", .run_id = "run-1"});
    const auto f2 = db.file({.project_id = "/p1", .src_rel_path = "B.MOV", .run_id = "run-1"});
    // f1 and f2 belong to run-1, giving card_files_copied 2; f3 belongs to run-later.
    const auto f3 = db.file({.project_id = "/p1", .src_rel_path = "C.MOV", .run_id = "run-later"});
    // On primary only f1 is verified for run-1 (f2 failed, f3 is run-later's), so the expected
    // verified count is 1.
    db.state(
        {.project_id = "/p1", .destination_id = "primary", .file_id = f1, .status = "verified", .run_id = "run-1"});
    db.state({.project_id = "/p1", .destination_id = "primary", .file_id = f2, .status = "failed", .run_id = "run-1"});
    db.state(
        {.project_id = "/p1", .destination_id = "primary", .file_id = f3, .status = "verified", .run_id = "run-later"});
    // Queued is not verified, so mirror-early shows 0 of 43; this run-1 state gives it a total,
    // while mirror-late has no state and shows 0 of 0.
    db.state({.project_id = "/p1",
              .destination_id = "mirror-early",
              .file_id = f1,
              .status = "queued",
              .run_id = "run-1",
              .action = "mirrored"});
    db.state(
        {.project_id = "/p1", .destination_id = "disabled", .file_id = f1, .status = "verified", .run_id = "run-1"});

    auto receipt = run_receipt(db.path(), "/p1", "run-1");
    // Prints the catalog error so a failed read explains itself.
    ASSERT_TRUE(receipt.has_value()) << receipt.error().display();
    EXPECT_EQ(*receipt, (RunReceipt{
                            .run_id = "run-1",
                            .project_id = "/p1",
                            .card_id = "card-a",
                            .new_copied = 12,
                            .already_offloaded = 30,
                            .total_for_run = 42,
                            .filtered = 2,
                            .failed = 1,
                            .warnings = 3,
                            .bytes_copied = 4096,
                            .status = "completed",
                            // Each drive the run was to put the card on is measured against the card's 43 files
                            // as the run saw them (12 copied, 30 found, 1 failed).
                            .destinations = {{"primary", "Main", 0, "/Volumes/P", 1, 43},
                                             {"mirror-early", "Early", 1, "/Volumes/M1", 0, 43},
                                             {"mirror-late", "Late", 1, "/Volumes/M2", 0, 0}},
                            .integrity_issues_json = "[{\"path\":\"A.MOV\"}]",
                            .warning_groups = std::nullopt,
                            .card_files_copied = 2,
                            .card_files = 43,
                        }));
    // The later run copied A.MOV's damaged copy again: the card still has its three files, each counted once.
    db.record("run-later", {.project_id = "/p1", .destination_id = "primary", .file_id = f1, .status = "verified"});
    auto later = run_receipt(db.path(), "/p1", "run-later");
    ASSERT_TRUE(later.has_value()) << later.error().display();
    EXPECT_EQ(later->card_files_copied, 3u);

    // A verification owns no files; its receipt counts the copies it read back, on the destination it read.
    db.run({.id = "run-verify",
            .project_id = "/p1",
            .started_at = 4000,
            .finished_at = 4001,
            .files_failed = 1,
            .destination_volumes_json = R"([{"role":"backup","rootPath":"/Volumes/M1","volumeName":"SHUTTLE"}])",
            .kind = "verify",
            .files_verified = 2});
    // One record fails and the next verifies on mirror-early, so that destination shows 1 verified
    // of 2 read, a total taken from the records rather than from the card's files.
    db.record("run-verify", {.project_id = "/p1",
                             .destination_id = "mirror-early",
                             .file_id = f1,
                             .status = "failed",
                             .action = "verified"});
    db.record("run-verify", {.project_id = "/p1",
                             .destination_id = "mirror-early",
                             .file_id = f3,
                             .status = "verified",
                             .action = "verified"});
    auto verify = run_receipt(db.path(), "/p1", "run-verify");
    ASSERT_TRUE(verify.has_value());
    // Taken from the run's files_failed counter.
    EXPECT_EQ(verify->failed, 1u);
    ASSERT_EQ(verify->destinations.size(), 3u);
    EXPECT_EQ(verify->destinations[0].destination_id, "primary");
    // The verification touched neither primary nor mirror-late, so both show 0 of 0 while staying
    // listed in order.
    EXPECT_EQ(std::pair(verify->destinations[0].verified, verify->destinations[0].total), std::pair(0ul, 0ul));
    // The run's volume list has a rootPath equal to mirror-early's root, so its volumeName
    // replaces the stored display name Early.
    EXPECT_EQ(verify->destinations[1].display_name, "SHUTTLE");
    EXPECT_EQ(std::pair(verify->destinations[1].verified, verify->destinations[1].total), std::pair(1ul, 2ul));
    EXPECT_EQ(std::pair(verify->destinations[2].verified, verify->destinations[2].total), std::pair(0ul, 0ul));
}

TEST_F(ReceiptTest, TheRunsWarningsByReasonOnlyWhenAsked) {
    // Two warnings share reason r, so they form one group with a count of 2.
    db.run({.id = "warned",
            .project_id = "/p1",
            .warnings_json =
                R"([{"relPath":"A","reason":"r","message":"m"},{"relPath":"B","reason":"r","message":"n"}])"});
    db.run({.id = "quiet", .project_id = "/p1"});
    // Without a limit no groups are produced, even though warnings are stored.
    EXPECT_EQ(run_receipt(db.path(), "/p1", "warned")->warning_groups, std::nullopt);
    // A limit of 1 keeps only the first example, A, while the count still covers both warnings.
    EXPECT_EQ(run_receipt(db.path(), "/p1", "warned", 1)->warning_groups,
              (std::vector<RunReceiptWarningGroup>{{"r", 2, {{"A", "r", "m"}}}}));
    // A run with no stored warning list gives no groups even when asked.
    EXPECT_EQ(run_receipt(db.path(), "/p1", "quiet", 5)->warning_groups, std::nullopt);

    // A stored list far longer than one read of it: every warning counted, the first kept, the last one read.
    std::string many = "[";
    // 5000 warnings of one reason come before one of another. The expected result counts all 5000,
    // keeps C0.MP4 as the only example, and still reaches the final Z.MP4 group.
    for (int i = 0; i < 5000; ++i) {
        many += R"({"relPath":"C)" + std::to_string(i) + R"(.MP4","reason":"dest_disconnected","message":"m"},)";
    }
    many += R"({"relPath":"Z.MP4","reason":"last","message":"m"}])";
    db.run({.id = "many", .project_id = "/p1", .warnings_json = many});
    EXPECT_EQ(run_receipt(db.path(), "/p1", "many", 1)->warning_groups,
              (std::vector<RunReceiptWarningGroup>{{"dest_disconnected", 5000, {{"C0.MP4", "dest_disconnected", "m"}}},
                                                   {"last", 1, {{"Z.MP4", "last", "m"}}}}));
}

// The files a stopped run left come from its stop warning, found in the same read of the stored warnings, whether or
// not they are shown, and however many warnings of its reason come before it.
TEST_F(ReceiptTest, NotCopiedComesFromTheStopWarningAmongTheStoredWarnings) {
    std::string stopped = "[";
    for (int i = 0; i < 5000; ++i) {
        stopped += R"({"relPath":"C)" + std::to_string(i) + R"(.MP4","reason":"dest_disconnected","message":"m"},)";
    }
    // The stop warning has an empty relPath, puts the count at the start of its message, and comes
    // after 5000 warnings of the same reason.
    stopped += R"({"relPath":"","reason":"dest_disconnected","message":"4321 file(s) not copied: drive gone"}])";
    db.run({.id = "stopped", .project_id = "/p1", .warnings_json = stopped});
    db.run({.id = "quiet", .project_id = "/p1"});
    // Checked once without a limit, when no groups are produced, and once with 5, so the count
    // does not depend on the grouping being asked for.
    for (const std::optional<std::size_t> kept : {std::optional<std::size_t>(), std::optional<std::size_t>(5)}) {
        EXPECT_EQ(run_receipt(db.path(), "/p1", "stopped", kept)->files_not_copied, 4321u);
        // With no stored warnings there is no stop warning, so nothing is counted as not copied.
        EXPECT_EQ(run_receipt(db.path(), "/p1", "quiet", kept)->files_not_copied, 0u);
    }
}

TEST(ReceiptWarnings, GroupedByReasonKeepingTheFirstOfEachAndReadLikeTheReportData) {
    const std::string list =
        R"([{"relPath":"a1","reason":"dest_disconnected","message":"1"},)"
        R"({"relPath":"b1","reason":"name_collision_resolved","message":"2","extra":{"x":[1,{"reason":"no"}]}},)"
        R"({"relPath":"a2","reason":"dest_disconnected","message":"3"},)"
        // left out, as the report data leaves them out: a missing or non-text field, a non-object
        R"({"relPath":"x"},{"relPath":"y","reason":7,"message":"m"},{"relPath":"z","reason":{},"message":"m"},7,null,)"
        R"(["a"],{"relPath":"a3","reason":"dest_disconnected","message":"4"},)"
        // a later field of the same name wins, as in the report data's reading
        R"({"relPath":"d","reason":"x","message":"m","reason":"dest_disconnected"}])";
    // With a limit of 2, dest_disconnected counts a1, a2, a3 and d, 4 in all, but keeps only a1
    // and a2 as examples. The reason nested inside b1's extra object is not read as a warning of
    // its own.
    EXPECT_EQ(summarize_warning_details(list, 2),
              (std::vector<RunReceiptWarningGroup>{
                  {"dest_disconnected", 4, {{"a1", "dest_disconnected", "1"}, {"a2", "dest_disconnected", "3"}}},
                  {"name_collision_resolved", 1, {{"b1", "name_collision_resolved", "2"}}}}));
    // An empty array gives an empty list, not nullopt.
    EXPECT_EQ(summarize_warning_details("[]", 5), std::vector<RunReceiptWarningGroup>{});
    // Anything that is not a readable JSON array gives nullopt: null, an object, a string, a
    // number, a cut-off array or empty text.
    for (const char* none : {"null", "{}", R"("text")", "7", "[", ""}) {
        EXPECT_EQ(summarize_warning_details(none, 5), std::nullopt) << none;
    }
}

TEST_F(ReceiptTest, DestinationsAreNamedByTheirVolumes) {
    db.destination({.id = "tier0",
                    .project_id = "/p2",
                    .tier = 0,
                    .display_name = "Tier 0 LocalFolder",
                    .root_path = "/media/RAID_A/Shoot",
                    .created_at = 1});
    db.destination({.id = "backup",
                    .project_id = "/p2",
                    .tier = 1,
                    .display_name = "Backup drive",
                    .root_path = "/media/SHUTTLE/Shoot",
                    .created_at = 2});
    // Recorded before drives were named: the primary's placeholder gives way to its folder's name.
    db.run({.id = "old", .project_id = "/p2", .started_at = 10});
    // No other run has recorded names yet, so the backup keeps its stored name.
    auto old = run_receipt(db.path(), "/p2", "old");
    ASSERT_TRUE(old.has_value()) << old.error().display();
    EXPECT_EQ(old->destinations[0].display_name, "Shoot");
    EXPECT_EQ(old->destinations[1].display_name, "Backup drive");

    // A run names the drives it used; a run that kept no names takes the newest name another run recorded.
    db.run(
        {.id = "alone",
         .project_id = "/p2",
         .started_at = 20,
         .destination_volumes_json = R"([{"role":"primary","rootPath":"/media/RAID_A/Shoot","volumeName":"RAID_A"}])"});
    // Names both drives, and its start time of 30 is the newest among the runs that recorded
    // names.
    db.run({.id = "both",
            .project_id = "/p2",
            .started_at = 30,
            .destination_volumes_json =
                R"([{"role":"primary","rootPath":"/media/RAID_A/Shoot","volumeName":"RAID A2"},)"
                R"({"role":"backup","rootPath":"/media/SHUTTLE/Shoot","volumeName":"SHUTTLE"}])"});
    // Collects the display names of a run's destinations in receipt order, or none if the read
    // fails.
    const auto names = [&](const char* run) {
        auto receipt = run_receipt(db.path(), "/p2", run);
        EXPECT_TRUE(receipt.has_value()) << run;
        std::vector<std::string> out;
        if (receipt) {
            for (const auto& d : receipt->destinations)
                out.push_back(d.display_name);
        }
        return out;
    };
    // A drive of the project the run never had is not the run's.
    EXPECT_EQ(names("alone"), (std::vector<std::string>{"RAID_A"}));
    EXPECT_EQ(names("both"), (std::vector<std::string>{"RAID A2", "SHUTTLE"}));
    // old now takes the names from both, which started after alone.
    EXPECT_EQ(names("old"), (std::vector<std::string>{"RAID A2", "SHUTTLE"}));
}

TEST_F(ReceiptTest, FailuresAreCatalogErrorsWithTheSqlLayersText) {
    db.run({.id = "run-1", .project_id = "/p1"});
    // A negative count cannot be read into the receipt's unsigned field, so reading this run
    // fails.
    db.run({.id = "run-neg", .project_id = "/p1", .files_failed = -1});
    // Every catalog error's text begins with this prefix naming the catalog file.
    const std::string prefix = "catalog operation failed at " + db.path().string() + ": ";

    // run-1 belongs to /p1, so asking for it under /p2 finds no row.
    auto other_project = run_receipt(db.path(), "/p2", "run-1");
    ASSERT_FALSE(other_project.has_value());
    EXPECT_EQ(other_project.error().display(), prefix + "Query returned no rows");

    auto negative = run_receipt(db.path(), "/p1", "run-neg");
    ASSERT_FALSE(negative.has_value());
    // Index 4 is the position of the failing column in the query's result, as reported by the SQL
    // layer.
    EXPECT_EQ(negative.error().display(), prefix + "Integer -1 out of range at index 4");

    const auto missing_path = dir / "missing" / "catalog.sqlite3";
    // The parent directory does not exist, so opening fails instead of creating a catalog.
    auto missing = run_receipt(missing_path, "/p1", "run-1");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(),
              "catalog operation failed at " + missing_path.string() + ": unable to open database file");
}

}  // namespace
}  // namespace quivane
