#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/base/errors.hpp"
#include "core/base/paths.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/pool.hpp"
#include "tests/core/catalog/catalog_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using namespace quivane::test;

namespace {

// A thread that takes one pooled connection, reports it, and holds it until told to let go (a thread may hold
// only one connection of a pool, so every holder is its own thread).
class Holder {
public:
    explicit Holder(fs::path path) {
        auto taken = taken_.get_future();
        thread_ = std::thread([this, path = std::move(path)] {
            auto conn = open_catalog_connection(path);
            if (!conn) {
                taken_.set_value({0, nullptr});
                return;
            }
            taken_.set_value({conn->number(), conn->connection().handle()});
            let_go_.get_future().wait();
        });
        std::tie(number_, handle_) = taken.get();
    }
    ~Holder() { let_go(); }

    void let_go() {
        if (!thread_.joinable()) return;
        let_go_.set_value();
        thread_.join();
    }
    std::uint64_t number() const { return number_; }
    sqlite3* handle() const { return handle_; }

private:
    std::promise<std::pair<std::uint64_t, sqlite3*>> taken_;
    std::promise<void> let_go_;
    std::thread thread_;
    std::uint64_t number_ = 0;
    sqlite3* handle_ = nullptr;
};

}  // namespace

TEST(CatalogPool, NumbersFromOneAndAFifthCallerReceivesTheReleasedConnection) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    std::vector<std::unique_ptr<Holder>> holders;
    for (int i = 0; i < 4; ++i)
        holders.push_back(std::make_unique<Holder>(catalog));
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(holders[i]->number(), i + 1);

    std::atomic<bool> served = false;
    auto fifth = std::async(std::launch::async, [&] {
        auto conn = open_catalog_connection(catalog);
        served = true;
        EXPECT_TRUE(conn.has_value());
        return conn ? std::pair{conn->number(), conn->connection().handle()} : std::pair{std::uint64_t{0}, nullptr};
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(served.load()) << "a fifth caller must wait while four connections are lent";

    sqlite3* third = holders[2]->handle();
    holders[2]->let_go();
    const auto [number, handle] = fifth.get();
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(handle, third);

    // Another spelling of the path is another pool, numbered from 1 again.
    Holder other(dir / "." / "catalog.sqlite3");
    EXPECT_EQ(other.number(), 1u);
}

TEST(CatalogPool, AThreadHoldingAConnectionIsRefusedASecondOneInsteadOfWaiting) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    auto first = open_catalog_connection(catalog);
    ASSERT_TRUE(first.has_value());
    sqlite3* handle = first->connection().handle();

    auto second = open_catalog_connection(catalog);
    ASSERT_FALSE(second.has_value());
    EXPECT_NE(second.error().as<error::Catalog>(), nullptr);
    EXPECT_NE(second.error().display().find("pass it down"), std::string::npos);

    first->release();
    auto again = open_catalog_connection(catalog);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->number(), 1u);
    EXPECT_EQ(again->connection().handle(), handle);
}

TEST(CatalogPool, AMissingFolderGivesTheCatalogErrorAndFreesTheSlot) {
    TempDir dir;
    const fs::path catalog = dir / "missing" / "catalog.sqlite3";
    // More failures than the pool has slots: a slot kept by a failed open would make the fifth call wait forever.
    for (int i = 0; i < 5; ++i) {
        auto conn = open_catalog_connection(catalog);
        ASSERT_FALSE(conn.has_value());
        const auto* err = conn.error().as<error::Catalog>();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->path, catalog);
        EXPECT_EQ(conn.error().display(),
                  "catalog operation failed at " + catalog.string() + ": unable to open database file");
    }
    fs::create_directory(dir / "missing");
    auto conn = open_catalog_connection(catalog);
    ASSERT_TRUE(conn.has_value()) << conn.error().display();
    EXPECT_EQ(conn->number(), 6u);  // numbers are never reused, not even those of failed opens
}

// A catalog on a full drive, closed as a process leaves it on quitting: its first use needs room for the memory the
// write-ahead log shares between connections, which the drive does not have. The words say the drive is full.
TEST(CatalogPool, ACatalogOnAFullDriveIsSaidToBeFull) {
    TempDir dir;
    TestMount drive(dir / "drive", "size=1m");
    if (!drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << drive.why();
    const fs::path catalog = dir / "drive" / "catalog.sqlite3";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(catalog.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE t(x);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    ASSERT_FALSE(fs::exists(catalog.native() + "-shm"));
    const int filler = ::open((dir / "drive" / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(filler, 0);
    const std::string chunk(4096, 'x');
    while (::write(filler, chunk.data(), chunk.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(filler);

    auto opened = open_ready_catalog_connection(catalog);
    ASSERT_FALSE(opened.has_value());
    const std::string words = opened.error().display();
    EXPECT_NE(words.find("full"), std::string::npos) << words;
    EXPECT_EQ(words.find("disk I/O error"), std::string::npos) << words;
}

TEST(CatalogPool, PathsAndProjectIds) {
    EXPECT_EQ(catalog_path_for_app_support_dir("/x"), fs::path("/x/catalog.sqlite3"));

    TempDir dir;
    fs::create_directory(dir / "vol");
    auto id = catalog_project_id_for_master_path(dir / "vol" / "." / "Project" / "Day 1");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, (fs::canonical(dir / "vol") / "Project" / "Day 1").string());

    // A folder whose name is not UTF-8 has an id of its own that names it again.
    auto latin = catalog_project_id_for_master_path(dir / "vol" / "\xff");
    ASSERT_TRUE(latin.has_value());
    EXPECT_EQ(path_from_catalog_text(*latin), fs::canonical(dir / "vol") / "\xff");
}

TEST(CatalogPool, ShutdownCheckpointTruncatesLogsAndSkipsDeletedCatalogs) {
    TempDir dir;
    const fs::path kept = dir / "kept" / "catalog.sqlite3";
    const fs::path gone = dir / "gone" / "catalog.sqlite3";
    fs::create_directories(kept.parent_path());
    fs::create_directories(gone.parent_path());
    for (const auto& path : {kept, gone}) {
        auto conn = open_ready_catalog_connection(path);
        ASSERT_TRUE(conn.has_value()) << conn.error().display();
        exec(conn->connection(), "INSERT INTO settings(key, value) VALUES('k', 'v')");
    }
    fs::remove_all(gone.parent_path());
    fs::path wal = kept;
    wal += "-wal";
    ASSERT_GT(fs::file_size(wal), 0u);

    // Catalogs pooled by other tests of this process lived in folders already removed, so only `kept` counts.
    auto count = checkpoint_catalog_wals_for_shutdown();
    ASSERT_TRUE(count.has_value()) << count.error().display();
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(fs::file_size(wal), 0u);
    EXPECT_EQ(count_rows(kept, "settings"), 1);
}

TEST(CatalogPool, WriteGuardIsSharedByEverySpellingOfOnePath) {
    TempDir dir;
    const fs::path catalog = dir / "catalog.sqlite3";
    auto guard = acquire_catalog_write_guard(catalog);
    ASSERT_TRUE(guard.has_value());

    std::atomic<bool> entered = false;
    std::thread other([&] {
        auto g = acquire_catalog_write_guard(dir / "." / "catalog.sqlite3");
        entered = g.has_value();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    guard->release();
    other.join();
    EXPECT_TRUE(entered.load());
}

namespace {

// A catalog of a few pages per table, its log folded in and closed as a process leaves it on quitting.
void make_catalog_of_pages(const fs::path& catalog) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(catalog.c_str(), &db), SQLITE_OK);
    std::string sql = "PRAGMA journal_mode = WAL;";
    for (int t = 0; t < 4; ++t) {
        sql += "CREATE TABLE t" + std::to_string(t) + "(x);";
        for (int i = 0; i < 40; ++i)
            sql += "INSERT INTO t" + std::to_string(t) + " VALUES (printf('%.500c', 'x'));";
    }
    sql += "PRAGMA wal_checkpoint(TRUNCATE);";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Whether the catalog can be used as a run uses it: opened, its schema brought up to date, written and read whole.
Status use_catalog(const fs::path& catalog) {
    if (auto ready = check_catalog_ready(catalog); !ready) return ready;
    auto conn = open_catalog_connection(catalog);
    if (!conn) return std::unexpected(conn.error());
    auto checked = conn->connection().query_text("PRAGMA quick_check(1)");
    if (!checked) return std::unexpected(QuivaneError(error::Catalog{catalog, checked.error()}));
    if (*checked != "ok") return std::unexpected(QuivaneError(error::Catalog{catalog, {SQLITE_CORRUPT, *checked}}));
    return {};
}

}  // namespace

// Every kind of damage SQLite or the file system reports of a catalog is told as damage, whatever it is, and set
// aside on the user's word: the file and its side files keep their bytes (a FIFO stays a FIFO) under the kept name,
// none is deleted, and a new catalog begins where it was.
TEST(CatalogPool, EveryKindOfDamageIsToldAndSetAsideWithItsSideFilesKept) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::vector<std::string> kept_suffixes;  // what the kept name is found with ("" the catalog itself)
        // The file's bytes kept as they were: a catalog a connection wrote to before its damage was met has its log
        // folded in when that connection closes, as SQLite closes one.
        bool bytes_kept = true;
    };
    const std::vector<Case> cases = {
        {"random bytes", [](const fs::path& c) { write_file(c, std::string(8192, '\x5a')); }, {""}},
        {"cut short",
         [](const fs::path& c) {
             make_catalog_of_pages(c);
             fs::resize_file(c, fs::file_size(c) / 2);
         },
         {""}},
        {"bad pages",
         [](const fs::path& c) {
             make_catalog_of_pages(c);
             const int fd = ::open(c.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             const std::string junk(4096 * 3, '\xff');
             EXPECT_EQ(::pwrite(fd, junk.data(), junk.size(), 4096 * 5), static_cast<ssize_t>(junk.size()));
             ::close(fd);
         },
         {""},
         false},
        {"a FIFO", [](const fs::path& c) { ASSERT_EQ(::mkfifo(c.c_str(), 0644), 0); }, {""}},
        {"a folder", [](const fs::path& c) { fs::create_directory(c); }, {""}},
        {"its log a FIFO",
         [](const fs::path& c) {
             make_catalog_of_pages(c);
             ASSERT_EQ(::mkfifo((c.native() + "-wal").c_str(), 0644), 0);
         },
         {"", "-wal"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path catalog = dir / "catalog.sqlite3";
        c.damage(catalog);
        const Status used = use_catalog(catalog);
        ASSERT_FALSE(used.has_value());
        EXPECT_TRUE(is_unreadable_catalog_error(used.error())) << used.error().display();

        std::map<std::string, fs::file_status> before;
        std::map<std::string, std::string> bytes;
        for (const std::string& suffix : c.kept_suffixes) {
            before[suffix] = fs::symlink_status(catalog.native() + suffix);
            if (fs::is_regular_file(before[suffix])) bytes[suffix] = read_file(catalog.native() + suffix);
        }

        auto kept = set_aside_unreadable_catalog(catalog);
        ASSERT_TRUE(kept.has_value()) << kept.error().display();
        ASSERT_TRUE(kept->has_value());
        EXPECT_EQ((*kept)->parent_path(), dir.path());
        for (const std::string& suffix : c.kept_suffixes) {
            const fs::path moved = (*kept)->native() + suffix;
            EXPECT_EQ(fs::symlink_status(moved).type(), before[suffix].type()) << moved;
            if (c.bytes_kept && bytes.contains(suffix)) {
                EXPECT_TRUE(read_file(moved) == bytes[suffix]) << moved << " changed";
            }
        }
        const Status fresh = use_catalog(catalog);
        EXPECT_TRUE(fresh.has_value()) << fresh.error().display();
        // A sound catalog is never set aside.
        auto again = set_aside_unreadable_catalog(catalog);
        ASSERT_TRUE(again.has_value()) << again.error().display();
        EXPECT_FALSE(again->has_value());
    }
}

// A catalog that reads but cannot take a write (its drive full) refuses a run's check before the run makes anything,
// in words that say the drive is full.
TEST(CatalogPool, ACatalogThatReadsButCannotBeWrittenIsNotReadyForARun) {
    TempDir dir;
    TestMount drive(dir / "drive", "size=1m");
    if (!drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << drive.why();
    const fs::path catalog = dir / "drive" / "catalog.sqlite3";
    ASSERT_TRUE(check_catalog_ready(catalog).has_value());
    {
        // Left open, as another window of the application keeps it: its shared memory is there already.
        auto held = open_catalog_connection(catalog);
        ASSERT_TRUE(held.has_value());
        const int filler = ::open((dir / "drive" / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(filler, 0);
        const std::string chunk(4096, 'x');
        while (::write(filler, chunk.data(), chunk.size()) > 0) {
        }
        ::close(filler);
    }
    const Status ready = check_catalog_ready(catalog);
    ASSERT_FALSE(ready.has_value());
    EXPECT_TRUE(is_catalog_drive_full_error(ready.error())) << ready.error().display();
    EXPECT_FALSE(is_unreadable_catalog_error(ready.error()));
}
