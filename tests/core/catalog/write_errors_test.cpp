/*
 * Tests how a failed catalog write becomes a detailed error. A foreign key failure happens inside
 * a write guard and a transaction. Each parent row is then probed on the same connection. Probes
 * that found their parent drop out of the context, and the connection number, transaction number,
 * operation name and statement are folded into the displayed message. Other tests cover the probe
 * texts, how probe results combine, the "unknown"/"none" labels when numbers are absent, and the
 * destination helpers that run their probes by themselves.
 */
#include <gtest/gtest.h>

#include "core/base/errors.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/write_errors.hpp"
#include "tests/core/catalog/catalog_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using namespace quivane::test;

namespace {

// Probe result texts as the catalog reports them: a probe that found its parent ends "parent
// present at failure", one that found none ends "missing parent at failure".
constexpr const char* kProjectPresent = "FOREIGN KEY(project_id) REFERENCES projects(id) (parent present at failure)";
constexpr const char* kCameraMissing =
    "FOREIGN KEY(project_id, cam_id) REFERENCES cams(project_id, id) (missing parent at failure)";
constexpr const char* kCardMissing =
    "FOREIGN KEY(project_id, card_id) REFERENCES cards(project_id, id) (missing parent at failure)";

// Each test gets a fresh catalog in a temporary folder, opened ready on a pooled connection,
// holding one project '/p'; the project parent therefore always exists and only camera, card or
// file parents can be missing.
class CatalogWriteErrors : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_ready_catalog_connection(catalog);
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        // The pooled connection can only be built from a successful open, so the fixture holds it
        // in an optional and fills it here.
        conn.emplace(std::move(*opened));
        exec(c(),
             "INSERT INTO projects(id, name, project_path, created_at, settings_json) "
             "VALUES('/p', 'P', '/p', 1, '{}')");
    }
    sqlite::Connection& c() { return conn->connection(); }

    TempDir dir;
    fs::path catalog = dir / "catalog.sqlite3";
    std::optional<PooledCatalogConnection> conn;
};

}  // namespace

// The insert names project '/p', which exists, and camera and card ids that do not. Of the three
// probes only the two missing parents reach the display, and the project's "present" text is
// dropped.
TEST_F(CatalogWriteErrors, FailingRunInsertNamesOnlyTheMissingParents) {
    auto guard = acquire_catalog_write_guard(catalog);
    ASSERT_TRUE(guard.has_value());
    auto tx = sqlite::Transaction::begin(c());
    ASSERT_TRUE(tx.has_value());
    auto inserted = c().execute(
        "INSERT INTO ingest_runs(id, project_id, cam_id, card_id, started_at, status, files_copied, files_skipped, "
        "files_failed, files_filtered, warnings, bytes_copied, log_path) "
        "VALUES('run-1', ?1, ?2, ?3, 5, 'running', 0, 0, 0, 0, 0, 0, '')",
        {"/p", "cam-x", "card-x"});
    ASSERT_FALSE(inserted.has_value());

    // The probes run before the rollback, on the connection that failed, so they see the rows as
    // they stood when the insert failed.
    std::string context = catalog_fk_probes_context(
        c(), {{kProjectFkProbe, {"/p"}}, {kCameraFkProbe, {"/p", "cam-x"}}, {kCardFkProbe, {"/p", "card-x"}}});
    // The numbers 2 and 3 are shown as "pooled-2" and "tx-3"; the source part is SQLite's own
    // message for the failed insert.
    const QuivaneError err = catalog_write_error_with_context(
        catalog, {2, 3, "catalog_open.insert_ingest_run", "INSERT INTO ingest_runs(...)"}, context, inserted.error());
    tx->rollback();

    EXPECT_EQ(err.display(), "catalog operation failed at " + catalog.string() +
                                 ": operation=catalog_open.insert_ingest_run; connection=pooled-2; transaction=tx-3; "
                                 "statement=INSERT INTO ingest_runs(...); context=" +
                                 kCameraMissing + "; " + kCardMissing + "; source=FOREIGN KEY constraint failed");
    // The rollback leaves no run row behind.
    EXPECT_EQ(count_rows(catalog, "ingest_runs"), 0);
}

TEST_F(CatalogWriteErrors, ProbeTextsAndTheirCombination) {
    // A probe whose own query fails does not fail the caller; it yields a text carrying SQLite's
    // message for that query.
    const std::string bad_probe =
        catalog_fk_probe(c(), "FOREIGN KEY(x) REFERENCES nowhere(id)", "SELECT 1 FROM nowhere WHERE id = ?1", {{1}});
    EXPECT_EQ(bad_probe,
              "FOREIGN KEY(x) REFERENCES nowhere(id) (parent probe failed at failure: no such table: nowhere)");

    EXPECT_EQ(catalog_fk_probes_context(c(), {{kProjectFkProbe, {"/p"}}}), kProjectPresent);
    // Present parents are dropped and every other probe text is kept, joined with "; ". For
    // example, {present, missing camera} gives just the camera text, and an empty list gives "".
    EXPECT_EQ(catalog_fk_context({kProjectPresent, bad_probe}), std::string(kProjectPresent) + "; " + bad_probe);
    EXPECT_EQ(catalog_fk_context({kProjectPresent, kCameraMissing}), kCameraMissing);
    EXPECT_EQ(catalog_fk_context({}), "");

    // Without connection or transaction numbers, the detail falls back to the labels "unknown" and
    // "none".
    const QuivaneError unnumbered = catalog_write_error_with_context(
        catalog, {std::nullopt, std::nullopt, "catalog.write", "COMMIT"}, "committing", SqliteError{5, "busy"});
    const auto* d = unnumbered.as<error::CatalogDetailed>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->connection, "unknown");
    EXPECT_EQ(d->transaction, "none");
}

TEST_F(CatalogWriteErrors, StateUpsertForAMissingFileReportsTheFileProbe) {
    // The destination is stored first under the project's primary id, so that in the later
    // file-state row only file_id 999, which has no files row, lacks a parent.
    const std::string primary_id = primary_destination_id_for_project("/p");
    auto guard = acquire_catalog_write_guard(catalog);
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE(insert_or_update_destination_locked_with_context(
                    c(), catalog,
                    DestinationRecord{.last_seen_at = 7,
                                      .id = primary_id,
                                      .project_id = "/p",
                                      .display_name = "Tier 0 LocalFolder",
                                      .root = dir.path(),
                                      .created_at = 7},
                    {conn->number(), std::nullopt, "catalog_open.upsert_tier0_destination",
                     "INSERT INTO destinations(...) ON CONFLICT"})
                    .has_value());

    DestinationFileStateRecord state{.verified_at = 9,
                                     .project_id = "/p",
                                     .destination_id = primary_id,
                                     .dest_path = "A/x.mov",
                                     .xxh64 = "0000000000000001",
                                     .file_id = 999,
                                     .size = 3,
                                     .attempts = 1,
                                     .status = DestinationFileStatus::Verified};
    // The connection's real number and the transaction number 4 are used only as labels in the
    // error.
    auto r =
        upsert_destination_file_state_locked_with_context(c(), catalog, state,
                                                          {conn->number(), 4, "record_copied.upsert_tier0_file_state",
                                                           "INSERT INTO destination_file_states(...) ON CONFLICT"});
    ASSERT_FALSE(r.has_value());
    const auto* d = r.error().as<error::CatalogDetailed>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->connection, "pooled-" + std::to_string(conn->number()));
    EXPECT_EQ(d->transaction, "tx-4");
    // The context names only the file probe, because the project and the destination both exist.
    EXPECT_EQ(d->context, "FOREIGN KEY(file_id) REFERENCES files(id) (missing parent at failure)");
    EXPECT_EQ(d->error.message, "FOREIGN KEY constraint failed");

    // A destination of a project the catalog does not know fails its single probe.
    auto orphan = insert_or_update_destination_locked_with_context(
        c(), catalog,
        DestinationRecord{.id = "m1", .project_id = "/nope", .display_name = "Mirror", .root = dir.path(), .tier = 1},
        {std::nullopt, std::nullopt, "mirror.upsert_destination", "INSERT INTO destinations(...) ON CONFLICT"});
    ASSERT_FALSE(orphan.has_value());
    ASSERT_NE(orphan.error().as<error::CatalogDetailed>(), nullptr);
    EXPECT_EQ(orphan.error().as<error::CatalogDetailed>()->context,
              "FOREIGN KEY(project_id) REFERENCES projects(id) (missing parent at failure)");
}
