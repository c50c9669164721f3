/*
 * Tests that opening a catalog through the ready-connection path brings any older shape to the
 * current schema, or refuses it. Each test builds a catalog with the fixture helpers at a chosen
 * version, with some columns or tables left out. It opens the catalog once or several times, then
 * reads the result back over raw connections: the stored version, columns, row counts, backup
 * files and set-aside notices. The cases cover the version-55 destination migration, the rebuild
 * of shapes too old to migrate, refusal of newer catalogs, added columns, tables and records, and
 * a failed migration rolling back whole. Concurrency is checked with threads sharing a write guard
 * and with forked processes released together by one pipe.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <latch>
#include <regex>
#include <thread>

#include "core/base/errors.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/schema.hpp"
#include "tests/core/catalog/catalog_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using namespace quivane::test;

namespace {

// Opening a ready connection runs the schema step; the connection is then dropped, and only
// success or the error is returned.
Status ensure(const fs::path& catalog) {
    auto conn = open_ready_catalog_connection(catalog);
    if (!conn) return std::unexpected(conn.error());
    return {};
}

// One files row to seed: dest_rel_path is bound as both the source and the destination path, and
// size is the size recorded in the row.
struct FileRow {
    std::string dest_rel_path;
    std::int64_t size;
};

// A catalog from before the destination model: one project rooted at `root`, one camera, card and run, and one
// files row per entry.
void build_version_55_catalog(const fs::path& catalog, const fs::path& root, const std::vector<FileRow>& files,
                              std::int64_t version = 55) {
    // The version-55 shape: the columns added since 55 are left out and no destination tables
    // exist. Passing another version stamps the same content as 0, 20, 40 or 73 for the rebuild,
    // refusal and first-use tests.
    build_catalog(catalog, version, columns_added_since_55(), /*with_destination_tables=*/false);
    auto conn = open_raw(catalog);
    // The project id and its project_path are both the root path, so the migration's primary
    // destination is rooted at the project folder.
    const std::string project = root.string();
    exec(conn,
         "INSERT INTO projects(id, name, project_path, created_at, settings_json) VALUES(?1, 'P', ?1, 1000, '{}')",
         {project});
    exec(conn, "INSERT INTO cams(id, project_id, name, created_at) VALUES('a', ?1, 'Cam A', 1000)", {project});
    exec(conn,
         "INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, volume_name, first_seen, "
         "last_seen) VALUES('c1', ?1, 'a', 'Card 1', 'fingerprint', '', 1000, 1000)",
         {project});
    // One completed run, run-1, that every seeded files row names as its run.
    exec(conn,
         "INSERT INTO ingest_runs(id, project_id, cam_id, card_id, started_at, finished_at, status, files_copied, "
         "files_skipped, files_failed, files_filtered, warnings, bytes_copied, log_path) "
         "VALUES('run-1', ?1, 'a', 'c1', 1000, 1001, 'completed', 2, 0, 0, 0, 0, 10, '')",
         {project});
    // Each row gets the same fixed hash and copy time; the version-55 test expects that hash to
    // reach the migrated state row.
    for (const auto& f : files) {
        exec(conn,
             "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, mtime_unix, "
             "xxh64, dest_rel_path, copied_at, run_id) "
             "VALUES(?1, 'a', 'c1', ?2, 'f', 'video', ?3, 1000, '0123456789abcdef', ?2, 1001, 'run-1')",
             {project, f.dest_rel_path, f.size});
    }
}

// Opens the catalog in `processes` child processes at the same instant, as every use does, and returns their exit
// statuses: 10 when the child answered and upgraded the catalog (changed its rows, or set it aside and rebuilt it),
// 11 when it answered with nothing left to do, 1 when it was refused.
std::vector<int> open_in_processes_at_once(const fs::path& catalog, int processes) {
    // Each child blocks on reading go[0]; closing both write ends in the parent is what releases
    // them all together.
    int go[2];
    EXPECT_EQ(::pipe(go), 0);
    // Flushed before forking so nothing buffered in this process is carried into the children.
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = ::fork();
        EXPECT_GE(pid, 0);
        // The child closes its own copy of the write end; otherwise that copy would keep the pipe
        // open and its read would never see the end.
        if (pid == 0) {
            ::close(go[1]);
            char byte = 0;
            // A read of 0 is the end of the pipe, the signal to start; a byte or an error exits
            // with 3, a status outside 1, 10 and 11.
            if (::read(go[0], &byte, 1) != 0) ::_exit(3);
            // The child's connection runs the whole schema step; on refusal the error is printed
            // with the child's index before exiting 1.
            auto conn = open_ready_catalog_connection(catalog);
            if (!conn) {
                std::fprintf(stderr, "child %d: %s\n", i, conn.error().display().c_str());
                ::_exit(1);
            }
            // sqlite3_total_changes counts rows this connection inserted, updated or deleted; a
            // pending set-aside notice also counts as an upgrade, for the rebuild case.
            const bool upgraded = sqlite3_total_changes(conn->connection().handle()) > 0 ||
                                  !take_catalog_set_aside_notices(catalog).empty();
            ::_exit(upgraded ? 10 : 11);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // every child reads the end of the pipe at once
    // Children are reaped in creation order; a child that did not exit normally is recorded as -1.
    std::vector<int> exits;
    for (const pid_t pid : children) {
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        exits.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    // Sorted, so callers compare the statuses whatever child won the race.
    std::sort(exits.begin(), exits.end());
    return exits;
}

}  // namespace

// Of the five rows only A/present.mov matches a file under the root with its recorded size, so
// only it should get a verified state.
TEST(CatalogMigration, Version55GetsBackupPrimaryDestinationAndVerifiedStatesOfFilesStillPresent) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    const fs::path root = dir / "Project";
    write_file(root / "A" / "present.mov", "12345");
    write_file(root / "A" / "resized.mov", "123");
    write_file(dir / "outside.mov", "1234567");  // same size as the row that climbs out of the root
    // B is a plain file, so B/gone.mov cannot exist beneath it.
    write_file(root / "B", "a file where the folder was");
    // Traced: present.mov 5 on disk and 5 in the row keeps; deleted.mov is missing; resized.mov is
    // 3 bytes against 7; ../outside.mov leaves the root even though a 7-byte file exists there;
    // B/gone.mov has no folder.
    build_version_55_catalog(
        catalog, root,
        {{"A/present.mov", 5}, {"A/deleted.mov", 4}, {"A/resized.mov", 7}, {"../outside.mov", 7}, {"B/gone.mov", 4}});

    ASSERT_TRUE(ensure(catalog).has_value());

    // The migration copies the catalog aside first; the copy keeps version 55 and all five files
    // rows, so it holds the catalog as it was.
    const auto backups = files_starting_with(dir.path(), "catalog.sqlite3.phase-a-backup-");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(std::regex_match(backups[0], std::regex(R"(catalog\.sqlite3\.phase-a-backup-\d{8}T\d{6}Z)")));
    EXPECT_EQ(user_version(dir / backups[0]), 55);
    EXPECT_EQ(count_rows(dir / backups[0], "files"), 5);

    // After the step there is exactly one destination: tier 0, priority 0, enabled, rooted at the
    // project path, its id derived from the project id with 16 hex digits.
    EXPECT_EQ(user_version(catalog), kCatalogSchemaVersion);
    auto conn = open_raw(catalog);
    const std::string project = root.string();
    auto dest = conn.prepare(
        "SELECT id, type, tier, priority, display_name, root_path, enabled, created_at, "
        "settings_json FROM destinations");
    ASSERT_TRUE(dest.has_value());
    ASSERT_EQ(dest->step(), true);
    EXPECT_EQ(dest->column_text(0), primary_destination_id_for_project(project));
    EXPECT_TRUE(std::regex_match(dest->column_text(0), std::regex("tier0-local-folder-[0-9a-f]{16}")));
    EXPECT_EQ(dest->column_text(1), "local_folder");
    EXPECT_EQ(dest->column_int64(2), 0);
    EXPECT_EQ(dest->column_int64(3), 0);
    EXPECT_EQ(dest->column_text(4), "Tier 0 LocalFolder");
    EXPECT_EQ(dest->column_text(5), project);
    EXPECT_EQ(dest->column_int64(6), 1);
    // 1000 is the creation time the seeded project, camera and card carry.
    EXPECT_EQ(dest->column_int64(7), 1000);
    EXPECT_EQ(dest->column_text(8), "{}");
    EXPECT_EQ(dest->step(), false);

    // Each state is joined to its files row, so the test can tell which file each state belongs
    // to.
    auto states = conn.prepare(
        "SELECT f.dest_rel_path, s.status, s.attempts, s.size, s.xxh64, s.dest_rel_path, "
        "s.verified_at IS NOT NULL FROM destination_file_states s JOIN files f ON f.id = s.file_id");
    ASSERT_TRUE(states.has_value());
    ASSERT_EQ(states->step(), true);
    EXPECT_EQ(states->column_text(0), "A/present.mov");
    EXPECT_EQ(states->column_text(1), "verified");
    // The migrated state takes the row's size and hash, starts with 0 attempts, and has a
    // verification time set.
    EXPECT_EQ(states->column_int64(2), 0);
    EXPECT_EQ(states->column_int64(3), 5);
    EXPECT_EQ(states->column_text(4), "0123456789abcdef");
    EXPECT_EQ(states->column_text(5), "A/present.mov");
    EXPECT_EQ(states->column_int64(6), 1);
    EXPECT_EQ(states->step(), false);

    // The older tables end with exactly the current columns, so everything left out since 55 was
    // added.
    for (const char* table : {"ingest_runs", "cards", "files"}) {
        EXPECT_EQ(columns_of(catalog, table), current_columns_of(table)) << table;
    }
}

// An old shape cannot be migrated, so it is rebuilt; the old catalog is first copied aside whole, and where it went
// is kept for the application to tell.
TEST(CatalogMigration, PreReleaseShapesAreCopiedAsideThenRebuiltKeepingOnlySettings) {
    // Version 20, version 40, and version 65 with a stray slots table are each too old to migrate
    // and so must be rebuilt.
    struct Case {
        const char* name;
        std::int64_t version;
        bool slots_table;
    };
    for (const Case& c :
         {Case{"version 20", 20, false}, Case{"version 40", 40, false}, Case{"slots table at 65", 65, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path catalog = dir / "catalog.sqlite3";
        build_version_55_catalog(catalog, dir / "Project", {{"A/x.mov", 1}}, c.version);
        {
            auto conn = open_raw(catalog);
            // A setting row is the one row expected to survive the rebuild; the count of 1 below
            // checks it.
            exec(conn, "INSERT INTO settings(key, value) VALUES('history.clear_before./p', '123')");
            if (c.slots_table) exec(conn, "CREATE TABLE slots(id INTEGER PRIMARY KEY, label TEXT)");
        }

        ASSERT_TRUE(ensure(catalog).has_value());

        // After the rebuild: current version, settings kept, the five data tables empty, the slots
        // table gone, and no phase-a backup since the migration path was not taken.
        EXPECT_EQ(user_version(catalog), kCatalogSchemaVersion);
        EXPECT_EQ(count_rows(catalog, "settings"), 1);
        for (const char* table : {"projects", "cams", "cards", "ingest_runs", "files"}) {
            EXPECT_EQ(count_rows(catalog, table), 0) << table;
        }
        EXPECT_EQ(columns_of(catalog, "slots"), std::set<std::string>{});
        EXPECT_EQ(columns_of(catalog, "ingest_runs"), current_columns_of("ingest_runs"));
        EXPECT_TRUE(files_starting_with(dir.path(), "catalog.sqlite3.phase-a-backup-").empty());

        // The rebuild backup uses the same stamped-name pattern and holds the original version and
        // one row in each data table.
        const auto backups = files_starting_with(dir.path(), "catalog.sqlite3.rebuild-backup-");
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_TRUE(std::regex_match(backups[0], std::regex(R"(catalog\.sqlite3\.rebuild-backup-\d{8}T\d{6}Z)")));
        EXPECT_EQ(user_version(dir / backups[0]), c.version);
        for (const char* table : {"projects", "cams", "cards", "ingest_runs", "files"}) {
            EXPECT_EQ(count_rows(dir / backups[0], table), 1) << table;
        }
        // The notice pairs the catalog path with its backup path; taking it empties the queue.
        const auto notices = take_catalog_set_aside_notices(catalog);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].catalog, catalog);
        EXPECT_EQ(notices[0].backup, dir / backups[0]);
        EXPECT_TRUE(take_catalog_set_aside_notices(catalog).empty());  // told once
    }
}

// A newer version's catalog that this version would have to rebuild (it renamed a key column, or has a table this
// version takes for an early shape's) is refused, naming the file, and left exactly as it was.
TEST(CatalogMigration, ANewerVersionsCatalogThatWouldNeedARebuildIsRefusedUnchanged) {
    // Each case applies one change to a version-73 catalog that would force a rebuild.
    struct Case {
        const char* name;
        const char* change;
    };
    for (const Case& c : {Case{"project_path renamed", "ALTER TABLE projects RENAME COLUMN project_path TO root_path"},
                          Case{"a slots table", "CREATE TABLE slots(id INTEGER PRIMARY KEY, label TEXT)"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path catalog = dir / "catalog.sqlite3";
        build_version_55_catalog(catalog, dir / "Project", {{"A/x.mov", 1}}, 73);
        {
            auto conn = open_raw(catalog);
            exec(conn, c.change);
            exec(conn, "PRAGMA journal_mode = WAL");  // as the version that wrote it keeps it
        }
        // The whole file is read beforehand so refusal can be checked byte for byte.
        const std::string before = read_file(catalog);

        auto refused = ensure(catalog);
        ASSERT_FALSE(refused.has_value());
        const std::string shown = refused.error().display();
        // The error names the catalog's path and the version found in it.
        EXPECT_NE(shown.find(catalog.string()), std::string::npos) << shown;
        EXPECT_NE(shown.find("written by a newer Quivane (catalog version 73)"), std::string::npos) << shown;

        // Nothing was written: same bytes, version and rows, no rebuild backup and no notice.
        EXPECT_EQ(read_file(catalog), before);
        EXPECT_EQ(user_version(catalog), 73);
        EXPECT_EQ(count_rows(catalog, "files"), 1);
        EXPECT_TRUE(files_starting_with(dir.path(), "catalog.sqlite3.rebuild-backup-").empty());
        EXPECT_TRUE(take_catalog_set_aside_notices(catalog).empty());
    }
}

TEST(CatalogMigration, LaterVersionsGetOnlyTheMissingColumns) {
    // missing lists table.column names left out of the built catalog; expected_version is where
    // the step should leave it.
    struct Case {
        const char* name;
        std::int64_t version;
        std::set<std::string> missing;
        std::int64_t expected_version;
    };
    const Case cases[] = {
        {"73 and complete", 73, {}, 73},
        {"73 without warnings_json", 73, {"ingest_runs.warnings_json"}, kCatalogSchemaVersion},
        {"64 that already has source_volume_json",
         64,
         {"cards.camera_attribution_cache_key", "files.clip_meta_json", "ingest_runs.warnings_json", "ingest_runs.kind",
          "ingest_runs.files_verified", "ingest_runs.sidecar_codec", "ingest_runs.files_planned"},
         kCatalogSchemaVersion},
        {"71 without the run's planned files", 71, {"ingest_runs.files_planned"}, kCatalogSchemaVersion},
        {"61 without attribution columns",
         61,
         {"cards.camera_serial", "cards.camera_model", "cards.camera_lens"},
         kCatalogSchemaVersion},
        {"69 without the run's sidecar codec", 69, {"ingest_runs.sidecar_codec"}, kCatalogSchemaVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path catalog = dir / "catalog.sqlite3";
        build_catalog(catalog, c.version, c.missing, /*with_destination_tables=*/true);

        // Each case only adds columns, so no phase-a backup should appear.
        ASSERT_TRUE(ensure(catalog).has_value());

        EXPECT_EQ(user_version(catalog), c.expected_version);
        for (const char* table : {"ingest_runs", "cards", "files"}) {
            EXPECT_EQ(columns_of(catalog, table), current_columns_of(table)) << table;
        }
        EXPECT_TRUE(files_starting_with(dir.path(), "catalog.sqlite3.phase-a-backup-").empty());
    }
}

// A catalog of the current version made before runs kept their card's listing gets the table at its first use,
// empty (its runs listed nothing), its version and its rows as they were.
TEST(CatalogMigration, ACurrentCatalogWithoutTheCardListingsGetsThemAtFirstUse) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    // A current catalog whose run_card_files table is then dropped.
    build_catalog(catalog, kCatalogSchemaVersion, {}, /*with_destination_tables=*/true);
    {
        auto conn = open_raw(catalog);
        exec(conn, "DROP TABLE run_card_files");
    }
    // The step recreates the table with current columns and no rows, and keeps the version as it
    // was.
    ASSERT_TRUE(ensure(catalog).has_value());
    EXPECT_EQ(user_version(catalog), kCatalogSchemaVersion);
    EXPECT_EQ(columns_of(catalog, "run_card_files"), current_columns_of("run_card_files"));
    EXPECT_EQ(count_rows(catalog, "run_card_files"), 0);
}

// A version-0 stamp on the pre-destination shape: the step must still bring every current table to
// its current columns.
TEST(CatalogMigration, VersionZeroCatalogWithOlderTablesIsCompletedAtFirstUse) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    build_version_55_catalog(catalog, dir / "Project", {{"A/x.mov", 1}}, /*version=*/0);

    auto conn = open_ready_catalog_connection(catalog);
    ASSERT_TRUE(conn.has_value()) << conn.error().display();

    EXPECT_EQ(user_version(catalog), kCatalogSchemaVersion);
    for (const auto& table : current_catalog_tables()) {
        EXPECT_EQ(columns_of(catalog, table.name), current_columns_of(table.name)) << table.name;
    }
    // The first operation can use the newer columns at once.
    exec(conn->connection(), "UPDATE ingest_runs SET kind = NULL, warnings_json = '[]', cam_display = 'Cam A'");
    EXPECT_EQ(count_rows(catalog, "files"), 1);  // existing rows stay
}

// Two threads race the locked schema step on a version-55 catalog; only one may migrate.
TEST(CatalogMigration, TwoThreadsOnAnOldCatalogMigrateOnce) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    const fs::path root = dir / "Project";
    write_file(root / "A" / "present.mov", "12345");
    build_version_55_catalog(catalog, root, {{"A/present.mov", 5}});

    std::latch start(2);
    std::optional<fs::path> backups[2];
    bool ok[2] = {false, false};
    auto work = [&](int i) {
        auto conn = open_catalog_connection(catalog);
        // Each thread opens and configures its own connection before the latch, so the race is
        // only over the guarded step.
        if (!conn || !configure_catalog_connection(conn->connection(), catalog)) return;
        start.arrive_and_wait();
        // Holding the guard around the step makes the second thread wait; when it gets in, the
        // version is already current.
        auto guard = acquire_catalog_write_guard(catalog);
        if (!guard) return;
        auto done = ensure_catalog_schema_after_config_locked(conn->connection(), catalog);
        if (!done) return;
        // The step's success value is an optional path; the checks below expect only the migrating
        // thread to get one.
        backups[i] = *done;
        ok[i] = true;
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();

    ASSERT_TRUE(ok[0] && ok[1]);
    EXPECT_NE(backups[0].has_value(), backups[1].has_value()) << "exactly one thread migrates";
    EXPECT_EQ(user_version(catalog), kCatalogSchemaVersion);
    // One destination, one state and one backup show the second thread added nothing.
    EXPECT_EQ(count_rows(catalog, "destinations"), 1);
    EXPECT_EQ(count_rows(catalog, "destination_file_states"), 1);
    EXPECT_EQ(files_starting_with(dir.path(), "catalog.sqlite3.phase-a-backup-").size(), 1u);
}

TEST(CatalogMigration, FailedDestinationMigrationLeavesNothingAndIsRepeatedNextTime) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    const fs::path root = dir / "Project";
    write_file(root / "A" / "present.mov", "12345");
    build_version_55_catalog(catalog, root, {{"A/present.mov", 5}});
    {
        // A state table whose status accepts nothing makes the state upsert fail inside the migration.
        auto conn = open_raw(catalog);
        // Entry 7 is used as destination_file_states' declaration, created ahead of the migration
        // so the migration finds it already there.
        std::string sql = create_table_sql(current_catalog_tables()[7], {});
        // 20 is the length of "status TEXT NOT NULL", so exactly that text is replaced with one
        // whose CHECK fails for any other status.
        sql.replace(sql.find("status TEXT NOT NULL"), 20, "status TEXT NOT NULL CHECK(status = 'never')");
        exec(conn, sql);
    }

    auto failed = ensure(catalog);
    ASSERT_FALSE(failed.has_value());
    // The error carries the failing statement and, for each foreign key, whether its parent row
    // existed; all three parents are present, so the failure lies elsewhere.
    const auto* detailed = failed.error().as<error::CatalogDetailed>();
    ASSERT_NE(detailed, nullptr) << failed.error().display();
    EXPECT_EQ(detailed->operation, "catalog.write");
    EXPECT_EQ(detailed->connection, "unknown");
    EXPECT_EQ(detailed->transaction, "none");
    EXPECT_EQ(detailed->statement, "INSERT INTO destination_file_states(...) ON CONFLICT");
    EXPECT_EQ(detailed->context,
              "FOREIGN KEY(project_id) REFERENCES projects(id) (parent present at failure); "
              "FOREIGN KEY(project_id, destination_id) REFERENCES destinations(project_id, id) (parent present at "
              "failure); FOREIGN KEY(file_id) REFERENCES files(id) (parent present at failure)");
    // Rolled back to 55, yet the phase-a backup remains: the rollback does not undo the copy made
    // aside.
    EXPECT_EQ(user_version(catalog), 55);
    // The whole upgrade is one transaction: not even the tables it made remain.
    EXPECT_TRUE(columns_of(catalog, "destinations").empty());
    EXPECT_EQ(count_rows(catalog, "destination_file_states"), 0);
    EXPECT_EQ(files_starting_with(dir.path(), "catalog.sqlite3.phase-a-backup-").size(), 1u);

    // Mended, the next use runs the migration again from its start.
    {
        auto conn = open_raw(catalog);
        // Dropping the broken table lets the migration create its own; the rerun then yields the
        // one verified state.
        exec(conn, "DROP TABLE destination_file_states");
    }
    ASSERT_TRUE(ensure(catalog).has_value());
    EXPECT_EQ(user_version(catalog), kCatalogSchemaVersion);
    EXPECT_EQ(count_rows(catalog, "destination_file_states"), 1);
}

// A version-70 catalog gets run_file_states built from the files and states already there, one
// record per file each run saw.
TEST(CatalogMigration, Version70GetsEachRunsRecordAsItsReportShowedIt) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    build_catalog(catalog, 70, {}, /*with_destination_tables=*/true);
    {
        auto conn = open_raw(catalog);
        exec(conn,
             "INSERT INTO projects(id, name, project_path, created_at, settings_json) "
             "VALUES('/Volumes/A', 'P', '/Volumes/A', 1, '{}')");
        exec(conn, "INSERT INTO cams(id, project_id, name, created_at) VALUES('a', '/Volumes/A', 'Cam A', 1)");
        exec(conn,
             "INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, volume_name, "
             "first_seen, last_seen) VALUES('c1', '/Volumes/A', 'a', 'Card 1', 'fingerprint', '', 1, 1)");
        exec(conn,
             "INSERT INTO destinations(id, project_id, type, tier, priority, display_name, root_path, enabled, "
             "created_at, settings_json) VALUES('t0', '/Volumes/A', 'local_folder', 0, 0, 'Tier 0', "
             "'/Volumes/A', 1, 1, '{}')");
        // Offload, verification of it, later offload; the verification names its destination in its snapshot.
        const char* runs[][2] = {{"run-1", "NULL"}, {"run-v", "'verify'"}, {"run-2", "NULL"}};
        for (const auto& [id, kind] : runs) {
            exec(conn,
                 std::string("INSERT INTO ingest_runs(id, project_id, cam_id, card_id, started_at, status, "
                             "files_copied, files_skipped, files_failed, files_filtered, warnings, "
                             "bytes_copied, log_path, kind, destination_volumes_json) VALUES(?1, "
                             "'/Volumes/A', 'a', 'c1', 5, 'completed', 0, 0, 0, 0, 0, 0, '', ") +
                     kind + R"(, '[{"role":"primary","rootPath":"/Volumes/A","volumeName":"A"}]'))",
                 {id});
        }
        // A and C belong to run-1, B to run-2.
        const char* files[][2] = {{"A.MOV", "run-1"}, {"C.MOV", "run-1"}, {"B.MOV", "run-2"}};
        for (const auto& [path, run] : files) {
            exec(conn,
                 "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, "
                 "mtime_unix, xxh64, dest_rel_path, copied_at, run_id) VALUES('/Volumes/A', 'a', 'c1', ?1, ?1, "
                 "'video', 3, 1, '00000000000000aa', ?1, 2, ?2)",
                 {path, run});
        }
        // A's copy was found damaged (it keeps its old verification time); C has no state at all.
        exec(conn,
             "INSERT INTO destination_file_states(project_id, destination_id, file_id, dest_rel_path, status, "
             "size, xxh64, verified_at, attempts) SELECT '/Volumes/A', 't0', id, src_rel_path, "
             "CASE src_rel_path WHEN 'A.MOV' THEN 'failed' ELSE 'verified' END, 3, xxh64, 9, 1 FROM files "
             "WHERE src_rel_path <> 'C.MOV'");
    }

    ASSERT_TRUE(ensure(catalog).has_value());
    EXPECT_EQ(user_version(catalog), kCatalogSchemaVersion);
    EXPECT_EQ(columns_of(catalog, "run_file_states"), current_columns_of("run_file_states"));

    // Formats each record as path, action, destination, status and verified time, with '-' and -1
    // standing for NULL.
    const auto record = [&](const std::string& run) {
        auto conn = open_raw(catalog);
        auto stmt = conn.prepare(
            "SELECT f.src_rel_path, r.action, COALESCE(r.destination_id, '-'), "
            "COALESCE(r.status, '-'), COALESCE(r.verified_at, -1) FROM run_file_states r "
            "JOIN files f ON f.id = r.file_id WHERE r.run_id = ?1 ORDER BY f.src_rel_path");
        std::vector<std::string> rows;
        if (!stmt || !stmt->bind({run})) return rows;
        while (stmt->step().value_or(false)) {
            rows.push_back(stmt->column_text(0) + " " + stmt->column_text(1) + " " + stmt->column_text(2) + " " +
                           stmt->column_text(3) + " " + std::to_string(stmt->column_int64(4)));
        }
        return rows;
    };
    // A's state is failed, so its record has no verification time although the state keeps 9; C
    // has no state, so destination and status are empty.
    EXPECT_EQ(record("run-1"), (std::vector<std::string>{"A.MOV copied t0 failed -1", "C.MOV copied - - -1"}));
    // The verification run lists only A, the one file from before it that has a state at t0.
    EXPECT_EQ(record("run-v"), (std::vector<std::string>{"A.MOV verified t0 failed -1"}));
    // run-2 copied B, verified at 9, and skipped A and C, which were already there.
    EXPECT_EQ(record("run-2"), (std::vector<std::string>{"A.MOV skipped t0 failed -1", "B.MOV copied t0 verified 9",
                                                         "C.MOV skipped - - -1"}));

    // Made once: a later use leaves the record as it is.
    const std::int64_t rows = count_rows(catalog, "run_file_states");
    {
        auto conn = open_raw(catalog);
        exec(conn, "DELETE FROM run_file_states WHERE run_id = 'run-2'");
    }
    ASSERT_TRUE(ensure(catalog).has_value());
    EXPECT_EQ(count_rows(catalog, "run_file_states"), rows - 3);
}

// Two processes opening one older catalog at the same instant: the second waits for the first one's upgrade and
// then finds nothing left to do; neither is refused with "database is locked".
TEST(CatalogMigration, TwoProcessesOpeningAnOlderCatalogAtOnceBothAnswerAndOneUpgrades) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    // 200,000 files make building run_file_states take long enough for the two opens to overlap.
    constexpr int kFiles = 200'000;
    build_catalog(catalog, 70, {}, /*with_destination_tables=*/true);
    {
        auto conn = open_raw(catalog);
        // Seeded in WAL mode inside one transaction.
        exec(conn, "PRAGMA journal_mode = WAL");
        exec(conn, "BEGIN");
        exec(conn,
             "INSERT INTO projects(id, name, project_path, created_at, settings_json) "
             "VALUES('/v/A', 'P', '/v/A', 1, '{}')");
        exec(conn, "INSERT INTO cams(id, project_id, name, created_at) VALUES('a', '/v/A', 'Cam A', 1)");
        exec(conn,
             "INSERT INTO cards(id, project_id, cam_id, card_subfolder, identity_method, volume_name, "
             "first_seen, last_seen) VALUES('c1', '/v/A', 'a', 'Card 1', 'fingerprint', '', 1, 1)");
        exec(conn,
             "INSERT INTO destinations(id, project_id, type, tier, priority, display_name, root_path, enabled, "
             "created_at, settings_json) VALUES('t0', '/v/A', 'local_folder', 0, 0, 'Tier 0', '/v/A', 1, 1, '{}')");
        exec(conn,
             "INSERT INTO ingest_runs(id, project_id, cam_id, card_id, started_at, status, files_copied, "
             "files_skipped, files_failed, files_filtered, warnings, bytes_copied, log_path) "
             "VALUES('run-1', '/v/A', 'a', 'c1', 5, 'completed', 0, 0, 0, 0, 0, 0, '')");
        // The recursive CTE counts 1 to kFiles, giving each row its own path, such as C/1.MOV.
        exec(conn,
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
             "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, mtime_unix, "
             "xxh64, dest_rel_path, copied_at, run_id) SELECT '/v/A', 'a', 'c1', 'C/' || i || '.MOV', i || '.MOV', "
             "'video', 3, 1, '00000000000000aa', 'C/' || i || '.MOV', 2, 'run-1' FROM n",
             {std::int64_t{kFiles}});
        // Every file gets a verified state at t0, so each should get one record.
        exec(conn,
             "INSERT INTO destination_file_states(project_id, destination_id, file_id, dest_rel_path, status, size, "
             "xxh64, verified_at, attempts) SELECT '/v/A', 't0', id, dest_rel_path, 'verified', 3, xxh64, 9, 1 "
             "FROM files");
        exec(conn, "COMMIT");
    }

    std::vector<int> exits = open_in_processes_at_once(catalog, 2);
    std::sort(exits.begin(), exits.end());
    EXPECT_EQ(exits, (std::vector<int>{10, 11})) << "10: answered and upgraded; 11: answered, nothing to do";
    EXPECT_EQ(user_version(catalog), kCatalogSchemaVersion);
    // One record per file of run-1: the upgrade ran once and completely.
    EXPECT_EQ(count_rows(catalog, "run_file_states"), kFiles);
}

// Four processes opening one catalog too old to migrate at the same instant: one copies it aside and rebuilds it,
// the others wait for it and open the result; the old catalog is copied aside once.
TEST(CatalogMigration, ProcessesOpeningACatalogThatNeedsARebuildAtOnceAllOpenItAndOneRebuilds) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    // Version 20 forces a rebuild, which removes the one files row.
    build_version_55_catalog(catalog, dir / "Project", {{"A/x.mov", 1}}, 20);
    const std::vector<int> exits = open_in_processes_at_once(catalog, 4);
    // Exactly one child rebuilt; the other three waited and found the current catalog.
    EXPECT_EQ(exits, (std::vector<int>{10, 11, 11, 11})) << "10: answered and rebuilt; 11: answered, nothing to do";
    EXPECT_EQ(user_version(catalog), kCatalogSchemaVersion);
    EXPECT_EQ(count_rows(catalog, "files"), 0);
    const auto backups = files_starting_with(dir.path(), "catalog.sqlite3.rebuild-backup-");
    ASSERT_EQ(backups.size(), 1u);
    // The single backup still holds the files row the rebuild dropped.
    EXPECT_EQ(count_rows(dir / backups[0], "files"), 1);
}

// A current catalog still in the rollback journal, opened by eight processes at the same instant: each of them may
// be the one to switch it to the write-ahead log, and none is refused with "database is locked" on the way.
TEST(CatalogMigration, ProcessesSwitchingOneCatalogToTheWriteAheadLogAtOnceAllOpenIt) {
    // Repeated 20 times, since the race between the eight switches may not show in one round.
    for (int round = 0; round < 20; ++round) {
        TempDir dir;
        const fs::path catalog = dir / "catalog.sqlite3";
        // Made in a process of its own, so this one holds no connection to it.
        ASSERT_NE(open_in_processes_at_once(catalog, 1), std::vector<int>{1});
        {
            auto conn = open_raw(catalog);
            // Set back to the rollback journal, so the next opens must switch it again.
            exec(conn, "PRAGMA journal_mode = DELETE");
        }
        const std::vector<int> exits = open_in_processes_at_once(catalog, 8);
        // Every child answers 11: switching the journal mode neither changes rows nor sets the
        // catalog aside.
        ASSERT_EQ(exits, std::vector<int>(8, 11)) << "round " << round << "; 1: refused";
        auto conn = open_raw(catalog);
        auto mode = conn.query_text("PRAGMA journal_mode");
        ASSERT_TRUE(mode.has_value());
        // The switch persists in the file: a fresh connection reads back wal.
        EXPECT_EQ(*mode, "wal");
    }
}
