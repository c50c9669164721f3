// The catalog's migrations: the column additions of versions 61 and up, the run records, the rebuild of a catalog
// too old to migrate, and the copy of a catalog set aside before either. Each step runs in its own transaction. The
// schema check that decides which of them run is migrations_schema.cpp.
#include "core/catalog/migrations.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/run_records.hpp"
#include "core/catalog/schema.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"
#include "core/catalog/migrations_internal.hpp"

namespace quivane {

namespace fs = std::filesystem;
using namespace migrations_detail;

namespace {

constexpr std::size_t kCopyBlock = std::size_t{1} << 16;

struct ColumnAddition {
    std::string_view column;
    const char* alter_sql;
};

struct ColumnMigration {
    std::int64_t version;
    std::string_view table;
    std::span<const ColumnAddition> columns;
    const char* set_version_sql;
};

constexpr ColumnAddition kDisplaySnapshotColumns[] = {
    {"cam_display", "ALTER TABLE ingest_runs ADD COLUMN cam_display TEXT;"},
    {"card_display", "ALTER TABLE ingest_runs ADD COLUMN card_display TEXT;"},
};
constexpr ColumnAddition kCameraAttributionColumns[] = {
    {"camera_serial", "ALTER TABLE cards ADD COLUMN camera_serial TEXT NULL;"},
    {"camera_model", "ALTER TABLE cards ADD COLUMN camera_model TEXT NULL;"},
    {"camera_lens", "ALTER TABLE cards ADD COLUMN camera_lens TEXT NULL;"},
};
constexpr ColumnAddition kIntegrityIssuesColumns[] = {
    {"integrity_issues_json", "ALTER TABLE ingest_runs ADD COLUMN integrity_issues_json TEXT NOT NULL DEFAULT '[]';"},
};
constexpr ColumnAddition kDestinationVolumesColumns[] = {
    {"destination_volumes_json", "ALTER TABLE ingest_runs ADD COLUMN destination_volumes_json TEXT NULL;"},
};
constexpr ColumnAddition kSourceVolumeColumns[] = {
    {"source_volume_json", "ALTER TABLE ingest_runs ADD COLUMN source_volume_json TEXT NULL;"},
};
constexpr ColumnAddition kCameraAttributionScopeColumns[] = {
    {"camera_attribution_cache_key", "ALTER TABLE cards ADD COLUMN camera_attribution_cache_key TEXT NULL;"},
};
constexpr ColumnAddition kClipMetadataColumns[] = {
    {"clip_meta_json", "ALTER TABLE files ADD COLUMN clip_meta_json TEXT NULL;"},
};
constexpr ColumnAddition kWarningDetailsColumns[] = {
    {"warnings_json", "ALTER TABLE ingest_runs ADD COLUMN warnings_json TEXT NULL;"},
};
constexpr ColumnAddition kVerifyRunsColumns[] = {
    {"kind", "ALTER TABLE ingest_runs ADD COLUMN kind TEXT NULL;"},
    {"files_verified", "ALTER TABLE ingest_runs ADD COLUMN files_verified INTEGER NULL;"},
};
constexpr ColumnAddition kRunSidecarCodecColumns[] = {
    {"sidecar_codec", "ALTER TABLE ingest_runs ADD COLUMN sidecar_codec TEXT NULL;"},
};

constexpr ColumnAddition kPlannedFilesColumns[] = {
    {"files_planned", "ALTER TABLE ingest_runs ADD COLUMN files_planned INTEGER NULL;"},
};
constexpr ColumnAddition kFileSecondsColumns[] = {
    {"mtime_seconds", "ALTER TABLE files ADD COLUMN mtime_seconds INTEGER NULL;"},
};

// In the order they run. PRAGMA user_version takes no bound value, so each migration carries its own fixed text.
constexpr ColumnMigration kColumnMigrations[] = {
    {61, "ingest_runs", kDisplaySnapshotColumns, "PRAGMA user_version = 61;"},
    {62, "cards", kCameraAttributionColumns, "PRAGMA user_version = 62;"},
    {63, "ingest_runs", kIntegrityIssuesColumns, "PRAGMA user_version = 63;"},
    {64, "ingest_runs", kDestinationVolumesColumns, "PRAGMA user_version = 64;"},
    {65, "ingest_runs", kSourceVolumeColumns, "PRAGMA user_version = 65;"},
    {66, "cards", kCameraAttributionScopeColumns, "PRAGMA user_version = 66;"},
    {67, "files", kClipMetadataColumns, "PRAGMA user_version = 67;"},
    {68, "ingest_runs", kWarningDetailsColumns, "PRAGMA user_version = 68;"},
    {69, "ingest_runs", kVerifyRunsColumns, "PRAGMA user_version = 69;"},
    {70, "ingest_runs", kRunSidecarCodecColumns, "PRAGMA user_version = 70;"},
};
static_assert(std::size(kColumnMigrations) == 10 && kColumnMigrations[9].version == 70);
// The run records migration (71) follows the column migrations; the planned files of a run (72) come after it and
// end the chain.
constexpr ColumnMigration kPlannedFilesMigration{72, "ingest_runs", kPlannedFilesColumns, "PRAGMA user_version = 72;"};
// A file's own modification time in whole seconds belongs to version 72 too: a catalog of that version without the
// column gets it, and keeps its version.
constexpr ColumnMigration kFileSecondsMigration{72, "files", kFileSecondsColumns, "PRAGMA user_version = 72;"};
static_assert(kCatalogSchemaVersion == 72);

// A migration step's own transaction: a savepoint of the upgrade's transaction when it runs inside one, so the
// upgrade commits or undoes all its steps at once; a transaction of its own when it is run alone.
sqlite::SqlResult<sqlite::Transaction> begin_step(sqlite::Connection& connection) {
    return connection.autocommit() ? sqlite::Transaction::begin(connection)
                                   : sqlite::Transaction::savepoint(connection);
}

const ColumnMigration& migration_for(std::int64_t version) { return kColumnMigrations[version - 61]; }

Result<bool> column_migration_due(sqlite::Connection& connection, const fs::path& path, const ColumnMigration& m) {
    auto version = catalog_user_version(connection, path);
    if (!version) return std::unexpected(version.error());
    if (*version < m.version) return true;
    for (const auto& col : m.columns) {
        auto exists = catalog_column_exists(connection, path, m.table, col.column);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) return true;
    }
    return false;
}

Status apply_column_migration(sqlite::Connection& connection, const fs::path& path, const ColumnMigration& m) {
    auto tx = begin_step(connection);
    if (!tx) return std::unexpected(catalog_error(path, tx.error()));
    for (const auto& col : m.columns) {
        auto exists = catalog_column_exists(connection, path, m.table, col.column);
        if (!exists) return std::unexpected(exists.error());
        if (*exists) continue;
        if (auto r = connection.execute_batch(col.alter_sql); !r)
            return std::unexpected(catalog_error(path, r.error()));
    }
    if (auto r = connection.execute_batch(m.set_version_sql); !r) {
        return std::unexpected(catalog_error(path, r.error()));
    }
    if (auto r = tx->commit(); !r) return std::unexpected(catalog_error(path, r.error()));
    return {};
}

}  // namespace

Status migrations_detail::run_due_column_migrations(sqlite::Connection& connection, const fs::path& path) {
    for (const auto& m : kColumnMigrations) {
        auto due = column_migration_due(connection, path, m);
        if (!due) return std::unexpected(due.error());
        if (!*due) continue;
        if (auto r = apply_column_migration(connection, path, m); !r) return r;
    }
    auto due = catalog_needs_run_records_migration(connection, path);
    if (!due) return std::unexpected(due.error());
    if (*due) {
        if (auto r = apply_run_records_catalog_migration(connection, path); !r) return r;
    }
    for (const ColumnMigration* last : {&kPlannedFilesMigration, &kFileSecondsMigration}) {
        auto due = column_migration_due(connection, path, *last);
        if (!due) return std::unexpected(due.error());
        if (!*due) continue;
        if (auto r = apply_column_migration(connection, path, *last); !r) return r;
    }
    return {};
}

Result<bool> migrations_detail::any_column_migration_due(sqlite::Connection& connection, const fs::path& path) {
    for (const auto& m : kColumnMigrations) {
        auto due = column_migration_due(connection, path, m);
        if (!due || *due) return due;
    }
    auto due = catalog_needs_run_records_migration(connection, path);
    if (!due || *due) return due;
    auto planned = column_migration_due(connection, path, kPlannedFilesMigration);
    if (!planned || *planned) return planned;
    return column_migration_due(connection, path, kFileSecondsMigration);
}

Status migrations_detail::execute_catalog_batch(sqlite::Connection& connection, const fs::path& path, const char* sql) {
    if (auto r = connection.execute_batch(sql); !r) return std::unexpected(catalog_error(path, r.error()));
    return {};
}

// The refusal of a catalog that a newer version wrote in a shape this version would have to rebuild.
QuivaneError migrations_detail::newer_catalog_error(const fs::path& path, std::int64_t version) {
    return catalog_error(path,
                         SqliteError{SQLITE_ERROR, "this catalog was written by a newer Quivane (catalog version " +
                                                       std::to_string(version) +
                                                       ") and is left unchanged: open it with that version, or "
                                                       "move it away to start a new catalog"});
}

namespace {

// UTC "YYYYMMDDTHHMMSSZ"; times before the epoch count as the epoch.
std::string backup_stamp(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return std::string(buf, n);
}

// Copies `source` to `target` through a temporary file renamed into place, so a reader never sees a partial
// backup. Any failure is an Io error naming `target`; a folder that cannot be synced afterwards is not one.
Status copy_file_replacing(const fs::path& source, const fs::path& target) {
    const auto fail = [&](int code) { return std::unexpected(QuivaneError::io_errno(target, code)); };
    platform::FileIo& io = platform::file_io();
    auto in = io.open(source, O_RDONLY);
    if (!in) return fail(in.error());
    const platform::UniqueFd input(*in);
    fs::path temp = target;
    temp += ".tmp";
    // A temporary left by an interrupted backup would block the exclusive create.
    if (auto removed = io.unlink(temp); !removed && removed.error() != ENOENT) return fail(removed.error());
    auto writer = platform::AtomicFileWriter::create(target, temp);
    if (!writer) return fail(writer.error().error.os_code);
    auto buffer = std::make_unique_for_overwrite<std::byte[]>(kCopyBlock);
    for (;;) {
        auto got = io.read(input.get(), buffer.get(), kCopyBlock);
        if (!got) return fail(got.error());
        if (*got == 0) break;
        if (auto put = writer->write(std::span(buffer.get(), *got)); !put) {
            return std::unexpected(QuivaneError::io(target, put.error().error));
        }
    }
    auto committed = writer->commit(platform::Placement::Replace);
    if (!committed && committed.error().stage != platform::AtomicWriteError::Stage::SyncFolder) {
        return fail(committed.error().error.os_code);
    }
    return {};
}

}  // namespace

// ---- column migrations ----

#define QUIVANE_COLUMN_MIGRATION(due_name, apply_name, version)       \
    Result<bool> due_name(sqlite::Connection& c, const fs::path& p) { \
        return column_migration_due(c, p, migration_for(version));    \
    }                                                                 \
    Status apply_name(sqlite::Connection& c, const fs::path& p) {     \
        return apply_column_migration(c, p, migration_for(version));  \
    }

QUIVANE_COLUMN_MIGRATION(catalog_needs_display_snapshot_migration, apply_display_snapshot_catalog_migration, 61)
QUIVANE_COLUMN_MIGRATION(catalog_needs_camera_attribution_migration, apply_camera_attribution_catalog_migration, 62)
QUIVANE_COLUMN_MIGRATION(catalog_needs_integrity_issues_migration, apply_integrity_issues_catalog_migration, 63)
QUIVANE_COLUMN_MIGRATION(catalog_needs_destination_volumes_migration, apply_destination_volumes_catalog_migration, 64)
QUIVANE_COLUMN_MIGRATION(catalog_needs_source_volume_migration, apply_source_volume_catalog_migration, 65)
QUIVANE_COLUMN_MIGRATION(catalog_needs_camera_attribution_scope_migration,
                         apply_camera_attribution_scope_catalog_migration, 66)
QUIVANE_COLUMN_MIGRATION(catalog_needs_clip_metadata_migration, apply_clip_metadata_catalog_migration, 67)
QUIVANE_COLUMN_MIGRATION(catalog_needs_warning_details_migration, apply_warning_details_catalog_migration, 68)
QUIVANE_COLUMN_MIGRATION(catalog_needs_verify_runs_migration, apply_verify_runs_catalog_migration, 69)
QUIVANE_COLUMN_MIGRATION(catalog_needs_run_sidecar_codec_migration, apply_run_sidecar_codec_catalog_migration, 70)

#undef QUIVANE_COLUMN_MIGRATION

// ---- run records ----

Result<bool> catalog_needs_run_records_migration(sqlite::Connection& connection, const fs::path& path) {
    auto version = catalog_user_version(connection, path);
    if (!version) return std::unexpected(version.error());
    if (*version < 71) return true;
    auto exists = catalog_table_exists(connection, path, "run_file_states");
    if (!exists) return std::unexpected(exists.error());
    return !*exists;
}

Status apply_run_records_catalog_migration(sqlite::Connection& connection, const fs::path& path) {
    auto tx = begin_step(connection);
    if (!tx) return std::unexpected(catalog_error(path, tx.error()));
    auto exists = catalog_table_exists(connection, path, "run_file_states");
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) {
        if (auto r = create_destination_catalog_tables(connection, path); !r) return r;
        if (auto r = execute_catalog_batch(connection, path, kRunFileStatesTableSql); !r) return r;
        // The fill looks up each file's states; a catalog made before the indexes would read the whole state table
        // once per file.
        if (auto r = create_catalog_indexes(connection, path); !r) return r;
        if (auto r = backfill_run_file_states_locked(connection, path); !r) return r;
    }
    if (auto r = execute_catalog_batch(connection, path, "PRAGMA user_version = 71;"); !r) return r;
    if (auto r = tx->commit(); !r) return std::unexpected(catalog_error(path, r.error()));
    return {};
}

// ---- rebuild, backup, destination migration ----

Result<bool> catalog_needs_rebuild(sqlite::Connection& connection, const fs::path& path, std::int64_t user_version) {
    auto slots = catalog_table_exists(connection, path, "slots");
    if (!slots) return std::unexpected(slots.error());
    if (*slots) return true;

    // An early shape of one of these tables lacks the column that later code cannot do without.
    constexpr std::pair<std::string_view, std::string_view> kShapeMarks[] = {
        {"projects", "project_path"}, {"cards", "card_subfolder"}, {"files", "media_type"}};
    for (const auto& [table, column] : kShapeMarks) {
        auto exists = catalog_table_exists(connection, path, table);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) continue;
        auto has_column = catalog_column_exists(connection, path, table, column);
        if (!has_column) return std::unexpected(has_column.error());
        if (!*has_column) return true;
    }
    return user_version >= 1 && user_version <= 49;
}

namespace {

// Checkpoints the write-ahead log into the main file and copies the main file beside it as
// "<catalog file name>.<label>-<UTC stamp>".
Result<fs::path> copy_catalog_aside(sqlite::Connection& connection, const fs::path& path, std::string_view label) {
    if (auto r = execute_catalog_batch(connection, path, "PRAGMA wal_checkpoint(FULL);"); !r) {
        return std::unexpected(r.error());
    }
    std::string name = path.filename().native();
    if (name.empty() || !is_valid_utf8(name)) name = "catalog.sqlite3";
    name += "." + std::string(label) + "-" + backup_stamp(now_unix_seconds());
    const fs::path backup = path.parent_path() / name;
    if (auto r = copy_file_replacing(path, backup); !r) return std::unexpected(r.error());
    return backup;
}

}  // namespace

SetAsideNotices& migrations_detail::set_aside_notices() {
    static auto* notices = new SetAsideNotices;  // never destroyed: sessions may still end while the process exits
    return *notices;
}

Result<fs::path> backup_catalog_before_migration(sqlite::Connection& connection, const fs::path& path) {
    return copy_catalog_aside(connection, path, "phase-a-backup");
}

Result<fs::path> backup_catalog_before_rebuild(sqlite::Connection& connection, const fs::path& path) {
    return copy_catalog_aside(connection, path, "rebuild-backup");
}

std::vector<CatalogSetAside> take_catalog_set_aside_notices(const fs::path& path) {
    SetAsideNotices& notices = set_aside_notices();
    std::lock_guard lock(notices.mutex);
    auto found = notices.by_catalog.find(path.native());
    if (found == notices.by_catalog.end()) return {};
    std::vector<CatalogSetAside> taken = std::move(found->second);
    notices.by_catalog.erase(found);
    return taken;
}

// One transaction from its first statement to user_version 60, kept as one function (longer than the rest) so that
// its extent, and the read it ends before committing, are seen together.
Status apply_destination_tables_catalog_migration(sqlite::Connection& connection, const fs::path& path) {
    if (auto r = create_destination_catalog_tables(connection, path); !r) return r;
    const std::int64_t now = now_unix_seconds();
    auto tx = begin_step(connection);
    if (!tx) return std::unexpected(catalog_error(path, tx.error()));

    struct Project {
        std::string id;
        std::string project_path;
        std::int64_t created_at;
    };
    std::vector<Project> projects;
    {
        auto stmt = connection.prepare("SELECT id, project_path, created_at FROM projects ORDER BY id");
        if (!stmt) return std::unexpected(catalog_error(path, stmt.error()));
        while (true) {
            auto row = stmt->step();
            if (!row) return std::unexpected(catalog_error(path, row.error()));
            if (!*row) break;
            projects.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_int64(2)});
        }
    }
    const CatalogWriteContext destination_context{std::nullopt, std::nullopt, "catalog.write",
                                                  "INSERT INTO destinations(...) ON CONFLICT"};
    for (const auto& project : projects) {
        DestinationRecord primary{
            .last_seen_at = now,
            .id = primary_destination_id_for_project(project.id),
            .project_id = project.id,
            .display_name = std::string(kPrimaryDestinationPlaceholderName),
            .root = fs::path(project.project_path),
            .created_at = project.created_at,
            .tier = 0,
            .priority = 0,
            .is_volume = false,
        };
        if (auto r = insert_or_update_destination_locked_with_context(connection, path, primary, destination_context);
            !r) {
            return r;
        }
    }

    const CatalogWriteContext state_context{std::nullopt, std::nullopt, "catalog.write",
                                            "INSERT INTO destination_file_states(...) ON CONFLICT"};
    auto files = connection.prepare(
        "SELECT f.id, f.project_id, f.dest_rel_path, f.size, f.xxh64, p.project_path\n"
        "FROM files f\n"
        "JOIN projects p ON p.id = f.project_id\n"
        "ORDER BY f.id");
    if (!files) return std::unexpected(catalog_error(path, files.error()));
    while (true) {
        auto row = files->step();
        if (!row) return std::unexpected(catalog_error(path, row.error()));
        if (!*row) break;
        const std::int64_t size = files->column_int64(3);
        if (size < 0) continue;
        const std::string project_id = files->column_text(1);
        const std::string dest_rel_path = files->column_text(2);
        // A row whose path is absolute or climbs out of the project never counts as a copy in the project.
        auto copy = checked_join(fs::path(files->column_text(5)), fs::path(dest_rel_path));
        if (!copy) continue;
        auto st = platform::file_io().stat(*copy);
        if (!st) {
            // Nothing there: the file is gone, or a folder on its way has become a file. Either way there is no
            // copy to record, and refusing would fail this migration, and so every use of the catalog, for good.
            if (st.error() == ENOENT || st.error() == ENOTDIR) continue;
            return std::unexpected(QuivaneError::io_errno(*copy, st.error()));
        }
        if (!S_ISREG(st->st_mode) || st->st_size != size) continue;
        DestinationFileStateRecord state{
            .verified_at = now,
            .next_retry_at = std::nullopt,
            .project_id = project_id,
            .destination_id = primary_destination_id_for_project(project_id),
            .dest_path = fs::path(dest_rel_path),
            .xxh64 = files->column_text(4),
            .file_id = files->column_int64(0),
            .size = static_cast<std::uint64_t>(size),
            .attempts = 0,
            .last_error = std::nullopt,
            .status = DestinationFileStatus::Verified,
        };
        if (auto r = upsert_destination_file_state_locked_with_context(connection, path, state, state_context); !r) {
            return r;
        }
    }
    files = sqlite::Statement();  // end the read before committing

    if (auto r = execute_catalog_batch(connection, path, "PRAGMA user_version = 60;"); !r) return r;
    if (auto r = tx->commit(); !r) return std::unexpected(catalog_error(path, r.error()));
    return {};
}

}  // namespace quivane
