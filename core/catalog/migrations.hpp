// Bringing any catalog file to the current shape (core/catalog/schema.hpp) before it is used.
//
// What a catalog gets, by the user_version it has:
//   pre-release shape (a "slots" table, or projects/cards/files lacking project_path/card_subfolder/media_type),
//   or version 1 to 49            -> copied aside ("<name>.rebuild-backup-<UTC stamp>"), then rebuilt: every table
//                                    but settings dropped and created afresh; the copy is announced through
//                                    take_catalog_set_aside_notices;
//   above 72 in a shape that would need a rebuild (a newer version renamed a key column)
//                                 -> refused, the file left as it is: Catalog error "this catalog was written by a
//                                    newer Quivane ...";
//   0 (new or unversioned file)   -> missing tables created, then the due migrations, version 72;
//   50 to 59, or negative         -> missing base tables, backup copy, destination (phase-A) migration to 60,
//                                    column migrations to 70, run records to 71, planned files to 72,
//                                    destination tables;
//   60 to 71                      -> missing base tables, the due migrations, destination tables;
//   72 or more and complete       -> nothing (fast path: reads only, no guard);
//   72 or more, something missing -> as 60 to 71; a migration leaves the catalog at 72.
// Every path ends by creating the indexes of schema.hpp that are missing (CREATE INDEX IF NOT EXISTS), so a catalog
// made before them gets them at its first read-write use; a catalog lacking only them counts as incomplete. The
// indexes change neither tables nor version. Read-only connections never run this step.
// Column migration N (61..70) is due while user_version is below N or one of its columns is missing; it adds the
// missing columns and sets user_version to N in one transaction. After them the run records migration (71) is due
// while user_version is below 71 or run_file_states is missing; it makes the table, fills it for the runs already
// recorded (core/catalog/run_records.hpp) and sets user_version to 71, in one transaction. Last, the planned files
// migration (72) is due while user_version is below 72 or ingest_runs.files_planned is missing; it adds that column
// (how many files a run set out to copy, written as it opens) and sets user_version to 72. Schema work runs under the
// catalog write guard (callers of this process) and inside one transaction that takes the catalog's write lock
// before it reads what is due ("BEGIN IMMEDIATE", waiting up to two minutes for it): another process that found the
// same upgrade due waits for the first one's commit, then looks again and finds nothing left to do. The steps above
// are savepoints of that transaction, so a failed upgrade leaves the catalog as it was. A copy aside is made before
// the lock is taken again (it needs the write-ahead log checkpointed, which no open transaction allows), by one
// process at a time: it holds the file lock "<catalog>-upgrade.lock" from before the copy until its upgrade
// commits, and every other process that found the same old shape waits for it and then finds the catalog current.
//
// Failures: SQL errors are QuivaneError::Catalog with the catalog path; a failed backup copy is Io naming the
// backup path; file metadata errors of the destination migration are Io naming the file; its failed upserts are
// the detailed catalog write error (connection "unknown", transaction "none").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

// Configures the connection (configure_catalog_connection) and brings the schema up to date. Called at the start
// of every use of a pooled connection; the caller must not hold the write guard.
Status ensure_catalog_schema(sqlite::Connection& connection, const std::filesystem::path& path);

// What one call of the schema work did: whether it changed the catalog, and the copy it set aside first.
struct CatalogUpgrade {
    bool upgraded = false;
    std::optional<std::filesystem::path> set_aside;
};

// The schema work itself, for a caller that holds the write guard.
Result<CatalogUpgrade> upgrade_catalog_schema_locked(sqlite::Connection& connection, const std::filesystem::path& path);

// The same, returning only the backup made before the destination migration or the rebuild, if this call made one
// and upgraded.
Result<std::optional<std::filesystem::path>> ensure_catalog_schema_after_config_locked(
    sqlite::Connection& connection, const std::filesystem::path& path);

// Creates the catalog's folder when missing, then open_catalog_connection and ensure_catalog_schema: the catalog
// file and its tables are made when they do not exist yet. Io naming the folder when it cannot be made.
Result<PooledCatalogConnection> open_ready_catalog_connection(const std::filesystem::path& path);

// open_ready_catalog_connection, then one write that changes nothing (the version written back as it is), the
// connection let go at once: whether a run could use the catalog at `path` (a newer version's catalog, one whose
// schema cannot be brought up to date, or one on a drive with no room for a write is an error), asked before the run
// makes anything on its drives.
Status check_catalog_ready(const std::filesystem::path& path);

// Whether the catalog has a pre-release shape or a version from 1 to 49.
Result<bool> catalog_needs_rebuild(sqlite::Connection& connection, const std::filesystem::path& path,
                                   std::int64_t user_version);

// Checkpoints the write-ahead log into the main file and copies the main file beside it as
// "<catalog file name>.phase-a-backup-<UTC YYYYMMDDTHHMMSSZ>", replacing a file of that name.
Result<std::filesystem::path> backup_catalog_before_migration(sqlite::Connection& connection,
                                                              const std::filesystem::path& path);
// The same as "<catalog file name>.rebuild-backup-<UTC YYYYMMDDTHHMMSSZ>", before an old shape is rebuilt.
Result<std::filesystem::path> backup_catalog_before_rebuild(sqlite::Connection& connection,
                                                            const std::filesystem::path& path);

// A catalog whose old shape was copied aside before it was rebuilt empty.
struct CatalogSetAside {
    std::filesystem::path catalog;  // as the caller spelled it
    std::filesystem::path backup;   // the copy of the old catalog
};
// The catalogs at `path` (spelled as their users spell it) set aside since the last call, oldest first; each is
// handed out once. Thread-safe.
std::vector<CatalogSetAside> take_catalog_set_aside_notices(const std::filesystem::path& path);

// Creates the destination tables, then in one transaction gives every project its primary destination, records a
// verified primary state for every catalogued file still present on its destination with the catalogued size,
// and sets user_version to 60. Nothing of it remains when it fails.
Status apply_destination_tables_catalog_migration(sqlite::Connection& connection, const std::filesystem::path& path);

// The ten column migrations, each a due test and the migration itself.
Result<bool> catalog_needs_display_snapshot_migration(sqlite::Connection& c, const std::filesystem::path& p);
Status apply_display_snapshot_catalog_migration(sqlite::Connection& c, const std::filesystem::path& p);
Result<bool> catalog_needs_camera_attribution_migration(sqlite::Connection& c, const std::filesystem::path& p);
Status apply_camera_attribution_catalog_migration(sqlite::Connection& c, const std::filesystem::path& p);
Result<bool> catalog_needs_integrity_issues_migration(sqlite::Connection& c, const std::filesystem::path& p);
Status apply_integrity_issues_catalog_migration(sqlite::Connection& c, const std::filesystem::path& p);
Result<bool> catalog_needs_destination_volumes_migration(sqlite::Connection& c, const std::filesystem::path& p);
Status apply_destination_volumes_catalog_migration(sqlite::Connection& c, const std::filesystem::path& p);
Result<bool> catalog_needs_source_volume_migration(sqlite::Connection& c, const std::filesystem::path& p);
Status apply_source_volume_catalog_migration(sqlite::Connection& c, const std::filesystem::path& p);
Result<bool> catalog_needs_camera_attribution_scope_migration(sqlite::Connection& c, const std::filesystem::path& p);
Status apply_camera_attribution_scope_catalog_migration(sqlite::Connection& c, const std::filesystem::path& p);
Result<bool> catalog_needs_clip_metadata_migration(sqlite::Connection& c, const std::filesystem::path& p);
Status apply_clip_metadata_catalog_migration(sqlite::Connection& c, const std::filesystem::path& p);
Result<bool> catalog_needs_warning_details_migration(sqlite::Connection& c, const std::filesystem::path& p);
Status apply_warning_details_catalog_migration(sqlite::Connection& c, const std::filesystem::path& p);
Result<bool> catalog_needs_verify_runs_migration(sqlite::Connection& c, const std::filesystem::path& p);
Status apply_verify_runs_catalog_migration(sqlite::Connection& c, const std::filesystem::path& p);
Result<bool> catalog_needs_run_sidecar_codec_migration(sqlite::Connection& c, const std::filesystem::path& p);
Status apply_run_sidecar_codec_catalog_migration(sqlite::Connection& c, const std::filesystem::path& p);

// Version 71: each run's own record of its files. The destination tables are made first when missing, as the
// record of an older catalog's runs is read from them. A table that exists already is kept as it is (only the
// version is set); one made here is filled for every run the catalog holds.
Result<bool> catalog_needs_run_records_migration(sqlite::Connection& c, const std::filesystem::path& p);
Status apply_run_records_catalog_migration(sqlite::Connection& c, const std::filesystem::path& p);

}  // namespace quivane
