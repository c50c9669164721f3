/*
 * Tests that opening a catalog builds exactly the current schema, and that connections come
 * configured as the catalog code requires. Each test works in its own TempDir. Several create the
 * file through open_ready_catalog_connection and then inspect it through a separate raw
 * connection, so the checks see what was written to disk. normalise_sql lets the stored CREATE
 * TABLE text be compared with create_table_sql output even where their whitespace differs. The
 * remaining tests cover foreign keys, the column probe, the move from DELETE to WAL journaling,
 * read-only opens and paths spelled like SQLite URIs.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/base/errors.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/schema.hpp"
#include "tests/core/catalog/catalog_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using namespace quivane::test;

namespace {

// Whitespace as SQLite keeps it is the writer's choice; compare declarations with it normalised.
std::string normalise_sql(const std::string& sql) {
    // First, each run of whitespace becomes one space, so "id  TEXT,\n  name" becomes "id TEXT,
    // name".
    std::string collapsed = std::regex_replace(sql, std::regex(R"(\s+)"), " ");
    // Then one space on either side of a parenthesis or comma is dropped, so "t (a, b)" and
    // "t(a,b)" both come out as "t(a,b)".
    collapsed = std::regex_replace(collapsed, std::regex(R"( ?([(),]) ?)"), "$1");
    return collapsed;
}

}  // namespace

TEST(CatalogSchema, NewFileHasTheElevenTablesExactlyAtTheCurrentVersionInWalWithoutBackup) {
    TempDir dir;
    const fs::path catalog = catalog_path_for_app_support_dir(dir.path());
    {
        auto conn = open_ready_catalog_connection(catalog);
        ASSERT_TRUE(conn.has_value()) << conn.error().display();
    }

    auto conn = open_raw(catalog);
    std::map<std::string, std::string> stored;
    // Internal tables named sqlite_% are left out, so the count covers only the catalog's own
    // tables.
    auto stmt = conn.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    ASSERT_TRUE(stmt.has_value());
    // A failed step counts as the end of the rows through value_or(false).
    while (stmt->step().value_or(false))
        stored[stmt->column_text(0)] = stmt->column_text(1);
    // Exactly eleven: an extra leftover table would fail here even if every expected table
    // matched.
    ASSERT_EQ(stored.size(), 11u);
    for (const auto& table : current_catalog_tables()) {
        ASSERT_TRUE(stored.contains(table.name)) << table.name;
        // The stored declaration must equal create_table_sql called with {} as its second
        // argument, once both are normalised.
        EXPECT_EQ(normalise_sql(stored[table.name]), normalise_sql(create_table_sql(table, {})));
    }
    EXPECT_EQ(conn.query_int64("SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), 0);
    EXPECT_EQ(conn.query_int64("PRAGMA user_version"), kCatalogSchemaVersion);
    EXPECT_EQ(conn.query_text("PRAGMA journal_mode"), "wal");
    // Only files whose names start with this prefix are looked for.
    EXPECT_TRUE(files_starting_with(dir.path(), "catalog.sqlite3.phase-a-backup-").empty());
    EXPECT_EQ(count_rows(catalog, "volume_role_overrides"), 0);
}

TEST(CatalogSchema, WritingConnectionsEnforceForeignKeys) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    auto conn = open_ready_catalog_connection(catalog);
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    auto& c = conn->connection();
    // These inserts give the file row its project, camera and card, so the only reference left
    // without a parent is the run id 'run-missing'.
    exec(c, "INSERT INTO projects(id, name, project_path, created_at, settings_json) VALUES('/p', 'P', '/p', 1, '{}')");
    exec(c, "INSERT INTO cams(id, project_id, name, created_at) VALUES('a', '/p', 'Cam A', 1)");
    exec(c,
         "INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, volume_name, first_seen, "
         "last_seen) VALUES('c1', '/p', 'a', 'Card 1', 'fingerprint', '', 1, 1)");
    auto orphan = c.execute(
        "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, mtime_unix, xxh64, "
        "dest_rel_path, copied_at, run_id) VALUES('/p', 'a', 'c1', 'x.mov', 'x.mov', 'video', 1, 2, "
        "'0000000000000000', 'x.mov', 3, 'run-missing')");
    // The insert must fail with SQLite's own foreign key message, which shows this connection
    // enforces foreign keys.
    ASSERT_FALSE(orphan.has_value());
    EXPECT_EQ(orphan.error().message, "FOREIGN KEY constraint failed");
}

TEST(CatalogSchema, ColumnProbeAcceptsOnlyCatalogTables) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    auto conn = open_ready_catalog_connection(catalog);
    ASSERT_TRUE(conn.has_value());
    auto& c = conn->connection();

    EXPECT_EQ(catalog_column_exists(c, catalog, "ingest_runs", "kind"), true);
    EXPECT_EQ(catalog_column_exists(c, catalog, "ingest_runs", "KIND"), false);  // names compare byte for byte
    // A name that is not a catalog table gets a Catalog error rather than an answer of false.
    auto hostile = catalog_column_exists(c, catalog, "files); DROP TABLE files; --", "id");
    ASSERT_FALSE(hostile.has_value());
    EXPECT_NE(hostile.error().as<error::Catalog>(), nullptr);
    EXPECT_EQ(catalog_table_exists(c, catalog, "files"), true);
}

TEST(CatalogSchema, DeleteModeCatalogTurnsWalAtFirstPooledUseButNeverThroughReadOnly) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    {
        // A raw connection builds a small file in DELETE journal mode that holds only a settings
        // table.
        auto raw = open_raw(catalog);
        exec(raw, "PRAGMA journal_mode = DELETE");
        exec(raw, "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    }
    {
        // A read-only open can read this file, but it must leave the journal mode alone and refuse
        // writes.
        auto ro = open_catalog_connection_read_only(catalog);
        ASSERT_TRUE(ro.has_value()) << ro.error().display();
        EXPECT_EQ(ro->query_text("PRAGMA journal_mode"), "delete");
        EXPECT_EQ(ro->query_int64("SELECT count(*) FROM settings"), 0);
        EXPECT_FALSE(ro->execute("INSERT INTO settings(key, value) VALUES('k', 'v')").has_value());
    }
    // A fresh raw connection, opened after the read-only one closed, shows the file itself is
    // still in DELETE mode.
    EXPECT_EQ(open_raw(catalog).query_text("PRAGMA journal_mode"), "delete");

    {
        auto conn = open_catalog_connection(catalog);
        ASSERT_TRUE(conn.has_value());
        // Calling configure_catalog_connection on a pooled connection is what switches the file to
        // WAL.
        ASSERT_TRUE(configure_catalog_connection(conn->connection(), catalog).has_value());
        EXPECT_EQ(conn->connection().query_text("PRAGMA journal_mode"), "wal");
    }
    // WAL mode is kept in the file, so a later read-only open reports it too.
    auto ro = open_catalog_connection_read_only(catalog);
    ASSERT_TRUE(ro.has_value());
    EXPECT_EQ(ro->query_text("PRAGMA journal_mode"), "wal");
}

TEST(CatalogSchema, ReadOnlyOpenOfAMissingFileFailsAndCreatesNothing) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    // A read-only open of a path that does not exist fails with a Catalog error that names the
    // path, and no file appears there.
    auto ro = open_catalog_connection_read_only(catalog);
    ASSERT_FALSE(ro.has_value());
    const auto* err = ro.error().as<error::Catalog>();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->path, catalog);
    EXPECT_FALSE(fs::exists(catalog));
}

TEST(CatalogSchema, APathSpelledLikeAUriNamesAFileAndCarriesNoOptions) {
    TempDir dir;
    const fs::path before = fs::current_path();
    // The relative path below resolves inside the temp dir while the working directory points
    // there. The directory is put back before the file is checked by its full path.
    fs::current_path(dir.path());
    // As a URI this would be a private in-memory database; as a path it is a file of exactly that name.
    const fs::path catalog = "file:catalog.sqlite3?mode=memory";
    {
        auto conn = open_ready_catalog_connection(catalog);
        ASSERT_TRUE(conn.has_value()) << conn.error().display();
        // The row shows the data went to a file: the checks after the connection closes read it
        // back from disk.
        exec(conn->connection(), "INSERT INTO settings(key, value) VALUES('k', 'v')");
    }
    fs::current_path(before);
    // The file exists under the literal name, query string included, and holds the one inserted
    // row.
    ASSERT_TRUE(fs::is_regular_file(dir / "file:catalog.sqlite3?mode=memory"));
    EXPECT_EQ(count_rows(dir / "file:catalog.sqlite3?mode=memory", "settings"), 1);
}
