// A small RAII layer over the SQLite C API: connection, prepared statement, transaction.
//
// Every value reaches SQL as a bound parameter (`Param`); statement texts are fixed strings of the caller. Failures
// come back as `SqliteError` (extended result code and the SQL layer's message, read at the moment of failure, so a
// later statement on the same connection cannot overwrite it). Nothing here throws.
//
// Thread-safety: a `Connection` and its statements belong to one thread at a time (catalog connections are opened
// without SQLite's own mutex).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/base/errors.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quivane::sqlite {

template <class T>
using SqlResult = std::expected<T, SqliteError>;
using SqlStatus = std::expected<void, SqliteError>;

// The SQL layer's "query returned no rows" error of a one-row query that found nothing.
SqliteError no_rows_error();

// The extended code of a refused open: the database file, or a file SQLite keeps beside it, is there and is not a
// regular file (a FIFO, a socket, a device, a folder). An SQLITE_CANTOPEN of this layer's own, so a reader can tell
// it from a folder that is missing or a right that is lacking.
inline constexpr int kNotARegularFile = 14 | (64 << 8);

// The SQL layer's words for a failure on a drive with no room left, whichever code SQLite gave it.
inline constexpr const char* kDriveFullWords = "database or disk is full (the drive it is on has no space left)";

// One bound parameter: NULL, a signed 64-bit integer or a text. A text parameter only views its bytes. A statement's
// own `bind` has SQLite copy them, so the viewed string must outlive the bind call only; the connection's one-call
// helpers (`execute`, the queries) let SQLite read them in place, as the caller's parameters outlive the call and the
// call ends by clearing the bindings.
class Param {
public:
    enum class Kind : std::uint8_t { Null, Integer, Text };

    Param(std::nullptr_t) {}                                       // NOLINT(google-explicit-constructor)
    Param(std::int64_t v) : kind_(Kind::Integer), integer_(v) {}   // NOLINT
    Param(int v) : kind_(Kind::Integer), integer_(v) {}            // NOLINT
    Param(std::uint32_t v) : kind_(Kind::Integer), integer_(v) {}  // NOLINT
    Param(std::string_view v) : kind_(Kind::Text), text_(v) {}     // NOLINT
    Param(const std::string& v) : kind_(Kind::Text), text_(v) {}   // NOLINT
    Param(const char* v) : kind_(Kind::Text), text_(v) {}          // NOLINT
    Param(const std::optional<std::string>& v) {                   // NOLINT
        if (v) *this = Param(std::string_view(*v));
    }
    Param(const std::optional<std::int64_t>& v) {  // NOLINT
        if (v) *this = Param(*v);
    }

    Kind kind() const { return kind_; }
    std::int64_t integer() const { return integer_; }
    std::string_view text() const { return text_; }

private:
    Kind kind_ = Kind::Null;
    std::int64_t integer_ = 0;
    std::string_view text_;
};

// A prepared statement; finalised when destroyed. Parameters are numbered from 1 as in the SQL text (?1, ?2, ...).
class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binds the parameters to ?1, ?2, ... in order.
    SqlStatus bind(std::span<const Param> params);
    SqlStatus bind(std::initializer_list<Param> params) { return bind(std::span(params.begin(), params.size())); }

    // Advances to the next row: true with a row to read, false when the statement is done.
    SqlResult<bool> step();
    // Steps until done, discarding rows (for writes).
    SqlStatus run();
    // Resets the statement so it can run again with new bindings, ending any read it holds open.
    void reset();

    bool column_is_null(int index) const;
    std::int64_t column_int64(int index) const;
    std::string column_text(int index) const;  // NULL reads as the empty text
    // The same text where SQLite holds it: good until the statement steps, resets or is finalized.
    std::string_view column_text_view(int index) const;
    std::optional<std::int64_t> column_optional_int64(int index) const;
    std::optional<std::string> column_optional_text(int index) const;

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}

    // How text parameters reach SQLite: copied while binding, or read in place, which holds only while the viewed
    // strings outlive every step and the bindings are cleared before they end.
    enum class Texts : std::uint8_t { Copied, InPlace };
    SqlStatus bind(std::span<const Param> params, Texts texts);

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

// An open database connection; closed when destroyed. The statements `execute` and the one-row queries run are
// prepared once per connection and kept (up to a few dozen texts), reset after every use so none holds a read
// open; `prepare` always gives a statement of the caller's own.
class Connection {
public:
    Connection() = default;
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Opens `path` with the given SQLITE_OPEN_* flags. With URI names enabled, a path spelled like a URI
    // ("file:...") is opened through "./" so that the path always names a file and never carries URI options.
    // A path, or a file SQLite keeps beside it ("-wal", "-shm", "-journal"), that is there and is no regular file
    // (a FIFO, a socket, a device, a folder; a link is followed) fails at once with SQLITE_CANTOPEN, never waiting.
    static SqlResult<Connection> open(const std::filesystem::path& path, int flags);

    bool is_open() const { return db_ != nullptr; }
    sqlite3* handle() const { return db_; }

    SqlStatus set_busy_timeout(int milliseconds);
    // Runs a batch of fixed statements that take no values (schema batches, pragmas).
    SqlStatus execute_batch(const char* sql);
    SqlResult<Statement> prepare(std::string_view sql);
    // Prepares, binds and runs one statement to its end.
    SqlStatus execute(std::string_view sql, std::initializer_list<Param> params = {});
    SqlStatus execute(std::string_view sql, std::span<const Param> params);
    // One-row queries reading column 0 of the first row; no row is `no_rows_error()`.
    SqlResult<std::int64_t> query_int64(std::string_view sql, std::initializer_list<Param> params = {});
    SqlResult<std::string> query_text(std::string_view sql, std::initializer_list<Param> params = {});
    // True when the query returns at least one row.
    SqlResult<bool> query_exists(std::string_view sql, std::span<const Param> params);
    SqlResult<bool> query_exists(std::string_view sql, std::initializer_list<Param> params = {}) {
        return query_exists(sql, std::span(params.begin(), params.size()));
    }
    // Hands the query's first row, if it has one, to `read` (which reads the row and runs nothing on the
    // connection); true when it had one.
    SqlResult<bool> query_first_row(std::string_view sql, std::initializer_list<Param> params,
                                    const std::function<void(const Statement&)>& read);
    // Runs the statement to its end, handing each row it gives to `read` in turn (which reads the row, runs nothing
    // on the connection and leaves the parameters' texts as they are): a query, or a write with a RETURNING clause.
    SqlStatus query_each(std::string_view sql, std::span<const Param> params,
                         const std::function<void(const Statement&)>& read);

    // True while no transaction is open on the connection.
    bool autocommit() const;
    // The row id of the connection's latest successful INSERT (sqlite3_last_insert_rowid): an upsert that updated a
    // row instead leaves it as it was.
    std::int64_t last_insert_rowid() const;
    // The connection's current error, as SQLite reports it after a failed call.
    SqliteError last_error() const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    // A kept statement in use; reset when the use ends. Kept statements are dropped only while none is in use.
    class KeptUse;
    // The kept statement of this text, reset and without bindings.
    SqlResult<Statement*> kept(std::string_view sql);
    void drop_kept();

    // Kept statements are found by their text without copying it. The texts are long and few: their length and
    // last bytes tell them apart well enough, and a text found is compared whole.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            constexpr std::size_t kTail = 48;
            const std::string_view tail = text.size() > kTail ? text.substr(text.size() - kTail) : text;
            return std::hash<std::string_view>{}(tail) ^ text.size();
        }
    };

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Statement, TextHash, std::equal_to<>> kept_;
    int kept_in_use_ = 0;
};

// The texts of one INSERT written for several rows at once: `head` ("INSERT INTO t(a, b) VALUES"), a row of
// `columns` placeholders repeated, then `tail` (an ON CONFLICT clause, or nothing). The rows go in order, each as its
// own INSERT of one row would go, a row conflicting with one written before it in the same statement included. Only
// a few row counts are made (64, 16, 4 and 1), so a kept statement serves each; made once, then read only.
class MultiRowInsert {
public:
    MultiRowInsert(std::string_view head, std::size_t columns, std::string_view tail);

    // The text for the next statement of a write with `remaining` rows still to go (at least one), and how many rows
    // it takes: the largest count made that is not above `remaining`.
    struct Part {
        std::string_view sql;
        std::size_t rows = 0;
    };
    Part next(std::size_t remaining) const;

private:
    static constexpr std::size_t kRowCounts[] = {64, 16, 4, 1};
    std::string texts_[std::size(kRowCounts)];
};

// A transaction; rolled back when destroyed unless committed. A failed commit leaves it open, so the destructor
// still rolls it back. `begin` opens a deferred one ("BEGIN DEFERRED"), which takes the write lock only at its
// first write; `begin_immediate` takes it at once ("BEGIN IMMEDIATE"), waiting for another writer within the
// connection's busy timeout, so what it reads next cannot change before it writes. Both fail while the connection
// is inside a transaction already (one that is not theirs to end). `savepoint` opens a part of the transaction the
// connection is in: its commit releases the savepoint and keeps its work for the enclosing transaction to decide;
// its rollback undoes only what was done since it began. It fails outside a transaction.
class Transaction {
public:
    static SqlResult<Transaction> begin(Connection& connection);
    static SqlResult<Transaction> begin_immediate(Connection& connection);
    static SqlResult<Transaction> savepoint(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    SqlStatus commit();
    void rollback();
    bool active() const { return connection_ != nullptr; }

private:
    Transaction(Connection& connection, bool nested) : connection_(&connection), nested_(nested) {}
    Connection* connection_ = nullptr;
    bool nested_ = false;
};

}  // namespace quivane::sqlite
