/*
 * Checks write_marker_if_enabled against a real catalog. With remembering on, it places the marker
 * file on the card and, in the card's row, records the marker UUID, sets identity_method to
 * "marker" and refreshes last_seen. Problems on the card come back as a single FileWarning, with
 * the row left exactly as before. A failed catalog write is an error carrying CatalogDetailed, and
 * its transaction is rolled back. MarkerFixture seeds one card with a clip and a catalog row
 * reading fingerprint and last_seen 100, so any change the run makes is visible.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/time.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/ingest/result.hpp"
#include "core/offload/marker.hpp"
#include "core/platform/clock.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::CatalogRows;
using quivane::test::FaultyFileIo;
using quivane::test::read_file;
using quivane::test::TempDir;
using quivane::test::write_file;

namespace {

// A project id that is a path with a space; it is written verbatim into the marker's project_id
// line.
const std::string kCatalogProject = "/Volumes/Backup A";

struct MarkerFixture {
    TempDir tmp;
    fs::path card = tmp / "CARD";
    CatalogRows catalog{tmp / "catalog.sqlite3"};

    MarkerFixture() {
        write_file(card / "DCIM" / "C0001.MP4", "clip");
        catalog.project(kCatalogProject);
        catalog.cam(kCatalogProject, "cam-a", "A Cam");
        catalog.card(kCatalogProject, "card-1", "cam-a", "A001");
        // Known starting values let each test tell a row the run updated from one it left alone.
        catalog.exec("UPDATE cards SET identity_method = 'fingerprint', last_seen = 100");
    }

    // Opens a fresh ready connection for each call and binds the records to this project and card
    // id. A value holding no warning means the run went clean; an error means a catalog failure.
    Result<std::optional<FileWarning>> run(bool remember, const std::string& card_id = "card-1") {
        auto conn = open_ready_catalog_connection(catalog.path());
        EXPECT_TRUE(conn.has_value());
        CardMarkerRecords records(*conn, catalog.path(), kCatalogProject, card_id);
        return write_marker_if_enabled(records, remember, card);
    }
    // One column of the card row as text, "<null>" for NULL; `name` is the test's own.
    std::string column(const std::string& name) {
        // value_or returns "<no row>" when the query fails or the card row is absent.
        auto text = catalog.connection().query_text(
            "SELECT coalesce(CAST(" + name + " AS TEXT), '<null>') FROM cards WHERE project_id = ?1 AND id = ?2",
            {kCatalogProject, "card-1"});
        EXPECT_TRUE(text.has_value());
        return text.value_or("<no row>");
    }
    fs::path marker() const { return card_marker_path(card); }
};

}  // namespace

TEST(CardMarkerCatalog, RememberOnWritesTheMarkerAndRecordsItOnTheCard) {
    MarkerFixture f;
    // Taken before the run, so the recorded last_seen must be at least this.
    const std::int64_t before = now_unix_seconds();
    auto first = f.run(true);
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_FALSE(*first);

    const auto marker = read_card_marker(f.card).value();
    ASSERT_TRUE(marker);
    // Exactly three lines, each ending in a line feed, with the project id unescaped.
    EXPECT_EQ(read_file(f.marker()),
              "quivane_marker_v1\nproject_id=" + kCatalogProject + "\nmarker_uuid=" + marker->marker_uuid + "\n");
    EXPECT_EQ(f.column("marker_uuid"), marker->marker_uuid);
    EXPECT_EQ(f.column("identity_method"), "marker");
    EXPECT_GE(std::stoll(f.column("last_seen")), before);

    // A later session of the same card replaced the identity method; the next clean run records the marker again.
    f.catalog.exec("UPDATE cards SET identity_method = 'fingerprint', marker_uuid = NULL");
    auto second = f.run(true);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(*second);
    // The marker already on the card belongs to this project, so its UUID is recorded again rather
    // than a new one made.
    EXPECT_EQ(f.column("marker_uuid"), marker->marker_uuid);
    EXPECT_EQ(f.column("identity_method"), "marker");
    // The second run leaves the marker file's contents unchanged.
    EXPECT_EQ(read_card_marker(f.card).value(), marker);
}

TEST(CardMarkerCatalog, RememberOffLeavesCardAndCatalogAlone) {
    MarkerFixture f;
    // Things that would each give a warning if looked at.
    fs::create_directory(f.marker());
    write_file(f.card / ".quivane-card-marker.tmp", "stale");
    auto outcome = f.run(false);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(*outcome);
    EXPECT_TRUE(fs::is_directory(f.marker()));
    EXPECT_TRUE(fs::exists(f.card / ".quivane-card-marker.tmp"));
    EXPECT_EQ(f.column("marker_uuid"), "<null>");
    EXPECT_EQ(f.column("identity_method"), "fingerprint");
    // With remembering off, last_seen keeps its seeded 100: the row is not refreshed either.
    EXPECT_EQ(f.column("last_seen"), "100");
}

TEST(CardMarkerCatalog, FileProblemsAreWarningsAndLeaveTheCatalogAsItWas) {
    MarkerFixture f;
    // Every file problem must come back as a warning with marker_uuid and last_seen untouched.
    const auto expect_warned = [&](const std::string& message) {
        auto outcome = f.run(true);
        ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
        ASSERT_TRUE(*outcome);
        EXPECT_EQ((*outcome)->message, message);
        EXPECT_EQ(f.column("marker_uuid"), "<null>");
        EXPECT_EQ(f.column("last_seen"), "100");

        // One warning is enough to end a run completed_with_warnings, never failed.
        IngestResult result;
        result.warnings.push_back(**outcome);
        // update_result_status derives the run status from the collected warnings.
        update_result_status(result);
        EXPECT_EQ(result.status, RunStatus::CompletedWithWarnings);
    };

    // A marker naming another project is kept and named in the warning.
    write_file(f.marker(), "quivane_marker_v1\nproject_id=/Volumes/Other\nmarker_uuid=u-other\n");
    expect_warned("marker_write_skipped: existing marker belongs to project /Volumes/Other");
    fs::remove(f.marker());

    fs::create_directory(f.marker());  // unreadable marker: a warning, not a failed run
    expect_warned("marker_write_skipped: failed to access " + f.marker().string() + ": Is a directory (os error 21)");
    fs::remove(f.marker());

    {
        // The injected open failures last only while this block keeps `io` alive.
        FaultyFileIo io;
        io.fail_opens(f.marker(), EACCES);
        // A marker of this very project that cannot be opened still gives a warning, not an error.
        write_file(f.marker(), "quivane_marker_v1\nproject_id=" + kCatalogProject + "\nmarker_uuid=u-mine\n");
        expect_warned("marker_write_skipped: failed to access " + f.marker().string() +
                      ": Permission denied (os error 13)");
        fs::remove(f.marker());

        // A write-protected card: the temporary file cannot be created.
        io.fail_opens(f.card / ".quivane-card-marker.tmp", EROFS);
        expect_warned("marker_write_skipped: failed to write " + f.marker().string() +
                      ": Read-only file system (os error 30)");
        // The refused temporary file leaves no marker behind.
        EXPECT_FALSE(fs::exists(f.marker()));
    }

    // A leftover temporary file makes placing refuse with EEXIST, yet the run removes it.
    write_file(f.card / ".quivane-card-marker.tmp", "stale");
    expect_warned("marker_write_skipped: failed to write " + f.marker().string() + ": File exists (os error 17)");
    EXPECT_FALSE(fs::exists(f.card / ".quivane-card-marker.tmp"));
    auto next = f.run(true);  // the stale file is gone: the next clean run writes the marker
    ASSERT_TRUE(next.has_value());
    EXPECT_FALSE(*next);
    EXPECT_EQ(f.column("marker_uuid"), read_card_marker(f.card).value()->marker_uuid);
}

// A card taken away once its last file was read leaves its folder behind, empty: no marker is written, and the
// warning says the card went, never that the card has another card's files.
TEST(CardMarkerCatalog, ACardRemovedBeforeItsMarkerIsSaidToBeRemoved) {
    // The first run writes the marker and records its UUID. Emptying the folder afterwards stands
    // in for a card pulled with its mount point left behind.
    MarkerFixture f;
    auto first = f.run(true);
    ASSERT_TRUE(first.has_value()) << first.error().display();
    ASSERT_FALSE(*first);
    const std::string recorded = f.column("marker_uuid");
    ASSERT_NE(recorded, "<null>");
    for (const auto& entry : fs::directory_iterator(f.card))
        fs::remove_all(entry.path());
    auto gone = f.run(true);
    ASSERT_TRUE(gone.has_value()) << gone.error().display();
    // The empty folder holds no marker, so a new write is tried and a warning comes back instead
    // of an error.
    ASSERT_TRUE(*gone);
    EXPECT_EQ((*gone)->message,
              "marker_write_skipped: the card was removed before its marker was written; no marker written");
    // The UUID recorded by the first run stays in the row.
    EXPECT_EQ(f.column("marker_uuid"), recorded);
    EXPECT_TRUE(fs::is_empty(f.card));
}

TEST(CardMarkerCatalog, UnknownCardRowIsNotAnError) {
    MarkerFixture f;
    // An id with no row is not an error. The marker is still placed on the card, and the seeded
    // row is left untouched.
    auto outcome = f.run(true, "card-unknown");
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    EXPECT_FALSE(*outcome);
    EXPECT_TRUE(read_card_marker(f.card).value());
    EXPECT_EQ(f.column("marker_uuid"), "<null>");
}

TEST(CardMarkerCatalog, FailedUpdateIsADetailedErrorAndRollsBack) {
    MarkerFixture f;
    // The trigger aborts every UPDATE on cards, so the marker UUID update inside
    // record_marker_uuid fails.
    f.catalog.exec("CREATE TRIGGER frozen BEFORE UPDATE ON cards BEGIN SELECT RAISE(ABORT, 'cards are frozen'); END");
    auto conn = open_ready_catalog_connection(f.catalog.path());
    ASSERT_TRUE(conn.has_value());
    // Called directly, bypassing the file step, so the failure comes only from the catalog write.
    auto recorded = record_marker_uuid(*conn, f.catalog.path(), kCatalogProject, "card-1", "u-1");
    ASSERT_FALSE(recorded.has_value());
    const auto* detail = recorded.error().as<error::CatalogDetailed>();
    ASSERT_NE(detail, nullptr) << recorded.error().display();
    EXPECT_EQ(detail->path, f.catalog.path());
    EXPECT_EQ(detail->operation, "record_marker_uuid.update_card_marker");
    EXPECT_EQ(detail->statement, "UPDATE cards SET marker_uuid = ...");
    // The connection is named by its pool number and the transaction by an id beginning "tx-".
    EXPECT_EQ(detail->connection, "pooled-" + std::to_string(conn->number()));
    EXPECT_TRUE(detail->transaction.starts_with("tx-")) << detail->transaction;
    EXPECT_EQ(detail->context,
              "FOREIGN KEY(project_id, card_id) REFERENCES cards(project_id, id) "
              "(parent present at failure)");
    EXPECT_EQ(detail->error.message, "cards are frozen");
    // Back in autocommit mode, so the failed transaction was rolled back rather than left open.
    EXPECT_TRUE(conn->connection().autocommit());
    // The guard was released: a second write goes through once the trigger is gone.
    ASSERT_TRUE(conn->connection().execute("DROP TRIGGER frozen").has_value());
    ASSERT_TRUE(record_marker_uuid(*conn, f.catalog.path(), kCatalogProject, "card-1", "u-1").has_value());
    // The pooled connection is released before the row is read through the fixture's own
    // connection.
    conn->release();
    EXPECT_EQ(f.column("marker_uuid"), "u-1");
}

TEST(CardMarkerCatalog, BeginFailureNamesTheStartingStep) {
    MarkerFixture f;
    auto conn = open_ready_catalog_connection(f.catalog.path());
    ASSERT_TRUE(conn.has_value());
    // An open transaction makes record_marker_uuid's own BEGIN DEFERRED fail before anything is
    // written.
    ASSERT_TRUE(conn->connection().execute("BEGIN").has_value());  // someone else's transaction is open
    auto recorded = record_marker_uuid(*conn, f.catalog.path(), kCatalogProject, "card-1", "u-1");
    ASSERT_FALSE(recorded.has_value());
    const auto* detail = recorded.error().as<error::CatalogDetailed>();
    ASSERT_NE(detail, nullptr);
    // The operation and context name the begin step, not the update.
    EXPECT_EQ(detail->operation, "record_marker_uuid.begin_transaction");
    EXPECT_EQ(detail->statement, "BEGIN DEFERRED TRANSACTION");
    EXPECT_EQ(detail->context, "starting record_marker_uuid transaction");
    // That transaction is not ours to roll back.
    EXPECT_FALSE(conn->connection().autocommit());
    ASSERT_TRUE(conn->connection().execute("ROLLBACK").has_value());
}
