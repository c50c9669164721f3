// The catalog's schema check: under the upgrade lock, a catalog brought to the current version (its due migrations
// run, or it is rebuilt after being set aside), a newer one refused, and the pooled connection handed out only once
// the schema is current. Calls the migrations (migrations.cpp) and the connection pool.
#include "core/catalog/migrations.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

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
#include "core/platform/run_locks.hpp"
#include "core/catalog/migrations_internal.hpp"

namespace quivane {

namespace fs = std::filesystem;
using namespace migrations_detail;

namespace {

// How long an upgrade waits for the catalog's write lock: another process may be upgrading the same catalog, and
// the run records of a large one take a while to fill.
constexpr int kUpgradeLockWaitMs = 120'000;

// The catalog's write lock for an upgrade: held from before anything is read that decides what is due until the
// upgrade commits, so a second process that found the same upgrade due waits here and then finds nothing left.
Result<sqlite::Transaction> take_upgrade_lock(sqlite::Connection& connection, const fs::path& path) {
    if (auto r = connection.set_busy_timeout(kUpgradeLockWaitMs); !r) {
        return std::unexpected(catalog_error(path, r.error()));
    }
    auto lock = sqlite::Transaction::begin_immediate(connection);
    auto restored = connection.set_busy_timeout(kCatalogBusyTimeoutMs);
    if (!lock) return std::unexpected(catalog_error(path, lock.error()));
    if (!restored) return std::unexpected(catalog_error(path, restored.error()));
    return std::move(*lock);
}

// Whether the catalog already has the current shape: the current version, every table, no migration due, every
// index. Reads only.
Result<bool> catalog_schema_is_current(sqlite::Connection& connection, const fs::path& path) {
    auto version = catalog_user_version(connection, path);
    if (!version) return std::unexpected(version.error());
    if (*version < kCatalogSchemaVersion) return false;
    auto rebuild = catalog_needs_rebuild(connection, path, *version);
    if (!rebuild) return std::unexpected(rebuild.error());
    if (*rebuild) return false;
    for (const auto& table : kCatalogTables) {
        auto exists = catalog_table_exists(connection, path, table);
        if (!exists || !*exists) return exists;
    }
    auto due = any_column_migration_due(connection, path);
    if (!due) return std::unexpected(due.error());
    if (*due) return false;
    // A catalog made before the indexes existed gets them at its first upgrade.
    return catalog_indexes_exist(connection, path);
}

// How often a process that waits for another's copy aside looks again.
constexpr std::chrono::milliseconds kSetAsidePoll{10};

// The lock of a copy aside, held by one process of those that open an old catalog at once: the copy is made outside
// the catalog's own write lock, so without it several would copy the catalog under one name at the same time. The
// others wait, then find the catalog upgraded. Errors are Io naming the lock's file; waiting longer than an upgrade
// may is a busy catalog.
Result<std::unique_ptr<platform::RunLockHold>> hold_set_aside_lock(const fs::path& path) {
    fs::path lock = path;
    lock += "-upgrade.lock";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUpgradeLockWaitMs);
    for (;;) {
        auto hold = platform::Facility<platform::RunLocks>::get().try_hold(lock);
        if (!hold) return std::unexpected(QuivaneError::io_errno(lock, hold.error()));
        if (*hold) return std::move(*hold);
        if (std::chrono::steady_clock::now() >= give_up) {
            return std::unexpected(catalog_error(
                path, SqliteError{SQLITE_BUSY, "another process kept upgrading the catalog for too long"}));
        }
        std::this_thread::sleep_for(kSetAsidePoll);
    }
}

// The old shapes that are copied aside before they are changed: a rebuild, and the destination migration.
enum class SetAsideKind { None, Rebuild, Migration };

// Whether the file holds no table, index, view or trigger: a catalog made just now, with nothing to migrate.
Result<bool> catalog_file_is_blank(sqlite::Connection& connection, const fs::path& path) {
    auto found = connection.query_exists("SELECT 1 FROM sqlite_master LIMIT 1");
    if (!found) return std::unexpected(catalog_error(path, found.error()));
    return !*found;
}

// A blank file gets the current shape at once, in the order the steps below would make it (the base tables, the
// destination tables, the run records, the indexes), with none of the column checks and version steps of a catalog
// that has tables to bring along.
Status create_current_catalog(sqlite::Connection& connection, const fs::path& path) {
    for (const char* sql :
         {kCatalogBaseTablesSql, kCatalogDestinationTablesSql, kRunFileStatesTableSql, kCatalogIndexesSql}) {
        if (auto r = execute_catalog_batch(connection, path, sql); !r) return r;
    }
    return set_catalog_user_version(connection, path);
}

// The schema work, inside the upgrade lock; `set_aside` is the copy of the catalog made for the old shape found.
Status upgrade_catalog_in_lock(sqlite::Connection& connection, const fs::path& path, std::int64_t version,
                               SetAsideKind kind) {
    if (kind == SetAsideKind::Rebuild) {
        for (const char* sql : {kCatalogDropTablesSql, kCatalogBaseTablesSql, kCatalogDestinationTablesSql,
                                kRunFileStatesTableSql, kCatalogIndexesSql}) {
            if (auto r = execute_catalog_batch(connection, path, sql); !r) return r;
        }
        return set_catalog_user_version(connection, path);
    }

    if (version == 0) {
        auto blank = catalog_file_is_blank(connection, path);
        if (!blank) return std::unexpected(blank.error());
        if (*blank) return create_current_catalog(connection, path);
    }

    if (auto r = create_base_catalog_tables(connection, path); !r) return r;

    if (version == 0) {
        // A version-0 file may already hold tables of an older shape; the column migrations add what they lack
        // (on a new file they only step the version), so the catalog is complete when it is marked current.
        if (auto r = create_destination_catalog_tables(connection, path); !r) return r;
        if (auto r = run_due_column_migrations(connection, path); !r) return r;
        if (auto r = create_catalog_indexes(connection, path); !r) return r;
        return set_catalog_user_version(connection, path);
    }

    if (kind == SetAsideKind::Migration) {
        if (auto r = apply_destination_tables_catalog_migration(connection, path); !r) return r;
    }
    if (auto r = run_due_column_migrations(connection, path); !r) return r;
    if (auto r = create_destination_catalog_tables(connection, path); !r) return r;
    return create_catalog_indexes(connection, path);
}

}  // namespace

Result<CatalogUpgrade> upgrade_catalog_schema_locked(sqlite::Connection& connection, const fs::path& path) {
    // A copy aside cannot be made inside a transaction (the write-ahead log must be checkpointed into the file
    // first), so when the lock shows an old shape that needs one, the lock is let go, the copy made, and the lock
    // taken again to look once more: another process may have upgraded the catalog meanwhile.
    std::optional<fs::path> copy;
    SetAsideKind copied_for = SetAsideKind::None;
    // Held from before the copy aside until the upgrade commits: one process copies and upgrades, the others wait.
    std::unique_ptr<platform::RunLockHold> set_aside_hold;
    for (int look = 0; look < 4; ++look) {
        auto lock = take_upgrade_lock(connection, path);
        if (!lock) return std::unexpected(lock.error());
        auto current = catalog_schema_is_current(connection, path);
        if (!current) return std::unexpected(current.error());
        if (*current) {
            if (auto r = lock->commit(); !r) return std::unexpected(catalog_error(path, r.error()));
            return CatalogUpgrade{};
        }
        auto version = catalog_user_version(connection, path);
        if (!version) return std::unexpected(version.error());
        auto rebuild = catalog_needs_rebuild(connection, path, *version);
        if (!rebuild) return std::unexpected(rebuild.error());
        if (*rebuild && *version > kCatalogSchemaVersion) {
            // A newer version's catalog in a shape this one does not know (a key column renamed): rebuilding would
            // throw away its history and card memory, so it is left exactly as it is.
            return std::unexpected(newer_catalog_error(path, *version));
        }
        const SetAsideKind kind = *rebuild                         ? SetAsideKind::Rebuild
                                  : *version != 0 && *version < 60 ? SetAsideKind::Migration
                                                                   : SetAsideKind::None;
        if (kind != SetAsideKind::None && copied_for != kind) {
            lock->rollback();
            if (!set_aside_hold) {
                // Whoever held it may have upgraded the catalog meanwhile: look again once it is ours.
                auto held = hold_set_aside_lock(path);
                if (!held) return std::unexpected(held.error());
                set_aside_hold = std::move(*held);
                continue;
            }
            // An old shape that cannot be migrated is copied aside before its tables are dropped, and the copy's
            // place is kept for the application to tell the user.
            auto made = kind == SetAsideKind::Rebuild ? backup_catalog_before_rebuild(connection, path)
                                                      : backup_catalog_before_migration(connection, path);
            if (!made) return std::unexpected(made.error());
            copy = std::move(*made);
            copied_for = kind;
            continue;
        }
        if (auto r = upgrade_catalog_in_lock(connection, path, *version, kind); !r) return std::unexpected(r.error());
        if (auto r = lock->commit(); !r) return std::unexpected(catalog_error(path, r.error()));
        CatalogUpgrade upgrade{.upgraded = true, .set_aside = std::nullopt};
        if (kind != SetAsideKind::None) upgrade.set_aside = copy;
        if (kind == SetAsideKind::Rebuild) {
            SetAsideNotices& notices = set_aside_notices();
            std::lock_guard notice_lock(notices.mutex);
            notices.by_catalog[path.native()].push_back(CatalogSetAside{path, *copy});
        }
        return upgrade;
    }
    return std::unexpected(
        catalog_error(path, SqliteError{SQLITE_BUSY, "the catalog's shape kept changing while it was being upgraded"}));
}

Result<std::optional<fs::path>> ensure_catalog_schema_after_config_locked(sqlite::Connection& connection,
                                                                          const fs::path& path) {
    auto upgrade = upgrade_catalog_schema_locked(connection, path);
    if (!upgrade) return std::unexpected(upgrade.error());
    return std::move(upgrade->set_aside);
}

Status ensure_catalog_schema(sqlite::Connection& connection, const fs::path& path) {
    if (auto r = configure_catalog_connection(connection, path); !r) return r;
    // The usual case reads only and takes no lock.
    auto current = catalog_schema_is_current(connection, path);
    if (!current) return std::unexpected(current.error());
    if (*current) return {};

    auto guard = acquire_catalog_write_guard(path);
    if (!guard) return std::unexpected(guard.error());
    auto upgrade = upgrade_catalog_schema_locked(connection, path);
    if (!upgrade) return std::unexpected(upgrade.error());
    return {};
}

Result<PooledCatalogConnection> open_ready_catalog_connection(const fs::path& path) {
    // SQLite creates a missing catalog file but not its folder, and a first-time user has neither: without this a
    // history list before the first ingest fails with "unable to open database file".
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(QuivaneError::io_errno(path.parent_path(), ec.value()));
    }
    auto conn = open_catalog_connection(path);
    if (!conn) return std::unexpected(conn.error());
    if (auto r = ensure_catalog_schema(conn->connection(), path); !r) return std::unexpected(r.error());
    return std::move(*conn);
}

Status check_catalog_ready(const fs::path& path) {
    auto connection = open_ready_catalog_connection(path);
    if (!connection) return std::unexpected(connection.error());
    // A catalog that reads may still not take a write (its drive full): its version is written back as it is, one
    // page the log must take, so a run never copies what it could not then record.
    auto guard = acquire_catalog_write_guard(path);
    if (!guard) return std::unexpected(guard.error());
    sqlite::Connection& db = connection->connection();
    auto version = db.query_int64("PRAGMA user_version");
    if (!version) return std::unexpected(catalog_error(path, version.error()));
    const std::string rewrite = "BEGIN IMMEDIATE; PRAGMA user_version = " + std::to_string(*version) + "; COMMIT;";
    if (auto written = db.execute_batch(rewrite.c_str()); !written) {
        if (!db.autocommit()) (void)db.execute_batch("ROLLBACK");
        return std::unexpected(catalog_error(path, written.error()));
    }
    return {};
}

}  // namespace quivane
