#include "core/catalog/schema.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "core/base/file_issues.hpp"
#include "core/base/text.hpp"

namespace quivane {

const char* const kCatalogBaseTablesSql = R"sql(
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  project_path TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  settings_json TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cams (
  id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(project_id, id),
  UNIQUE(project_id, name),
  FOREIGN KEY(project_id) REFERENCES projects(id)
);
CREATE TABLE IF NOT EXISTS cards (
  id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  cam_id TEXT NOT NULL,
  card_subfolder TEXT NOT NULL,
  identity_method TEXT NOT NULL,
  marker_uuid TEXT NULL,
  volume_uuid TEXT NULL,
  volume_serial TEXT NULL,
  fingerprint TEXT NULL,
  volume_name TEXT NOT NULL,
  filesystem TEXT NULL,
  camera_attribution_cache_key TEXT NULL,
  camera_serial TEXT NULL,
  camera_model TEXT NULL,
  camera_lens TEXT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY(project_id, id),
  UNIQUE(project_id, cam_id, card_subfolder),
  FOREIGN KEY(project_id) REFERENCES projects(id),
  FOREIGN KEY(project_id, cam_id) REFERENCES cams(project_id, id)
);
CREATE TABLE IF NOT EXISTS ingest_runs (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  cam_id TEXT NOT NULL,
  card_id TEXT NOT NULL,
  cam_display TEXT NULL,
  card_display TEXT NULL,
  started_at INTEGER NOT NULL,
  finished_at INTEGER NULL,
  status TEXT NOT NULL,
  files_copied INTEGER NOT NULL,
  files_skipped INTEGER NOT NULL,
  files_failed INTEGER NOT NULL,
  files_filtered INTEGER NOT NULL,
  warnings INTEGER NOT NULL,
  bytes_copied INTEGER NOT NULL,
  integrity_issues_json TEXT NOT NULL DEFAULT '[]',
  warnings_json TEXT NULL,
  destination_volumes_json TEXT NULL,
  source_volume_json TEXT NULL,
  log_path TEXT NOT NULL,
  kind TEXT NULL,
  files_verified INTEGER NULL,
  sidecar_codec TEXT NULL,
  files_planned INTEGER NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id),
  FOREIGN KEY(project_id, cam_id) REFERENCES cams(project_id, id),
  FOREIGN KEY(project_id, card_id) REFERENCES cards(project_id, id)
);
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id TEXT NOT NULL,
  cam_id TEXT NOT NULL,
  card_id TEXT NOT NULL,
  src_rel_path TEXT NOT NULL,
  file_name TEXT NOT NULL,
  media_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_unix INTEGER NOT NULL,
  xxh64 TEXT NOT NULL,
  dest_rel_path TEXT NOT NULL,
  copied_at INTEGER NOT NULL,
  run_id TEXT NOT NULL,
  clip_meta_json TEXT NULL,
  mtime_seconds INTEGER NULL,
  UNIQUE(project_id, card_id, src_rel_path, size, mtime_unix),
  FOREIGN KEY(project_id) REFERENCES projects(id),
  FOREIGN KEY(project_id, cam_id) REFERENCES cams(project_id, id),
  FOREIGN KEY(project_id, card_id) REFERENCES cards(project_id, id),
  FOREIGN KEY(run_id) REFERENCES ingest_runs(id)
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
)sql";

// destinations has UNIQUE(project_id, id) beside its one-column key because SQLite needs a unique
// index on the parent columns of the composite foreign key from destination_file_states. A file
// has at most one state per destination in a project. volume_role_overrides is keyed by volume
// UUID alone, with no project. run_card_files is WITHOUT ROWID, keyed by (run_id, src_rel_path):
// one row per path per run.
const char* const kCatalogDestinationTablesSql = R"sql(
CREATE TABLE IF NOT EXISTS destinations (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  type TEXT NOT NULL,
  tier INTEGER NOT NULL,
  priority INTEGER NOT NULL,
  display_name TEXT NOT NULL,
  root_path TEXT NULL,
  stable_volume_uuid TEXT NULL,
  provider TEXT NULL,
  provider_account_label TEXT NULL,
  enabled INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NULL,
  settings_json TEXT NOT NULL,
  UNIQUE(project_id, id),
  FOREIGN KEY(project_id) REFERENCES projects(id)
);
CREATE TABLE IF NOT EXISTS destination_file_states (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  project_id TEXT NOT NULL,
  destination_id TEXT NOT NULL,
  file_id INTEGER NOT NULL,
  dest_rel_path TEXT NOT NULL,
  status TEXT NOT NULL,
  size INTEGER NOT NULL,
  xxh64 TEXT NOT NULL,
  verified_at INTEGER NULL,
  attempts INTEGER NOT NULL,
  next_retry_at INTEGER NULL,
  last_error TEXT NULL,
  UNIQUE(project_id, destination_id, file_id),
  FOREIGN KEY(project_id) REFERENCES projects(id),
  FOREIGN KEY(project_id, destination_id) REFERENCES destinations(project_id, id),
  FOREIGN KEY(file_id) REFERENCES files(id)
);
CREATE TABLE IF NOT EXISTS volume_role_overrides (
  volume_uuid TEXT PRIMARY KEY,
  role TEXT NOT NULL,
  display_name TEXT NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS run_card_files (
  run_id TEXT NOT NULL,
  src_rel_path TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_unix INTEGER NOT NULL,
  PRIMARY KEY(run_id, src_rel_path)
) WITHOUT ROWID;
)sql";

// The history clear looks for a run's files by run_id. The report, verification and backup status reach a card's
// states through its files: states by (project, file). A verification's finding reaches every run's record of the
// copy it read: run records by (file, destination).
const char* const kCatalogIndexesSql = R"sql(
CREATE INDEX IF NOT EXISTS idx_files_run_id ON files(run_id);
CREATE INDEX IF NOT EXISTS idx_destination_file_states_project_file ON destination_file_states(project_id, file_id);
CREATE INDEX IF NOT EXISTS idx_run_file_states_file ON run_file_states(file_id, destination_id);
)sql";

const char* const kCatalogDropTablesSql =
    "PRAGMA foreign_keys = OFF;"
    "DROP TABLE IF EXISTS run_file_states;"
    "DROP TABLE IF EXISTS run_card_files;"
    "DROP TABLE IF EXISTS destination_file_states;"
    "DROP TABLE IF EXISTS destinations;"
    "DROP TABLE IF EXISTS volume_role_overrides;"
    "DROP TABLE IF EXISTS files;"
    "DROP TABLE IF EXISTS ingest_runs;"
    "DROP TABLE IF EXISTS cards;"
    "DROP TABLE IF EXISTS cams;"
    "DROP TABLE IF EXISTS slots;"
    "DROP TABLE IF EXISTS projects;"
    "PRAGMA foreign_keys = ON;";

Result<std::int64_t> catalog_user_version(sqlite::Connection& connection, const std::filesystem::path& path) {
    // A catalog whose user_version was never set reads 0.
    auto version = connection.query_int64("PRAGMA user_version");
    if (!version) return std::unexpected(catalog_error(path, version.error()));
    return *version;
}

Status set_catalog_user_version(sqlite::Connection& connection, const std::filesystem::path& path) {
    static_assert(kCatalogSchemaVersion == 72, "the statement below names the version");
    if (auto r = connection.execute_batch("PRAGMA user_version = 72;"); !r) {
        return std::unexpected(catalog_error(path, r.error()));
    }
    return {};
}

Result<bool> catalog_table_exists(sqlite::Connection& connection, const std::filesystem::path& path,
                                  std::string_view table) {
    // Only rows of type 'table' count, so an index or view with this name gives false. The name is
    // bound, never spliced into the SQL.
    auto found =
        connection.query_exists("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 LIMIT 1", {table});
    if (!found) return std::unexpected(catalog_error(path, found.error()));
    return *found;
}

Result<bool> catalog_column_exists(sqlite::Connection& connection, const std::filesystem::path& path,
                                   std::string_view table, std::string_view column) {
    // The allow-list check runs before any SQL. An unknown name returns SQLITE_MISUSE as a catalog
    // error, and its message text goes through lossy_utf8.
    if (std::find(kCatalogTables.begin(), kCatalogTables.end(), table) == kCatalogTables.end()) {
        return std::unexpected(
            catalog_error(path, SqliteError{SQLITE_MISUSE, "not a catalog table: " + lossy_utf8(table)}));
    }
    auto stmt = connection.prepare("PRAGMA table_info(" + std::string(table) + ")");
    if (!stmt) return std::unexpected(catalog_error(path, stmt.error()));
    // table_info yields one row per column, with the name in result column 1, and no rows for a
    // missing table. So the loop returns true at the first match, false once the rows run out (at
    // once for a missing table), and an error if any step fails.
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(catalog_error(path, row.error()));
        if (!*row) return false;
        if (stmt->column_text(1) == column) return true;
    }
}

Status create_base_catalog_tables(sqlite::Connection& connection, const std::filesystem::path& path) {
    // IF NOT EXISTS leaves a table that is already present untouched, old columns included, so
    // added columns come only from migrations.
    if (auto r = connection.execute_batch(kCatalogBaseTablesSql); !r) {
        return std::unexpected(catalog_error(path, r.error()));
    }
    return {};
}

Status create_destination_catalog_tables(sqlite::Connection& connection, const std::filesystem::path& path) {
    if (auto r = connection.execute_batch(kCatalogDestinationTablesSql); !r) {
        return std::unexpected(catalog_error(path, r.error()));
    }
    return {};
}

Status create_catalog_indexes(sqlite::Connection& connection, const std::filesystem::path& path) {
    // The last statement indexes run_file_states, which must already exist; neither table batch
    // creates it.
    if (auto r = connection.execute_batch(kCatalogIndexesSql); !r) {
        return std::unexpected(catalog_error(path, r.error()));
    }
    return {};
}

Result<bool> catalog_indexes_exist(sqlite::Connection& connection, const std::filesystem::path& path) {
    // The assertion ties the three bound names to kCatalogIndexes. Index names are unique in
    // sqlite_master, so the count reaches 3 only when all three exist. With two present it is 2
    // and the answer is false.
    static_assert(kCatalogIndexes.size() == 3, "the statement below names every index");
    auto found =
        connection.query_int64("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN (?1, ?2, ?3)",
                               {kCatalogIndexes[0], kCatalogIndexes[1], kCatalogIndexes[2]});
    if (!found) return std::unexpected(catalog_error(path, found.error()));
    return *found == static_cast<std::int64_t>(kCatalogIndexes.size());
}

}  // namespace quivane
