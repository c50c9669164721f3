// Catalog connections: the catalog's path, the project id of a destination root, the process-wide pool of
// read-write connections per catalog path, read-only connections, the settings every pooled connection gets, the
// write guard that serialises the catalog's write transactions, and the write-ahead-log checkpoint at shutdown.
//
// How a read-write catalog operation runs:
//   1. `open_catalog_connection(path)` (`open_ready_catalog_connection` in migrations.hpp does 1 and 2);
//   2. `ensure_catalog_schema(conn.connection(), path)` (core/catalog/migrations.hpp);
//   3. reads on the connection; each write transaction between `acquire_catalog_write_guard(path)` and the
//      guard's release (guard taken before BEGIN, released after COMMIT or ROLLBACK);
//   4. the `PooledCatalogConnection` is destroyed, which returns the connection to the pool.
// Receipts and report documents instead read through `open_catalog_connection_read_only`, without settings,
// schema check or guard.
//
// Rule: code that holds a pooled connection passes it down (as `PooledCatalogConnection&` or
// `sqlite::Connection&`) to everything it calls; it never takes a second pooled connection of the same catalog.
// With four holders each waiting for a second connection the pool could never serve anyone, so a thread that
// already holds a connection of a pool and asks that pool again gets a catalog error at once instead of waiting.
//
// Lock order: pooled connection first, then the write guard. A thread never takes a guard it already holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/errors.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

inline constexpr int kCatalogBusyTimeoutMs = 5000;
// Connections one pool keeps open at most; further callers wait for one to come back.
inline constexpr std::uint64_t kCatalogPoolCapacity = 4;

// `dir` joined with "catalog.sqlite3".
std::filesystem::path catalog_path_for_app_support_dir(const std::filesystem::path& dir);

// The catalog's project id of a destination root: its canonical form (missing trailing names kept) as catalog
// text. Io error when the path cannot be canonicalised or is not valid UTF-8.
Result<std::string> catalog_project_id_for_master_path(const std::filesystem::path& path);

class CatalogConnectionPool;

// A read-write connection lent by the pool of one catalog path. Move-only; destroying it (or `release()`)
// returns the connection to its pool, open, for the next caller. Use it on one thread at a time.
class PooledCatalogConnection {
public:
    PooledCatalogConnection(PooledCatalogConnection&& other) noexcept;
    PooledCatalogConnection& operator=(PooledCatalogConnection&& other) noexcept;
    PooledCatalogConnection(const PooledCatalogConnection&) = delete;
    PooledCatalogConnection& operator=(const PooledCatalogConnection&) = delete;
    ~PooledCatalogConnection();

    // The connection's number within its pool: 1, 2, ... in opening order, never reused ("pooled-<n>" in errors).
    std::uint64_t number() const { return number_; }
    // The catalog path exactly as it was passed to open_catalog_connection.
    const std::filesystem::path& catalog_path() const;
    sqlite::Connection& connection() { return connection_; }
    sqlite::Connection* operator->() { return &connection_; }

    void release();

private:
    friend Result<PooledCatalogConnection> open_catalog_connection(const std::filesystem::path& path);
    PooledCatalogConnection(std::shared_ptr<CatalogConnectionPool> pool, std::uint64_t number,
                            sqlite::Connection connection);

    std::shared_ptr<CatalogConnectionPool> pool_;
    std::uint64_t number_ = 0;
    sqlite::Connection connection_;
};

// A read-write connection from the pool of `path` (pools are keyed by the path as given, not canonicalised).
// Blocks without time limit while the pool has kCatalogPoolCapacity connections lent. Catalog error when the
// file cannot be opened (the slot is freed and one waiter woken), or when this thread already holds a connection
// of this pool (see the rule above).
Result<PooledCatalogConnection> open_catalog_connection(const std::filesystem::path& path);

// A new read-write connection outside any pool (created if missing; its folder must exist), busy timeout set.
Result<sqlite::Connection> open_catalog_connection_unpooled(const std::filesystem::path& path);
// A new read-only connection outside any pool, busy timeout set; it never changes the file.
Result<sqlite::Connection> open_catalog_connection_read_only(const std::filesystem::path& path);

// Busy timeout, foreign keys on, and WAL journal mode (switched under the write guard when the file is not in
// WAL yet). Called at the start of every use of a pooled connection; the caller must not hold the guard.
Status configure_catalog_connection(sqlite::Connection& connection, const std::filesystem::path& path);

// The held write mutex of one canonical catalog path; unlocks when destroyed. Move-only.
class CatalogWriteGuard {
public:
    explicit CatalogWriteGuard(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
    void release() {
        if (lock_.owns_lock()) lock_.unlock();
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// Blocks until the write mutex of the canonical form of `path` is held (two spellings of one file share it).
// Fails only when the path cannot be canonicalised (Io). Must not be called by a thread that holds it already.
Result<CatalogWriteGuard> acquire_catalog_write_guard(const std::filesystem::path& path);

// Checkpoints and truncates the write-ahead log of every catalog file the process has pooled, skipping files that
// no longer exist; returns how many were checkpointed. The first failure ends the walk and is returned.
Result<std::uint64_t> checkpoint_catalog_wals_for_shutdown();

// Whether the error says the catalog file is damaged, whatever the kind: SQLite finds no database in it (random
// bytes, a header wiped over), finds it malformed (cut short, bad pages), or the file or one SQLite keeps beside it is
// not a regular file (a FIFO, a socket, a device, a folder). Only setting it aside (below) lets a run record again.
bool is_unreadable_catalog_error(const QuivaneError& error);

// Whether the error is the catalog's drive having no room left for what the catalog must write.
bool is_catalog_drive_full_error(const QuivaneError& error);

// Sets aside a damaged catalog file (as is_unreadable_catalog_error tells damage), so the next use begins a new one:
// the file, and any journal, log or index file SQLite keeps beside it, whatever each is (a FIFO, a folder), is
// renamed beside itself to "<name>.unreadable-<UTC YYYYMMDDTHHMMSSZ>" ("-2", "-3", ... added while that name is taken;
// nothing is ever replaced or deleted), its bytes unchanged, and the idle connections of its pool are closed. A
// regular file SQLite opens is checked whole (quick_check), so a file cut short or with bad pages below its schema is
// found too. Returns the name the catalog file has now, or nothing when it is readable or missing (then nothing
// changes). Catalog error while a connection of its pool is lent; Io error when a rename fails (a file already moved
// stays where it went, never back over a new one).
Result<std::optional<std::filesystem::path>> set_aside_unreadable_catalog(const std::filesystem::path& path);

}  // namespace quivane
