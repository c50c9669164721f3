// The catalog's format: its eleven tables, the batches that create them and the schema version.
//
// The tables are created by two batches of CREATE TABLE IF NOT EXISTS statements: the base batch (projects, cams,
// cards, ingest_runs, files, settings) and the destination batch run after it (destinations,
// destination_file_states, volume_role_overrides, and run_card_files: the card's files as each run saw them at its
// start, by name, size and date, so the files a run never copied can be named; no key ties it to the runs, as the
// history clear deletes runs without reading it; a catalog made before it counts as incomplete and gets it at its first
// read-write use, its older runs having no rows there). The eleventh, run_file_states (each run's own record of its
// files, core/catalog/run_records.hpp), is made by the migration to version 71, which fills it for an older catalog.
// Beyond the indexes of its keys the catalog has two more, so that what serves one run or one card costs that run or
// card, not the whole catalog: files by run, and destination states by file. They change no table, column or version,
// and a reader that knows nothing of them reads the catalog as before. The catalog has no triggers and no views.
// Bringing an existing file to this shape is core/catalog/migrations.hpp.
//
// The helpers below report every SQL failure as QuivaneError::Catalog naming the catalog path as passed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/base/errors.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/catalog/write_errors.hpp"

namespace quivane {

// PRAGMA user_version of the current shape.
inline constexpr std::int64_t kCatalogSchemaVersion = 72;

// The eleven tables, in creation order: base batch, then the destination batch, then the run records.
inline constexpr std::array<std::string_view, 11> kCatalogTables = {
    "projects",
    "cams",
    "cards",
    "ingest_runs",
    "files",
    "settings",
    "destinations",
    "destination_file_states",
    "volume_role_overrides",
    "run_card_files",
    "run_file_states",
};

// The statement batches, fixed texts without values.
extern const char* const kCatalogBaseTablesSql;
extern const char* const kCatalogDestinationTablesSql;
// CREATE INDEX IF NOT EXISTS of the indexes beyond the keys'; run after both table batches.
extern const char* const kCatalogIndexesSql;
// Their names, for the check that they all exist.
inline constexpr std::array<std::string_view, 3> kCatalogIndexes = {
    "idx_files_run_id",
    "idx_destination_file_states_project_file",
    "idx_run_file_states_file",
};
// Drops every table but settings (history clear marks survive a rebuild), with foreign keys off meanwhile.
extern const char* const kCatalogDropTablesSql;

// "PRAGMA user_version" (a signed value: SQLite stores 32 bits).
Result<std::int64_t> catalog_user_version(sqlite::Connection& connection, const std::filesystem::path& path);
// Sets user_version to kCatalogSchemaVersion.
Status set_catalog_user_version(sqlite::Connection& connection, const std::filesystem::path& path);

// Whether a table of this name exists (sqlite_master probe with the name bound).
Result<bool> catalog_table_exists(sqlite::Connection& connection, const std::filesystem::path& path,
                                  std::string_view table);
// Whether `table` has a column named exactly `column` (byte for byte); false when the table does not exist.
// `table` must be one of kCatalogTables: it is the only name placed into SQL text (PRAGMA table_info takes no
// bound parameter), so any other name is refused with a catalog error instead of reaching SQL.
Result<bool> catalog_column_exists(sqlite::Connection& connection, const std::filesystem::path& path,
                                   std::string_view table, std::string_view column);

Status create_base_catalog_tables(sqlite::Connection& connection, const std::filesystem::path& path);
Status create_destination_catalog_tables(sqlite::Connection& connection, const std::filesystem::path& path);
Status create_catalog_indexes(sqlite::Connection& connection, const std::filesystem::path& path);
// Whether every index of kCatalogIndexes exists (a read of sqlite_master only).
Result<bool> catalog_indexes_exist(sqlite::Connection& connection, const std::filesystem::path& path);

}  // namespace quivane
