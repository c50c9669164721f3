#include "core/catalog/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace quivane::sqlite {
namespace {

namespace fs = std::filesystem;

Connection open_wal(const fs::path& path) {
    auto conn = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(conn.has_value());
    EXPECT_TRUE(conn->execute_batch("PRAGMA journal_mode = WAL;"));
    return std::move(*conn);
}

// The statements a connection keeps between uses hold no read open: each use sees what other connections
// committed since, and a checkpoint can take the whole log back into the database.
TEST(SqliteKeptStatements, AKeptQueryHoldsNoReadOpenAndSeesLaterCommits) {
    test::TempDir dir;
    const fs::path path = dir.path() / "kept.sqlite3";
    Connection reader = open_wal(path);
    Connection writer = open_wal(path);
    ASSERT_TRUE(writer.execute_batch("CREATE TABLE t(v INTEGER NOT NULL);"));

    for (std::int64_t expected = 0; expected < 3; ++expected) {
        EXPECT_EQ(reader.query_int64("SELECT count(*) FROM t"), expected);
        bool row = false;
        auto found = reader.query_first_row("SELECT v FROM t ORDER BY v DESC", {},
                                            [&](const Statement& s) { row = s.column_int64(0) == expected - 1; });
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, expected > 0);
        EXPECT_EQ(row, expected > 0);
        EXPECT_EQ(reader.query_exists("SELECT 1 FROM t WHERE v = ?1", {expected}), false);
        EXPECT_TRUE(reader.autocommit());
        ASSERT_TRUE(writer.execute("INSERT INTO t(v) VALUES(?1)", {expected}));
    }
    // Nothing of the reader's keeps the log from being taken back to its start.
    int logged = -1;
    int checkpointed = -1;
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(writer.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logged, &checkpointed),
              SQLITE_OK);
    EXPECT_EQ(logged, 0);

    // More texts than a connection keeps: each still runs, with its own values.
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(reader.query_int64("SELECT count(*) + " + std::to_string(i) + " FROM t WHERE v >= ?1", {1}), 2 + i);
    }
    EXPECT_EQ(reader.query_int64("SELECT count(*) FROM t"), 3);
    // A failed run leaves the kept statement usable again.
    EXPECT_FALSE(writer.execute("INSERT INTO t(v) VALUES(?1)", {nullptr}));
    EXPECT_TRUE(writer.execute("INSERT INTO t(v) VALUES(?1)", {7}));
    EXPECT_EQ(reader.query_int64("SELECT max(v) FROM t"), 7);
}

// A savepoint is a part of the transaction the connection is in: its rollback undoes only its own work, its commit
// keeps its work for the enclosing transaction to decide. A transaction is never begun inside another; an immediate
// one holds the write lock from its start.
TEST(SqliteTransactions, SavepointsArePartsOfTheOpenTransactionAndImmediateHoldsTheWriteLockAtOnce) {
    test::TempDir dir;
    const fs::path path = dir.path() / "tx.sqlite3";
    Connection a = open_wal(path);
    Connection b = open_wal(path);
    ASSERT_TRUE(a.execute_batch("CREATE TABLE t(v INTEGER NOT NULL);"));
    ASSERT_TRUE(b.set_busy_timeout(0));
    EXPECT_FALSE(Transaction::savepoint(a).has_value()) << "outside a transaction";
    {
        auto outer = Transaction::begin_immediate(a);
        ASSERT_TRUE(outer.has_value());
        // Nothing written yet, and still nobody else may begin writing.
        EXPECT_FALSE(b.execute_batch("BEGIN IMMEDIATE;").has_value());
        ASSERT_TRUE(a.execute_batch("INSERT INTO t VALUES(1);"));
        EXPECT_FALSE(Transaction::begin(a).has_value()) << "not inside another";
        {
            auto kept = Transaction::savepoint(a);
            ASSERT_TRUE(kept.has_value());
            ASSERT_TRUE(a.execute_batch("INSERT INTO t VALUES(2);"));
            ASSERT_TRUE(kept->commit().has_value());
        }
        {
            auto undone = Transaction::savepoint(a);
            ASSERT_TRUE(undone.has_value());
            ASSERT_TRUE(a.execute_batch("INSERT INTO t VALUES(3);"));
        }  // rolled back when it goes
        EXPECT_FALSE(a.autocommit()) << "the enclosing transaction stays open";
        ASSERT_TRUE(outer->commit().has_value());
    }
    EXPECT_EQ(b.query_text("SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY v)"), "1,2");
}

}  // namespace
}  // namespace quivane::sqlite
