// The catalog's own indexes: a catalog made before them gets them at its first read-write use, and answers as before.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "core/catalog/history.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/receipt.hpp"
#include "core/catalog/report.hpp"
#include "core/catalog/schema.hpp"
#include "tests/core/catalog/catalog_fixture.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using namespace quivane::test;

namespace {

const std::set<std::string> kAddedIndexes = {"idx_files_run_id", "idx_destination_file_states_project_file",
                                             "idx_run_file_states_file"};

// The indexes of the catalog that SQLite did not make for a key or UNIQUE constraint.
std::set<std::string> added_indexes(const fs::path& catalog) {
    auto conn = open_raw(catalog);
    auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
    EXPECT_TRUE(stmt.has_value());
    std::set<std::string> names;
    while (stmt && stmt->step().value_or(false))
        names.insert(stmt->column_text(0));
    return names;
}

// Every table's stored declaration.
std::map<std::string, std::string> table_sql(const fs::path& catalog) {
    auto conn = open_raw(catalog);
    auto stmt = conn.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table'");
    EXPECT_TRUE(stmt.has_value());
    std::map<std::string, std::string> out;
    while (stmt && stmt->step().value_or(false))
        out[stmt->column_text(0)] = stmt->column_text(1);
    return out;
}

// Two cards of one project, each with its run, files and tier-0 states, one file also backed up.
void fill(CatalogRows& db) {
    db.project("/p");
    db.cam("/p", "cam-a", "A Cam");
    db.card("/p", "card-1", "cam-a", "A001");
    db.card("/p", "card-2", "cam-a", "A002");
    db.destination({.id = "primary", .project_id = "/p", .tier = 0, .display_name = "Main", .root_path = "/V/P"});
    db.destination({.id = "mirror", .project_id = "/p", .tier = 1, .display_name = "Copy", .root_path = "/V/M"});
    db.run({.id = "run-1",
            .project_id = "/p",
            .card_id = "card-1",
            .started_at = 1000,
            .finished_at = 1100,
            .files_copied = 2});
    db.run({.id = "run-2",
            .project_id = "/p",
            .card_id = "card-2",
            .started_at = 2000,
            .finished_at = 2100,
            .files_copied = 1});
    const auto a =
        db.file({.project_id = "/p", .card_id = "card-1", .src_rel_path = "A.MOV", .size = 10, .run_id = "run-1"});
    const auto b =
        db.file({.project_id = "/p", .card_id = "card-1", .src_rel_path = "B.MOV", .size = 20, .run_id = "run-1"});
    const auto c =
        db.file({.project_id = "/p", .card_id = "card-2", .src_rel_path = "C.MOV", .size = 30, .run_id = "run-2"});
    for (auto [id, size, run] : {std::tuple{a, 10, "run-1"}, {b, 20, "run-1"}, {c, 30, "run-2"}}) {
        db.state({.project_id = "/p",
                  .destination_id = "primary",
                  .file_id = id,
                  .size = size,
                  .verified_at = 1050,
                  .run_id = run});
    }
    db.state({.project_id = "/p",
              .destination_id = "mirror",
              .file_id = a,
              .status = "queued",
              .size = 10,
              .run_id = "run-1",
              .action = "mirrored"});
}

struct Answers {
    RunReceipt receipt;
    std::string report;
};

Answers answers(const fs::path& catalog) {
    Answers out;
    auto receipt = run_receipt(catalog, "/p", "run-1");
    EXPECT_TRUE(receipt.has_value()) << receipt.error().display();
    if (receipt) out.receipt = *receipt;
    auto report = report_data_for_run(catalog, "run-1");
    EXPECT_TRUE(report.has_value()) << report.error().display();
    if (report) out.report = *report;
    return out;
}

}  // namespace

TEST(CatalogIndexes, ANewCatalogHasThemFromTheStart) {
    TempDir dir;
    CatalogRows db{dir / "catalog.sqlite3"};
    EXPECT_EQ(added_indexes(db.path()), kAddedIndexes);
}

TEST(CatalogIndexes, ACatalogWithoutThemIsReadAsBeforeAndGetsThemAtItsFirstReadWriteUse) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    {
        CatalogRows db{catalog};
        fill(db);
        // As an earlier engine left it: the same tables and version, none of the added indexes.
        for (const auto& name : kAddedIndexes)
            db.exec("DROP INDEX " + name);
    }
    const auto tables_before = table_sql(catalog);
    ASSERT_EQ(added_indexes(catalog), std::set<std::string>{});

    // Receipts and reports open the file read-only: they answer, and leave it as it is.
    const Answers before = answers(catalog);
    ASSERT_EQ(before.receipt.destinations.size(), 2u);
    EXPECT_EQ(before.receipt.destinations[0].verified, 2u);
    // The backup holds one file of the run (queued) of the two the run verified on its primary.
    EXPECT_EQ(before.receipt.destinations[1].total, 2u);
    EXPECT_NE(before.report.find("\"relPath\":\"B.MOV\""), std::string::npos) << before.report;
    EXPECT_EQ(added_indexes(catalog), std::set<std::string>{});

    // The first read-write use brings them, without touching the tables or the version.
    auto runs = list_ingest_runs(catalog, std::string("/p"));
    ASSERT_TRUE(runs.has_value()) << runs.error().display();
    EXPECT_EQ(runs->size(), 2u);
    EXPECT_EQ(added_indexes(catalog), kAddedIndexes);
    EXPECT_EQ(table_sql(catalog), tables_before);
    EXPECT_EQ(user_version(catalog), kCatalogSchemaVersion);

    const Answers after = answers(catalog);
    EXPECT_EQ(after.receipt, before.receipt);
    EXPECT_EQ(after.report, before.report);

    // Set up once: a later use finds nothing to do and changes nothing.
    ASSERT_TRUE(open_ready_catalog_connection(catalog).has_value());
    EXPECT_EQ(added_indexes(catalog), kAddedIndexes);
}

TEST(CatalogIndexes, EveryWayThroughTheSchemaStepEndsWithThem) {
    struct Case {
        const char* name;
        std::int64_t version;
        std::set<std::string> omit;
        bool with_destination_tables;
        bool slots_table;
    };
    const Case cases[] = {
        {"version 0 with older tables", 0, columns_added_since_55(), false, false},
        {"version 20, rebuilt", 20, {}, true, false},
        {"slots table, rebuilt", 65, {}, true, true},
        {"version 55, destination migration", 55, columns_added_since_55(), false, false},
        {"version 64, column migrations", 64, {"files.clip_meta_json", "ingest_runs.kind"}, true, false},
        {"version 72 and complete", 72, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path catalog = dir / "catalog.sqlite3";
        build_catalog(catalog, c.version, c.omit, c.with_destination_tables);
        if (c.slots_table) {
            auto conn = open_raw(catalog);
            exec(conn, "CREATE TABLE slots(id INTEGER PRIMARY KEY, label TEXT)");
        }
        ASSERT_TRUE(open_ready_catalog_connection(catalog).has_value());
        EXPECT_EQ(added_indexes(catalog), kAddedIndexes);
    }
}
