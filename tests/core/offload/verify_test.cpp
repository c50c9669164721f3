/*
 * Tests that verifying a run reads that run's catalogued copies back from one destination root,
 * checks them against the catalog's size and XXH64, and records the verification as a run row of
 * its own. Each fixture test builds a catalog in SetUp: one project, camera, two cards, two
 * destinations and two runs. copied() then puts a file on disk together with its file and
 * destination-state rows. verify() runs through a sink that keeps every state, failure and
 * progress event, and row() reads back the ingest_runs row the verification wrote. FaultyFileIo
 * and AdviceRecorder stand in for file I/O while they live, to inject faults or watch page-cache
 * advice.
 */
#include "core/offload/verify.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/time.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/waiting_pipe.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CatalogRows;

// Hashes bytes as the catalog stores them: XXH64 with seed 0, printed as 16 lowercase hex digits
// with leading zeros kept, so a small hash still gives 16 characters.
std::string xxh(std::string_view bytes) {
    // 16 hex digits plus the terminating NUL that snprintf writes.
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, static_cast<std::uint64_t>(XXH64(bytes.data(), bytes.size(), 0)));
    return text;
}

// What a verification told its sink.
struct Recorded {
    // In the order the sink saw them, so back() is the last state reached.
    std::vector<SessionState> states;
    std::vector<event::Failure> failures;
    // Each snapshot of a Progress event; front() carries the totals known when verifying starts,
    // back() the counts at the end.
    std::vector<ProgressSnapshot> progress;
};

// The columns row() selects, in the same order; the optional members are the columns read with
// column_optional_text, which may be NULL.
struct VerifyRow {
    std::string project_id, cam_id, card_id, status, integrity_issues_json, log_path, kind;
    std::optional<std::string> cam_display, card_display, warnings_json, destination_volumes_json, source_volume_json;
    std::int64_t started_at, finished_at, files_copied, files_skipped, files_failed, files_filtered, warnings,
        bytes_copied, files_verified;
};

class VerifyTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder holding the catalog, the d0 root and, where a test creates it,
    // the mirror.
    test::TempDir dir{"quivane-verify"};
    CatalogRows db{dir / "catalog.sqlite3"};
    fs::path root = dir / "dest";
    Recorded recorded;
    // Shared with the sinks and hooks below, so a test can cancel from inside an event or a read.
    SessionControl control = SessionControl::create();

    // Only the d0 root is created here; the mirror folder for d1 exists only in the test that
    // creates it.
    void SetUp() override {
        fs::create_directories(root);
        db.project("/p");
        db.cam("/p", "cam-a", "A Cam");
        // card-a carries the serial, model and lens that a verification reports as camera_serial,
        // camera_model and camera_lens.
        db.card("/p", "card-a", "cam-a", "A001", "SN-7", "Model Z", "35mm");
        db.card("/p", "card-b", "cam-a", "A002");
        // d0 is the destination whose root verify() passes, so its state rows are the ones read.
        db.destination({.id = "d0",
                        .project_id = "/p",
                        .tier = 0,
                        .display_name = "Tier 0 LocalFolder",
                        .root_path = root.string()});
        db.destination({.id = "d1",
                        .project_id = "/p",
                        .tier = 1,
                        .display_name = "Mirror",
                        .root_path = (dir / "mirror").string()});
        // run-1 carries display and source-volume snapshots, which a verification row copies over.
        db.run({.id = "run-1",
                .project_id = "/p",
                .cam_display = "Cam Snap",
                .card_display = "Card Snap",
                .started_at = 100,
                .finished_at = 200,
                .source_volume_json = R"({"volumeName":"CARD"})"});
        // An earlier run, used as the run that first copied a file that run-1 later skipped.
        db.run({.id = "run-0", .project_id = "/p", .started_at = 50, .finished_at = 60});
    }

    // A file of card-a copied to d0 by `run_id` as `dest_rel` with `content` on disk, in that run's record; returns its
    // file id.
    std::int64_t copied(const std::string& rel, const std::string& content, const std::string& run_id = "run-1",
                        std::optional<std::string> dest_rel = std::nullopt) {
        // Without an explicit destination path the copy lies under day/, e.g. "A.MOV" is written
        // to root/day/A.MOV.
        const std::string where = dest_rel.value_or("day/" + rel);
        test::write_file(root / where, content);
        // The file row and the d0 state row both record the content's size and hash; the state is
        // dated verified_at 150 by the given run.
        const auto id = db.file({.project_id = "/p",
                                 .src_rel_path = rel,
                                 .size = std::int64_t(content.size()),
                                 .xxh64 = xxh(content),
                                 .run_id = run_id});
        db.state({.project_id = "/p",
                  .destination_id = "d0",
                  .file_id = id,
                  .dest_rel_path = where,
                  .size = std::int64_t(content.size()),
                  .xxh64 = xxh(content),
                  .verified_at = 150,
                  .run_id = run_id});
        return id;
    }

    // Each call returns a new sink that writes into the same recorded member, so tests reset
    // recorded rather than the sink.
    EventSink sink() {
        return [this](const EngineEvent& e) {
            if (const auto* s = std::get_if<event::StateChanged>(&e)) recorded.states.push_back(s->progress.state);
            if (const auto* f = std::get_if<event::Failure>(&e)) recorded.failures.push_back(*f);
            if (const auto* p = std::get_if<event::Progress>(&e)) recorded.progress.push_back(p->progress);
        };
    }

    // Defaults to run-1 on d0's root with the shared control.
    Result<VerifyRunResult> verify(const std::string& run_id = "run-1") {
        return verify_run_destination(db.path(), run_id, root, control, sink());
    }

    // Uses EXPECT rather than ASSERT because it returns a value; the column indexes below must
    // follow the order of the SELECT list.
    VerifyRow row(const std::string& id) {
        auto stmt = db.connection().prepare(
            "SELECT project_id, cam_id, card_id, status, integrity_issues_json, log_path, kind, cam_display, "
            "card_display, warnings_json, destination_volumes_json, source_volume_json, started_at, finished_at, "
            "files_copied, files_skipped, files_failed, files_filtered, warnings, bytes_copied, files_verified "
            "FROM ingest_runs WHERE id = ?1");
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(stmt->bind({id}).has_value());
        EXPECT_EQ(stmt->step().value_or(false), true) << "no run row " << id;
        VerifyRow r;
        r.project_id = stmt->column_text(0);
        r.cam_id = stmt->column_text(1);
        r.card_id = stmt->column_text(2);
        r.status = stmt->column_text(3);
        r.integrity_issues_json = stmt->column_text(4);
        r.log_path = stmt->column_text(5);
        r.kind = stmt->column_text(6);
        r.cam_display = stmt->column_optional_text(7);
        r.card_display = stmt->column_optional_text(8);
        r.warnings_json = stmt->column_optional_text(9);
        r.destination_volumes_json = stmt->column_optional_text(10);
        r.source_volume_json = stmt->column_optional_text(11);
        r.started_at = stmt->column_int64(12);
        r.finished_at = stmt->column_int64(13);
        r.files_copied = stmt->column_int64(14);
        r.files_skipped = stmt->column_int64(15);
        r.files_failed = stmt->column_int64(16);
        r.files_filtered = stmt->column_int64(17);
        r.warnings = stmt->column_int64(18);
        r.bytes_copied = stmt->column_int64(19);
        r.files_verified = stmt->column_int64(20);
        return r;
    }
};

// Run-1 owns four files on d0: A (5 bytes), B (11 bytes, copied by run-0 but listed as skipped in
// run-1), C (7 bytes) and Q (5 bytes, queued). That gives 28 bytes. M, which lies only on d1, and
// Z, from card-b, are not counted.
TEST_F(VerifyTest, AllGoodRecordsACompleteVerifyRow) {
    copied("A.MOV", "alpha");
    // Copied by an earlier run of the card and found already offloaded by this one: the run's file, verified too.
    const auto earlier = copied("B.MOV", "bravo-bravo", "run-0");
    // Listing the earlier copy under run-1 makes it one of run-1's files, though the file row
    // names run-0.
    db.listed("run-1", earlier, "skipped", "/p");
    const auto upper = copied("C.MOV", "charlie");
    // Upper-casing the stored hash still leaves C among the four verified, so the hash comparison
    // does not depend on the case of the hex digits.
    db.exec("UPDATE files SET xxh64 = upper(xxh64) WHERE id = ?1", {upper});
    // Only on the backup, and a file of another card: neither is read.
    const auto backup_only = db.file({.project_id = "/p", .src_rel_path = "M.MOV", .size = 1, .run_id = "run-1"});
    db.state({.project_id = "/p", .destination_id = "d1", .file_id = backup_only, .dest_rel_path = "M.MOV"});
    db.file({.project_id = "/p", .card_id = "card-b", .src_rel_path = "Z.MOV", .run_id = "run-1"});
    // Q's d0 state is queued and stores no hash; the file row's hash and the bytes on disk still
    // make it verified.
    const auto queued =
        db.file({.project_id = "/p", .src_rel_path = "Q.MOV", .size = 5, .xxh64 = xxh("queue"), .run_id = "run-1"});
    test::write_file(root / "Q.MOV", "queue");
    db.state({.project_id = "/p",
              .destination_id = "d0",
              .file_id = queued,
              .dest_rel_path = "Q.MOV",
              .status = "queued",
              .size = 5,
              .run_id = "run-1"});

    // Taken before the run so the row's started_at can be bounded from below.
    const std::int64_t before = now_unix_seconds();
    auto result = verify();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->files_verified, 4u);
    EXPECT_EQ(result->files_failed, 0u);
    // A, B, C and Q: 5 + 11 + 7 + 5 = 28, the same figure as bytes_total.
    EXPECT_EQ(result->bytes_verified, 5u + 11u + 7u + 5u);
    EXPECT_EQ(result->status, RunStatus::Completed);
    EXPECT_TRUE(result->failures.empty());
    EXPECT_EQ(result->camera_serial, "SN-7");
    EXPECT_EQ(result->camera_model, "Model Z");
    EXPECT_EQ(result->camera_lens, "35mm");
    EXPECT_TRUE(result->run_id.starts_with("run-"));
    EXPECT_EQ(recorded.states, (std::vector<SessionState>{SessionState::Scanning, SessionState::Verifying,
                                                          SessionState::Finalizing, SessionState::Completed}));
    ASSERT_FALSE(recorded.progress.empty());
    EXPECT_EQ(recorded.progress.front().files_total, 4u);
    EXPECT_EQ(recorded.progress.front().bytes_total, 28u);
    EXPECT_EQ(recorded.progress.back().files_done, 4u);
    EXPECT_EQ(recorded.progress.back().bytes_done, 28u);

    // The verification copies nothing, so every copy count is 0; it takes the camera and card
    // display names and the source volume from run-1's row.
    const VerifyRow r = row(result->run_id);
    EXPECT_EQ(r.project_id, "/p");
    EXPECT_EQ(r.cam_id, "cam-a");
    EXPECT_EQ(r.card_id, "card-a");
    EXPECT_EQ(r.cam_display, "Cam Snap");
    EXPECT_EQ(r.card_display, "Card Snap");
    EXPECT_GE(r.started_at, before);
    EXPECT_GE(r.finished_at, r.started_at);
    EXPECT_LE(r.finished_at, now_unix_seconds());
    EXPECT_EQ(r.status, "completed");
    EXPECT_EQ(r.files_copied, 0);
    EXPECT_EQ(r.files_skipped, 0);
    EXPECT_EQ(r.files_failed, 0);
    EXPECT_EQ(r.files_filtered, 0);
    EXPECT_EQ(r.warnings, 0);
    EXPECT_EQ(r.bytes_copied, 0);
    EXPECT_EQ(r.integrity_issues_json, "[]");
    EXPECT_EQ(r.warnings_json, std::nullopt);
    // A root on the system disk is named by its own folder, never by the primary's placeholder name.
    EXPECT_EQ(r.destination_volumes_json,
              R"([{"role":"primary","rootPath":")" + root.string() + R"(","volumeName":"dest"}])");
    EXPECT_EQ(r.source_volume_json, R"({"volumeName":"CARD"})");
    EXPECT_EQ(r.log_path, "");
    EXPECT_EQ(r.kind, "verify");
    EXPECT_EQ(r.files_verified, 4);
    // The destination states are not touched.
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM destination_file_states WHERE status = 'queued'"), 1);

    // A verification run is verified like any run: the list comes from its card.
    recorded = {};
    // Verifying the verification run reads the same four files again and records a third,
    // different run id.
    auto again = verify(result->run_id);
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_EQ(again->files_verified, 4u);
    EXPECT_NE(again->run_id, result->run_id);
}

// A verification of a run counts that run's files: of a card of 8 files whose run copied 6, the 6. The card's other
// files on the drive (copied by a later run) are not the run's, are not read and change no count or state.
TEST_F(VerifyTest, AVerificationReadsTheFilesOfTheRunNotOfItsCard) {
    // Six files copied by run-1 and two by run-2, all of card-a on d0; only run-1's six are read
    // here.
    for (int i = 1; i <= 6; ++i)
        copied("C" + std::to_string(i) + ".MOV", "take " + std::to_string(i));
    db.run({.id = "run-2", .project_id = "/p", .started_at = 300, .finished_at = 400});
    copied("C7.MOV", "take 7", "run-2");
    const auto damaged = copied("C8.MOV", "take 8", "run-2");
    // Same length as "take 8", so only the hash shows the damage, and only a read of C8 could find
    // it.
    test::write_file(root / "day/C8.MOV", "take X");

    auto result = verify();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->files_verified, 6u);
    EXPECT_EQ(result->files_failed, 0u);
    EXPECT_EQ(result->status, RunStatus::Completed);
    EXPECT_TRUE(recorded.failures.empty());
    ASSERT_FALSE(recorded.progress.empty());
    EXPECT_EQ(recorded.progress.front().files_total, 6u);
    EXPECT_EQ(row(result->run_id).files_verified, 6);
    // C8's state stays verified, which shows that the run-1 verification neither read nor
    // re-marked it.
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM destination_file_states WHERE file_id = ?1 AND status = 'verified'",
                           {damaged}),
              1);

    // The later run's own verification reads its 2 files, and finds its damaged one.
    auto later = verify("run-2");
    ASSERT_TRUE(later.has_value()) << later.error().display();
    EXPECT_EQ(later->files_verified, 1u);
    EXPECT_EQ(later->files_failed, 1u);
}

// A and E are intact; B has the same size but different bytes, C is deleted, and D's catalog path
// leaves the root. The three failures come back in that catalog order.
TEST_F(VerifyTest, EachBadCopyFailsItsFileAndTheRunGoesOn) {
    copied("A.MOV", "alpha");
    copied("B.MOV", "bravo");
    test::write_file(root / "day/B.MOV", "bravO");
    copied("C.MOV", "charlie");
    fs::remove(root / "day/C.MOV");
    // The test writes D's bytes at root/../outside/D.MOV, a real file outside the root, so only
    // the path check can fail it.
    copied("D.MOV", "delta", "run-1", "../outside/D.MOV");
    copied("E.MOV", "echo");

    test::FaultyFileIo io;
    auto result = verify();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // Nothing under root/.. was opened, so D was refused from its path alone and its bytes were
    // never read.
    EXPECT_EQ(io.opens_under(root / ".."), 0u);  // the spelling the catalog path would give
    EXPECT_GT(io.opens_under(root), 0u);

    const std::string b = (root / "day/B.MOV").string();
    const std::string c = (root / "day/C.MOV").string();
    const std::vector<FileFailure> expected = {
        {"B.MOV", "checksum mismatch for " + b + ": expected " + xxh("bravo") + ", got " + xxh("bravO"),
         FileIssueReason::ChecksumMismatch},
        {"C.MOV", "destination file missing: " + c, FileIssueReason::MissingDestinationFile},
        {"D.MOV", "unsafe destination-relative catalog path: ../outside/D.MOV", FileIssueReason::IntegritySuspect},
    };
    EXPECT_EQ(result->failures, expected);
    ASSERT_EQ(result->integrity_issues.size(), 3u);
    // Every failure also appears as an integrity issue with the same path, message and reason.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result->integrity_issues[i],
                  (FileIntegrityIssue{expected[i].path, expected[i].message, expected[i].reason}));
    }
    ASSERT_EQ(recorded.failures.size(), 3u);
    EXPECT_EQ(recorded.failures[0].message, expected[0].message);
    EXPECT_EQ(result->files_verified, 2u);
    EXPECT_EQ(result->files_failed, 3u);
    // Only A (5) and E (4) are verified: 9 bytes.
    EXPECT_EQ(result->bytes_verified, 9u);
    EXPECT_EQ(result->status, RunStatus::Failed);
    EXPECT_EQ(recorded.states.back(), SessionState::Failed);
    // Catalog sizes of all five: 5 + 5 + 7 + 5 + 4 = 26.
    EXPECT_EQ(recorded.progress.back().bytes_done, 26u);  // failed files advance by their catalog size too

    const VerifyRow r = row(result->run_id);
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.files_failed, 3);
    EXPECT_EQ(r.files_verified, 2);
    EXPECT_EQ(r.integrity_issues_json, integrity_issues_json(result->integrity_issues));

    // A copy found failed keeps no verification time: its state no longer says when it was proven.
    auto stmt = db.connection().prepare(
        "SELECT f.src_rel_path, dfs.status, COALESCE(dfs.verified_at, -1) FROM destination_file_states dfs "
        "JOIN files f ON f.id = dfs.file_id WHERE dfs.destination_id = 'd0' ORDER BY f.src_rel_path");
    ASSERT_TRUE(stmt.has_value());
    std::vector<std::string> states;
    while (stmt->step().value_or(false)) {
        const std::int64_t at = stmt->column_int64(2);
        states.push_back(stmt->column_text(0) + " " + stmt->column_text(1) + " " + (at < 0 ? "-" : std::to_string(at)));
    }
    EXPECT_EQ(states, (std::vector<std::string>{"A.MOV verified 150", "B.MOV failed -", "C.MOV failed -",
                                                "D.MOV failed -", "E.MOV verified 150"}));
}

// A read failure on A, then the root vanishing, must give two different reasons: a read error for
// A and a disconnect, not a plain missing file, for B.
TEST_F(VerifyTest, UnreadableAndVanishedDestinationFiles) {
    copied("A.MOV", "alpha");
    copied("B.MOV", "bravo");
    test::FaultyFileIo io;
    // Reading A fails, then the destination drive goes away: B is missing along with its root.
    io.fail_reads(root / "day/A.MOV", 2, EIO);
    auto inner = sink();
    auto result = verify_run_destination(db.path(), "run-1", root, control, [&](const EngineEvent& e) {
        inner(e);
        // Detaching at the first Failure event means the root is already gone when B is reached.
        if (std::holds_alternative<event::Failure>(e)) io.detach(root, test::FaultyFileIo::Detach::Vanish);
    });
    ASSERT_TRUE(result.has_value()) << result.error().display();
    ASSERT_EQ(result->failures.size(), 2u);
    EXPECT_EQ(result->failures[0].reason, FileIssueReason::DestReadError);  // a copy that cannot be read back
    EXPECT_TRUE(result->failures[0].message.starts_with("failed to read destination file " +
                                                        (root / "day/A.MOV").string() + ": "))
        << result->failures[0].message;
    // B is reported as disconnected because its root vanished with it, not merely as missing.
    EXPECT_EQ(result->failures[1], (FileFailure{"B.MOV", "destination file missing: " + (root / "day/B.MOV").string(),
                                                FileIssueReason::DestDisconnected}));
}

// Five intact files, plus 6.MOV whose copy is removed: had the run reached it, it would have
// failed.
TEST_F(VerifyTest, CancelBeforeTheThirdOfFiveFiles) {
    for (const char* name : {"1.MOV", "2.MOV", "3.MOV", "4.MOV", "5.MOV"})
        copied(name, name);
    copied("6.MOV", "six");
    fs::remove(root / "day/6.MOV");  // would fail, but is never reached
    auto inner = sink();
    auto result = verify_run_destination(db.path(), "run-1", root, control, [&](const EngineEvent& e) {
        inner(e);
        const auto* p = std::get_if<event::Progress>(&e);
        // Cancels as soon as progress counts two files done, so the third file is the one reported
        // cancelled.
        if (p != nullptr && p->progress.files_done == 2) control.set_cancelled(true);
    });
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->status, RunStatus::Cancelled);
    // The cancelled file is neither verified nor failed, and nothing after it is read.
    EXPECT_EQ(result->files_verified, 2u);
    EXPECT_EQ(result->files_failed, 0u);
    EXPECT_TRUE(result->integrity_issues.empty());
    ASSERT_EQ(result->failures.size(), 1u);
    EXPECT_EQ(result->failures[0].path, "3.MOV");
    EXPECT_EQ(result->failures[0].reason, FileIssueReason::CancelledByUser);
    ASSERT_EQ(recorded.failures.size(), 1u);
    EXPECT_EQ(recorded.failures[0].reason, FileIssueReason::CancelledByUser);
    EXPECT_EQ(recorded.states.back(), SessionState::Cancelled);
    EXPECT_EQ(recorded.progress.back().files_done, 2u);

    const VerifyRow r = row(result->run_id);
    EXPECT_EQ(r.status, "cancelled");
    EXPECT_EQ(r.files_verified, 2);
    EXPECT_EQ(r.files_failed, 0);
    EXPECT_EQ(r.integrity_issues_json, "[]");
}

// A pipe where a copy should be is a failure of that file: opening it never waits for a writer, so the verification
// ends. Should it wait all the same, a writer comes and goes until it ends, so the test ends either way.
TEST_F(VerifyTest, APipeInPlaceOfACopyFailsThatFileAndTheVerificationEnds) {
    // Two copies, with A's replaced by a FIFO; B must still be verified and A alone fail.
    copied("A.MOV", "alpha");
    copied("B.MOV", "bravo");
    const fs::path pipe = root / "day/A.MOV";
    fs::remove(pipe);
    ASSERT_TRUE(test::make_pipe(pipe));
    // Runs on its own thread so end_despite_pipe can act on the pipe if opening it blocks.
    auto running = std::async(std::launch::async, [&] { return verify(); });
    auto result = test::end_despite_pipe(running, pipe);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->status, RunStatus::Failed);
    EXPECT_EQ(result->files_verified, 1u);
    ASSERT_EQ(result->failures.size(), 1u);
    EXPECT_EQ(result->failures[0],
              (FileFailure{"A.MOV", "failed to read destination file " + pipe.string() + ": not a regular file",
                           FileIssueReason::DestReadError}));
    // symlink_status checks the path itself: the verification leaves the FIFO where it was.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
}

// A cancel ends the verification while a file is being hashed, not only between files: the file in hand is the
// cancelled one, neither verified nor failed.
TEST_F(VerifyTest, ACancelEndsTheFileBeingHashed) {
    // A 6 MiB copy, large enough to be read in more than one pass.
    copied("A.MOV", std::string(6 << 20, 'a'));
    test::FaultyFileIo io;
    // The hook on A's reads cancels while the file is still being hashed.
    io.on_read(root / "day/A.MOV", 1 << 20, [&](const fs::path&) { control.set_cancelled(true); });
    auto result = verify();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->status, RunStatus::Cancelled);
    EXPECT_EQ(result->files_verified, 0u);
    EXPECT_EQ(result->files_failed, 0u);
    ASSERT_EQ(result->failures.size(), 1u);
    EXPECT_EQ(result->failures[0].path, "A.MOV");
    EXPECT_EQ(result->failures[0].reason, FileIssueReason::CancelledByUser);
    // Fewer than 6 MiB were read, so hashing stopped partway through A.
    EXPECT_LT(io.bytes_read_under(root / "day/A.MOV"), std::uint64_t{6 << 20});
    EXPECT_EQ(row(result->run_id).status, "cancelled");
}

// A run with no copies on d0 still goes through every state and writes a row with zero counts and
// an empty issue list.
TEST_F(VerifyTest, NothingOnTheDestinationStillRecordsARun) {
    auto result = verify();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(recorded.states, (std::vector<SessionState>{SessionState::Scanning, SessionState::Verifying,
                                                          SessionState::Finalizing, SessionState::Completed}));
    ASSERT_FALSE(recorded.progress.empty());
    EXPECT_EQ(recorded.progress.front().files_total, 0u);
    EXPECT_EQ(recorded.progress.front().bytes_total, 0u);
    const VerifyRow r = row(result->run_id);
    EXPECT_EQ(r.files_verified, 0);
    EXPECT_EQ(r.files_failed, 0);
    EXPECT_EQ(r.integrity_issues_json, "[]");
}

// An unknown run and a missing root are both errors returned before any row is written.
TEST_F(VerifyTest, CatalogAndRootProblemsEndWithoutARow) {
    auto unknown = verify("run-nope");
    ASSERT_FALSE(unknown.has_value());
    ASSERT_NE(unknown.error().as<error::Refused>(), nullptr) << unknown.error().display();
    EXPECT_EQ(unknown.error().as<error::Refused>()->reason, "run_not_found");
    EXPECT_EQ(unknown.error().display(), "the run run-nope is not in the history");
    // Only Scanning was announced before the run lookup failed.
    EXPECT_EQ(recorded.states, std::vector<SessionState>{SessionState::Scanning});

    auto missing_root = verify_run_destination(db.path(), "run-1", dir / "gone", control, sink());
    ASSERT_FALSE(missing_root.has_value());
    ASSERT_NE(missing_root.error().as<error::DestinationRootNotFound>(), nullptr);
    EXPECT_EQ(missing_root.error().as<error::DestinationRootNotFound>()->path, dir / "gone");

    // Only run-1 and run-0 from SetUp: neither error added a run row.
    EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM ingest_runs"), 2);
}

// The run's files of which a destination holds no copy the catalog knows of fail together, counted and in words:
// a backup that copied none of them, a folder the project never recorded as a destination, one since disabled. The
// verification is recorded, failed; it never ends green, nor on a catalog lookup.
TEST_F(VerifyTest, TheRunsFilesWithoutACopyThereFailTogetherInWords) {
    // Both files are listed in run-1 as copied and have d0 copies; the other roots hold none.
    const std::int64_t a = copied("A.MOV", "clip a");
    const std::int64_t b = copied("B.MOV", "clip b");
    for (const std::int64_t id : {a, b})
        db.listed("run-1", id, "copied", "/p");
    fs::create_directories(dir / "mirror");
    fs::create_directories(dir / "elsewhere");
    struct Case {
        const char* name;
        fs::path root;
        std::uint64_t failed;
        std::string says;
    };
    // The mirror is d1, a recorded destination with no states for these files; elsewhere is no
    // destination of the project, and gets its own wording.
    const std::vector<Case> cases = {
        {"a backup holding none of them", dir / "mirror", 2,
         "2 of the run's 2 files were never copied to " + (dir / "mirror").string()},
        {"a folder never recorded", dir / "elsewhere", 2,
         "nothing of this run was ever copied to " + (dir / "elsewhere").string() +
             ": 2 of the run's 2 files have no copy there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the one-failure check sees only this case's events.
        recorded = Recorded{};
        auto result = verify_run_destination(db.path(), "run-1", c.root, control, sink());
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(result->status, RunStatus::Failed);
        EXPECT_EQ(result->files_verified, 0u);
        EXPECT_EQ(result->files_failed, c.failed);
        ASSERT_EQ(recorded.failures.size(), 1u);
        EXPECT_EQ(recorded.failures[0].reason, FileIssueReason::MissingDestinationFile);
        EXPECT_EQ(recorded.failures[0].message, c.says);
        // The single failure names the root itself, not a file, while files_failed still counts
        // both files.
        EXPECT_EQ(recorded.failures[0].path, c.root);
        EXPECT_EQ(row(result->run_id).status, "failed");
    }

    // The destination itself, once disabled, is no destination of the project's either.
    db.exec("UPDATE destinations SET enabled = 0 WHERE id = 'd0'");
    auto disabled = verify();
    ASSERT_TRUE(disabled.has_value()) << disabled.error().display();
    EXPECT_EQ(disabled->status, RunStatus::Failed);
    EXPECT_EQ(disabled->files_failed, 2u);
}

// Records, per path, whether its cached pages were dropped before it was first read.
class AdviceRecorder final : public platform::FileIo {
public:
    // Keyed by path; a "drop" entry is pushed for DontNeed advice, and a "read" entry marks the
    // start of a run of reads.
    std::map<std::string, std::vector<std::string>> events;

    platform::SysResult<int> open(const fs::path& p, int flags, mode_t mode) override {
        auto fd = real_.open(p, flags, mode);
        // The path is recorded only when the open succeeds; a reused descriptor takes the new
        // path.
        if (fd) paths_[*fd] = p.string();
        return fd;
    }
    platform::SysResult<void> close(int fd) override { return real_.close(fd); }
    platform::SysResult<std::size_t> read(int fd, void* b, std::size_t n) override {
        auto& e = events[paths_[fd]];
        // Consecutive reads collapse into one entry, so a file read in any number of chunks shows
        // as a single "read".
        if (e.empty() || e.back() != "read") e.push_back("read");
        return real_.read(fd, b, n);
    }
    platform::SysResult<std::size_t> pread(int fd, void* b, std::size_t n, std::uint64_t o) override {
        return real_.pread(fd, b, n, o);
    }
    platform::SysResult<std::size_t> write(int fd, const void* b, std::size_t n) override {
        return real_.write(fd, b, n);
    }
    platform::SysResult<void> fsync(int fd) override { return real_.fsync(fd); }
    void advise(int fd, platform::Advice a) override {
        // Only DontNeed is recorded; other advice passes through unseen.
        if (a == platform::Advice::DontNeed) events[paths_[fd]].push_back("drop");
        real_.advise(fd, a);
    }
    void start_writeback(int fd, std::uint64_t o, std::uint64_t n) override { real_.start_writeback(fd, o, n); }
    platform::SysResult<struct stat> fstat(int fd) override { return real_.fstat(fd); }
    platform::SysResult<struct stat> stat(const fs::path& p) override { return real_.stat(p); }
    platform::SysResult<struct stat> lstat(const fs::path& p) override { return real_.lstat(p); }
    platform::SysResult<std::vector<std::string>> list_directory(const fs::path& p) override {
        return real_.list_directory(p);
    }
    platform::SysResult<void> chmod(const fs::path& p, mode_t m) override { return real_.chmod(p, m); }
    platform::SysResult<void> rename_noreplace(const fs::path& a, const fs::path& b) override {
        return real_.rename_noreplace(a, b);
    }
    platform::SysResult<void> rename(const fs::path& a, const fs::path& b) override { return real_.rename(a, b); }
    platform::SysResult<void> unlink(const fs::path& p) override { return real_.unlink(p); }
    platform::SysResult<int> open_at(const platform::FolderAt& f, const std::string& n, int flags,
                                     mode_t mode) override {
        auto fd = real_.open_at(f, n, flags, mode);
        // Files opened relative to a folder are keyed by folder path plus name, the same string a
        // plain open of that path gives.
        if (fd) paths_[*fd] = (f.path / n).string();
        return fd;
    }
    platform::SysResult<struct stat> lstat_at(const platform::FolderAt& f, const std::string& n) override {
        return real_.lstat_at(f, n);
    }
    platform::SysResult<void> rename_noreplace_at(const platform::FolderAt& f, const std::string& a,
                                                  const std::string& b) override {
        return real_.rename_noreplace_at(f, a, b);
    }
    platform::SysResult<void> rename_at(const platform::FolderAt& f, const std::string& a,
                                        const std::string& b) override {
        return real_.rename_at(f, a, b);
    }
    platform::SysResult<void> unlink_at(const platform::FolderAt& f, const std::string& n) override {
        return real_.unlink_at(f, n);
    }
    bool device_attached(dev_t d) override { return real_.device_attached(d); }

private:
    // Declared before override_, so it is bound before this object is installed as the file I/O in
    // use.
    platform::FileIo& real_ = platform::default_instance<platform::FileIo>();
    // Installs this recorder for the object's lifetime; every call it does not record is forwarded
    // to real_.
    platform::Facility<platform::FileIo>::Override override_{*this};
    std::map<int, std::string> paths_;
};

// Each copy's cached pages must be dropped before its first read, so the hash comes from the
// drive, not from memory.
TEST_F(VerifyTest, CachedPagesAreDroppedBeforeEachFileIsRead) {
    copied("A.MOV", "alpha");
    copied("B.MOV", "bravo");
    AdviceRecorder io;
    auto result = verify();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(result->files_verified, 2u);
    for (const char* name : {"day/A.MOV", "day/B.MOV"}) {
        EXPECT_EQ(io.events[(root / name).string()], (std::vector<std::string>{"drop", "read"})) << name;
    }
}

}  // namespace
}  // namespace quivane

namespace quivane {
namespace {

TEST(VerifyRunDestinationPaths, ARootWithANulByteIsRefusedBeforeTheCatalogIsOpened) {
    test::TempDir tmp;
    // The length 3 keeps the NUL inside the string; a plain string literal would stop before it.
    const std::filesystem::path root = (tmp / "master").native() + std::string("\0/x", 3);
    auto result = verify_run_destination(tmp / "catalog.sqlite3", "run-1", root, std::nullopt, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().display().find("path contains a NUL byte"), std::string::npos);
    // No catalog file appears, so the root was refused before the catalog was opened or created.
    EXPECT_FALSE(std::filesystem::exists(tmp / "catalog.sqlite3"));
}

}  // namespace
}  // namespace quivane
