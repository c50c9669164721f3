#include "core/catalog/pool.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/paths.hpp"
#include "core/catalog/schema.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"

namespace quivane {

namespace fs = std::filesystem;

struct CatalogConnectionPoolState {
    // Returned connections; the top is the one returned last, handed out first.
    std::vector<std::pair<std::uint64_t, sqlite::Connection>> idle;
    std::uint64_t open_count = 0;
    std::uint64_t next_number = 1;
    // Which thread took each lent connection, so a thread asking twice is refused instead of left waiting.
    std::vector<std::pair<std::uint64_t, std::thread::id>> lent;
};

class CatalogConnectionPool {
public:
    explicit CatalogConnectionPool(fs::path p) : path(std::move(p)) {}

    const fs::path path;
    std::mutex mutex;
    std::condition_variable available;
    CatalogConnectionPoolState state;
};

namespace {

// Both maps live for the whole process and are never emptied; they are deliberately never destroyed, so a
// connection returned during static destruction still finds its pool's registry.
struct PoolRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<CatalogConnectionPool>> pools;  // key: the path as passed
};

PoolRegistry& pool_registry() {
    static auto* registry = new PoolRegistry;
    return *registry;
}

struct WriteLockRegistry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<std::mutex>> locks;  // key: the canonical path
};

WriteLockRegistry& write_lock_registry() {
    static auto* registry = new WriteLockRegistry;
    return *registry;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

constexpr int kReadWriteOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kReadWriteOpenFlags == 0x8046);

// How often a switch to the write-ahead log that met another process's switch is tried again.
constexpr std::chrono::milliseconds kWalSwitchRetry{5};

Result<sqlite::Connection> open_with_busy_timeout(const fs::path& path, int flags) {
    auto conn = sqlite::Connection::open(path, flags);
    if (!conn) return std::unexpected(catalog_error(path, conn.error()));
    if (auto r = conn->set_busy_timeout(kCatalogBusyTimeoutMs); !r) {
        return std::unexpected(catalog_error(path, r.error()));
    }
    return std::move(*conn);
}

}  // namespace

fs::path catalog_path_for_app_support_dir(const fs::path& dir) { return dir / "catalog.sqlite3"; }

Result<std::string> catalog_project_id_for_master_path(const fs::path& path) {
    auto canonical = canonicalize_with_missing(path);
    if (!canonical) return std::unexpected(canonical.error());
    return path_to_catalog_text_result(*canonical);
}

// ---- pooled connections ----

PooledCatalogConnection::PooledCatalogConnection(std::shared_ptr<CatalogConnectionPool> pool, std::uint64_t number,
                                                 sqlite::Connection connection)
    : pool_(std::move(pool)), number_(number), connection_(std::move(connection)) {}

PooledCatalogConnection::PooledCatalogConnection(PooledCatalogConnection&& other) noexcept
    : pool_(std::move(other.pool_)), number_(other.number_), connection_(std::move(other.connection_)) {}

PooledCatalogConnection& PooledCatalogConnection::operator=(PooledCatalogConnection&& other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
        number_ = other.number_;
        connection_ = std::move(other.connection_);
    }
    return *this;
}

PooledCatalogConnection::~PooledCatalogConnection() { release(); }

const fs::path& PooledCatalogConnection::catalog_path() const {
    static const fs::path none;
    return pool_ ? pool_->path : none;
}

void PooledCatalogConnection::release() {
    if (!pool_) return;
    // A transaction left open would hold the catalog's write lock for every later borrower.
    if (connection_.is_open() && !connection_.autocommit()) (void)connection_.execute_batch("ROLLBACK");
    {
        std::lock_guard lock(pool_->mutex);
        auto& state = pool_->state;
        std::erase_if(state.lent, [&](const auto& entry) { return entry.first == number_; });
        state.idle.emplace_back(number_, std::move(connection_));
    }
    pool_->available.notify_one();
    pool_.reset();
}

namespace {

// The one pool of the catalog at `path`, made on first use.
std::shared_ptr<CatalogConnectionPool> pool_of(const fs::path& path) {
    auto& registry = pool_registry();
    std::lock_guard lock(registry.mutex);
    auto& slot = registry.pools[path.native()];
    if (!slot) slot = std::make_shared<CatalogConnectionPool>(path);
    return slot;
}

}  // namespace

Result<PooledCatalogConnection> open_catalog_connection(const fs::path& path) {
    const std::shared_ptr<CatalogConnectionPool> pool = pool_of(path);

    const auto me = std::this_thread::get_id();
    std::unique_lock lock(pool->mutex);
    auto& state = pool->state;
    if (std::ranges::any_of(state.lent, [&](const auto& entry) { return entry.second == me; })) {
        return std::unexpected(catalog_error(
            path, SqliteError{SQLITE_MISUSE,
                              "this thread already holds a pooled connection of this catalog; pass it down "
                              "instead of taking another"}));
    }
    while (true) {
        if (!state.idle.empty()) {
            auto [number, conn] = std::move(state.idle.back());
            state.idle.pop_back();
            state.lent.emplace_back(number, me);
            lock.unlock();
            return PooledCatalogConnection(std::move(pool), number, std::move(conn));
        }
        if (state.open_count < kCatalogPoolCapacity) {
            ++state.open_count;
            const std::uint64_t number = state.next_number;
            if (state.next_number != UINT64_MAX) ++state.next_number;
            state.lent.emplace_back(number, me);
            lock.unlock();

            auto conn = open_catalog_connection_unpooled(pool->path);
            if (!conn) {
                lock.lock();
                if (state.open_count > 0) --state.open_count;
                std::erase_if(state.lent, [&](const auto& entry) { return entry.first == number; });
                lock.unlock();
                // The freed slot lets one waiter try to open the catalog itself.
                pool->available.notify_one();
                return std::unexpected(conn.error());
            }
            return PooledCatalogConnection(std::move(pool), number, std::move(*conn));
        }
        pool->available.wait(lock);
    }
}

Result<sqlite::Connection> open_catalog_connection_unpooled(const fs::path& path) {
    return open_with_busy_timeout(path, kReadWriteOpenFlags);
}

Result<sqlite::Connection> open_catalog_connection_read_only(const fs::path& path) {
    static_assert(SQLITE_OPEN_READONLY == 1);
    return open_with_busy_timeout(path, SQLITE_OPEN_READONLY);
}

Status configure_catalog_connection(sqlite::Connection& connection, const fs::path& path) {
    if (auto r = connection.set_busy_timeout(kCatalogBusyTimeoutMs); !r) {
        return std::unexpected(catalog_error(path, r.error()));
    }
    if (auto r = connection.execute_batch("PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000;"); !r) {
        return std::unexpected(catalog_error(path, r.error()));
    }
    auto mode = connection.query_text("PRAGMA journal_mode");
    if (!mode) return std::unexpected(catalog_error(path, mode.error()));
    if (equals_ignoring_ascii_case(*mode, "wal")) return {};

    auto guard = acquire_catalog_write_guard(path);
    if (!guard) return std::unexpected(guard.error());
    // The switch writes the file's header from inside the read that found the old mode, and SQLite calls no busy
    // handler for that step (waiting there could deadlock): another process switching the same catalog at that
    // instant makes it fail at once with "database is locked". Once that process is done the catalog is in the
    // write-ahead log and the switch has nothing left to write, so it is tried again for as long as the busy timeout.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCatalogBusyTimeoutMs);
    for (;;) {
        auto switched = connection.execute_batch("PRAGMA journal_mode = WAL;");
        if (switched) return {};
        if ((switched.error().code & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up) {
            return std::unexpected(catalog_error(path, switched.error()));
        }
        std::this_thread::sleep_for(kWalSwitchRetry);
    }
}

// ---- write guard ----

Result<CatalogWriteGuard> acquire_catalog_write_guard(const fs::path& path) {
    auto canonical = canonicalize_with_missing(path);
    if (!canonical) return std::unexpected(canonical.error());
    std::mutex* mutex = nullptr;
    {
        auto& registry = write_lock_registry();
        std::lock_guard lock(registry.mutex);
        auto& slot = registry.locks[canonical->native()];
        if (!slot) slot = std::make_unique<std::mutex>();
        mutex = slot.get();
    }
    return CatalogWriteGuard(std::unique_lock<std::mutex>(*mutex));
}

// ---- shutdown ----

Result<std::uint64_t> checkpoint_catalog_wals_for_shutdown() {
    std::vector<fs::path> paths;
    {
        auto& registry = pool_registry();
        std::lock_guard lock(registry.mutex);
        for (const auto& [key, pool] : registry.pools)
            paths.push_back(pool->path);
    }
    std::uint64_t count = 0;
    for (const auto& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) continue;  // the catalog was deleted
        auto conn = open_catalog_connection_unpooled(path);
        if (!conn) return std::unexpected(conn.error());
        auto guard = acquire_catalog_write_guard(path);
        if (!guard) return std::unexpected(guard.error());
        if (auto r = conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"); !r) {
            return std::unexpected(catalog_error(path, r.error()));
        }
        ++count;
    }
    return count;
}

namespace {

const SqliteError* sqlite_error_of(const QuivaneError& error) {
    if (const auto* e = error.as<error::Catalog>()) return &e->error;
    if (const auto* e = error.as<error::CatalogDetailed>()) return &e->error;
    return nullptr;
}

bool is_damage(const SqliteError& error) {
    const int primary = error.code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT || error.code == sqlite::kNotARegularFile;
}

}  // namespace

bool is_unreadable_catalog_error(const QuivaneError& error) {
    const SqliteError* sql = sqlite_error_of(error);
    return sql != nullptr && is_damage(*sql);
}

bool is_catalog_drive_full_error(const QuivaneError& error) {
    const SqliteError* sql = sqlite_error_of(error);
    if (sql == nullptr) return false;
    // SQLite's own code for a write that found no room, or the SQL layer's words for one it met as an I/O error.
    return (sql->code & 0xff) == SQLITE_FULL || sql->message == sqlite::kDriveFullWords;
}

namespace {

// UTC "YYYYMMDDTHHMMSSZ".
std::string set_aside_stamp(std::int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return std::string(buf, n);
}

constexpr int kMaxSetAsideAttempts = 100;

// Whether the catalog at `path` (which is there) is damaged: SQLite cannot open it or read its schema for damage, or
// its whole check finds pages it cannot read. Any other failure (the file is busy, a right is lacking) is returned.
Result<bool> catalog_damaged(const fs::path& path) {
    auto probe = open_catalog_connection_read_only(path);
    if (!probe) {
        if (is_unreadable_catalog_error(probe.error())) return true;
        return std::unexpected(probe.error());
    }
    auto checked = probe->query_text("PRAGMA quick_check(1)");
    if (!checked) {
        if (is_damage(checked.error())) return true;
        return std::unexpected(catalog_error(path, checked.error()));
    }
    return *checked != "ok";
}

}  // namespace

Result<std::optional<fs::path>> set_aside_unreadable_catalog(const fs::path& path) {
    const std::shared_ptr<CatalogConnectionPool> pool = pool_of(path);
    // Held to the end, so no connection of the pool opens the file while it is looked at and moved.
    std::lock_guard lock(pool->mutex);
    if (!pool->state.lent.empty()) {
        return std::unexpected(catalog_error(path, SqliteError{SQLITE_BUSY, "the catalog is in use"}));
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<fs::path>();
        return std::unexpected(QuivaneError::io_errno(path, errno));
    }
    if (auto damaged = catalog_damaged(path); !damaged) {
        return std::unexpected(damaged.error());
    } else if (!*damaged) {
        return std::optional<fs::path>();
    }
    pool->state.open_count -= std::min<std::uint64_t>(pool->state.open_count, pool->state.idle.size());
    pool->state.idle.clear();

    const std::string base = path.filename().string() + ".unreadable-" + set_aside_stamp(now_unix_seconds());
    fs::path kept;
    int code = EEXIST;
    for (int attempt = 1; attempt <= kMaxSetAsideAttempts && code == EEXIST; ++attempt) {
        const fs::path candidate = path.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
        auto moved = platform::rename_no_replace(path, candidate);
        code = moved ? 0 : moved.error();
        if (code == 0) kept = candidate;
    }
    if (code != 0) return std::unexpected(QuivaneError::io_errno(path, code));
    // What SQLite keeps beside the file belongs to it and goes with it, so the new catalog never reads it.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        fs::path from = path;
        from += suffix;
        fs::path to = kept;
        to += suffix;
        if (auto moved = platform::rename_no_replace(from, to); !moved && moved.error() != ENOENT) {
            return std::unexpected(QuivaneError::io_errno(from, moved.error()));
        }
    }
    return std::optional<fs::path>(kept);
}

}  // namespace quivane
