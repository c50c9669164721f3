/*
 * Wraps the SQLite C API so callers get expected values rather than result codes. Connection::open
 * first refuses non-regular files, then opens the database. The execute and query helpers fetch a
 * kept statement by its text, bind the caller's parameters in place, step it, and rely on KeptUse
 * to reset it before returning. Every failure passes through error_of, which reads the extended
 * code and message at once and rewords an out-of-space failure. Transaction issues BEGIN or
 * SAVEPOINT and rolls back on destruction unless committed, and MultiRowInsert builds the batched
 * INSERT texts once.
 */
#include "core/catalog/sqlite.hpp"

#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>

#include "core/platform/file_io.hpp"

namespace quivane::sqlite {

// The low byte of an extended code is its primary code, so this check keeps the refusal reading as
// SQLITE_CANTOPEN to any code that masks with 0xff.
static_assert((kNotARegularFile & 0xff) == SQLITE_CANTOPEN);

namespace {

// The words of a failure on a drive with no room left. SQLite says "disk I/O error" when the memory its write-ahead
// log shares between connections cannot grow there, which a read needs as much as a write: the drive is named full.
constexpr const char* kDriveFull = kDriveFullWords;

// Masks off the extended bits first, so an extended I/O code such as a write failure still counts.
// It needs the OS errno to be ENOSPC as well, so other I/O errors keep SQLite's own message.
bool drive_full(sqlite3* db, int code) {
    const int primary = code & 0xff;
    return (primary == SQLITE_IOERR || primary == SQLITE_FULL) && sqlite3_system_errno(db) == ENOSPC;
}

// A null handle carries no message, so only the generic text of the code is possible. Otherwise
// the code and message come from the connection's extended state, not from `code`.
SqliteError error_of(sqlite3* db, int code) {
    if (db == nullptr) return SqliteError{code, sqlite3_errstr(code)};
    const int extended = sqlite3_extended_errcode(db);
    if (drive_full(db, extended)) return SqliteError{extended, kDriveFull};
    return SqliteError{extended, sqlite3_errmsg(db)};
}

// The fixed statement texts of the catalog are a few dozen; a connection keeps no more than this many.
constexpr std::size_t kMaxKeptStatements = 64;

// SQLite opens a database and the files it keeps beside it (its write-ahead log, shared memory and rollback journal)
// by name, without asking what they are: a read-only open of a FIFO waits for a writer for good, and a read of one
// for data. Anything there that is not a regular file (a FIFO, a socket, a device, a folder) is refused first, as a
// file SQLite cannot open. A name that cannot be looked at (missing, most often) is left to SQLite.
SqlStatus only_regular_files_at(const std::filesystem::path& path) {
    // The empty suffix checks the database file itself. The others check the files SQLite may open
    // beside it.
    for (const std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
        auto found = platform::file_io().stat(path.native() + std::string(suffix));
        if (found && !S_ISREG(found->st_mode)) {
            return std::unexpected(SqliteError{kNotARegularFile, std::string(sqlite3_errstr(SQLITE_CANTOPEN)) + ": " +
                                                                     path.filename().native() + std::string(suffix) +
                                                                     " is not a regular file"});
        }
    }
    return {};
}

}  // namespace

SqliteError no_rows_error() { return SqliteError{SQLITE_DONE, "Query returned no rows"}; }

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

// The statement this object already holds is finalized before it takes the other's. The self-check
// keeps a self-move from finalizing the statement it is about to keep.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_ != nullptr) sqlite3_finalize(stmt_);
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

SqlStatus Statement::bind(std::span<const Param> params) { return bind(params, Texts::Copied); }

SqlStatus Statement::bind(std::span<const Param> params, Texts texts) {
    // Both too few and too many values are refused. For example, a statement with ?1 and ?2 given
    // three params fails with SQLITE_RANGE: "takes 2, given 3".
    if (static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt_)) != params.size()) {
        return std::unexpected(SqliteError{SQLITE_RANGE, "wrong number of bound parameters: statement takes " +
                                                             std::to_string(sqlite3_bind_parameter_count(stmt_)) +
                                                             ", given " + std::to_string(params.size())});
    }
    // SQLite numbers parameters from 1, matching ?1, ?2 in the text.
    int index = 1;
    for (const Param& p : params) {
        int rc = SQLITE_OK;
        switch (p.kind()) {
            case Param::Kind::Null:
                rc = sqlite3_bind_null(stmt_, index);
                break;
            case Param::Kind::Integer:
                rc = sqlite3_bind_int64(stmt_, index, p.integer());
                break;
            case Param::Kind::Text:
                // sqlite3_bind_text takes an int length, so longer text is refused before the cast
                // could overflow.
                if (p.text().size() > static_cast<std::size_t>(INT_MAX)) {
                    return std::unexpected(SqliteError{SQLITE_TOOBIG, "string or blob too big"});
                }
                // SQLITE_STATIC makes SQLite keep the caller's pointer; SQLITE_TRANSIENT makes it
                // copy the bytes before returning.
                rc = sqlite3_bind_text(stmt_, index, p.text().data(), static_cast<int>(p.text().size()),
                                       texts == Texts::InPlace ? SQLITE_STATIC : SQLITE_TRANSIENT);
                break;
        }
        // The parameters bound before the failure stay bound. Kept statements lose them when
        // KeptUse clears the bindings.
        if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
        ++index;
    }
    return {};
}

SqlResult<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is read before the reset, so the message describes the failed step.
    SqliteError err = error_of(db_, rc);
    // A failed statement keeps no read open on the connection.
    sqlite3_reset(stmt_);
    return std::unexpected(std::move(err));
}

// Rows are discarded until SQLITE_DONE. A failed step has already reset the statement, so only the
// success path resets here.
SqlStatus Statement::run() {
    while (true) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
    }
    sqlite3_reset(stmt_);
    return {};
}

// Clearing the bindings sets every parameter back to NULL, so no in-place text pointer outlives
// its use.
void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

std::string Statement::column_text(int index) const { return std::string(column_text_view(index)); }

// The text is fetched before the byte count, so the count is the length of the UTF-8 form SQLite
// just produced. A NULL column gives a null pointer and therefore an empty view.
std::string_view Statement::column_text_view(int index) const {
    const auto* text = sqlite3_column_text(stmt_, index);
    const int size = sqlite3_column_bytes(stmt_, index);
    if (text == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::optional<std::int64_t> Statement::column_optional_int64(int index) const {
    if (column_is_null(index)) return std::nullopt;
    return column_int64(index);
}

std::optional<std::string> Statement::column_optional_text(int index) const {
    if (column_is_null(index)) return std::nullopt;
    return column_text(index);
}

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), kept_(std::exchange(other.kept_, {})) {}

// Kept statements are finalized before sqlite3_close_v2, so the handle closes at once instead of
// lingering until they are gone.
Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        drop_kept();
        if (db_ != nullptr) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        kept_ = std::exchange(other.kept_, {});
    }
    return *this;
}

// Same order as in move assignment: statements first, then the handle.
Connection::~Connection() {
    drop_kept();
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

// Resets the statement when its use ends, so it holds no read open and no bound values. Every use of a kept
// statement is one call of the connection's that binds the caller's parameters, steps and ends here before it
// returns: the texts it binds in place outlive every step, and no binding survives them.
class Connection::KeptUse {
public:
    // The count tells kept() that a pointer into kept_ is live, so the map must not be cleared.
    KeptUse(Connection& connection, Statement& statement) : connection_(connection), statement_(statement) {
        ++connection_.kept_in_use_;
    }
    KeptUse(const KeptUse&) = delete;
    KeptUse& operator=(const KeptUse&) = delete;
    // Resetting here ends any open read and clears the bindings. In-place texts are therefore
    // never referenced after the helper returns.
    ~KeptUse() {
        statement_.reset();
        --connection_.kept_in_use_;
    }
    Statement* operator->() const { return &statement_; }
    Statement& operator*() const { return statement_; }

private:
    Connection& connection_;
    Statement& statement_;
};

void Connection::drop_kept() { kept_.clear(); }

// The lookup uses TextHash and std::equal_to<> to search by string_view without building a key
// string. A hit is reset again so it comes back clean.
SqlResult<Statement*> Connection::kept(std::string_view sql) {
    if (auto found = kept_.find(sql); found != kept_.end()) {
        found->second.reset();
        return &found->second;
    }
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    // With 64 texts kept and none in use, the whole map is emptied, and the 65th text becomes its
    // only entry. While a use is live, the map simply grows. Element pointers in an unordered_map
    // survive rehashing.
    if (kept_.size() >= kMaxKeptStatements && kept_in_use_ == 0) drop_kept();
    return &kept_.emplace(std::string(sql), std::move(*stmt)).first->second;
}

SqlResult<Connection> Connection::open(const std::filesystem::path& path, int flags) {
    if (auto regular = only_regular_files_at(path); !regular) return std::unexpected(std::move(regular.error()));
    std::string name = path.native();
    // With SQLITE_OPEN_URI set, "file:x.db" would be parsed as a URI. Turning it into
    // "./file:x.db" makes it a plain relative file name.
    if ((flags & SQLITE_OPEN_URI) != 0 && name.starts_with("file:")) name.insert(0, "./");
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still hand back a handle. Its message is read first, then the handle
        // is closed.
        SqliteError err = error_of(db, rc);
        if (db != nullptr) sqlite3_close_v2(db);
        return std::unexpected(std::move(err));
    }
    return Connection(db);
}

SqlStatus Connection::set_busy_timeout(int milliseconds) {
    const int rc = sqlite3_busy_timeout(db_, milliseconds);
    if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
    return {};
}

SqlStatus Connection::execute_batch(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // SQLite's own message from sqlite3_exec is preferred, with the generic code text used
        // only when there is none. That message is allocated by SQLite and released with
        // sqlite3_free.
        SqliteError err{sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errstr(rc)};
        if (drive_full(db_, err.code)) err.message = kDriveFull;
        sqlite3_free(message);
        return std::unexpected(std::move(err));
    }
    return {};
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
    if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(SqliteError{SQLITE_TOOBIG, "statement too long"});
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        SqliteError err = error_of(db_, rc);
        if (stmt != nullptr) sqlite3_finalize(stmt);
        return std::unexpected(std::move(err));
    }
    // Text holding only whitespace or comments prepares successfully but yields no statement, so
    // it is reported as SQLITE_MISUSE.
    if (stmt == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "empty statement"});
    return Statement(stmt, db_);
}

SqlStatus Connection::execute(std::string_view sql, std::initializer_list<Param> params) {
    return execute(sql, std::span(params.begin(), params.size()));
}

// Binding in place holds because the caller's params outlive this call, and KeptUse clears the
// bindings before it returns.
SqlStatus Connection::execute(std::string_view sql, std::span<const Param> params) {
    auto found = kept(sql);
    if (!found) return std::unexpected(found.error());
    const KeptUse stmt(*this, **found);
    if (auto b = stmt->bind(params, Statement::Texts::InPlace); !b) return b;
    return stmt->run();
}

// Only one step is taken. Later rows are never read, and the reset at KeptUse's end closes the
// read.
SqlResult<bool> Connection::query_first_row(std::string_view sql, std::initializer_list<Param> params,
                                            const std::function<void(const Statement&)>& read) {
    auto found = kept(sql);
    if (!found) return std::unexpected(found.error());
    const KeptUse stmt(*this, **found);
    if (auto b = stmt->bind(params, Statement::Texts::InPlace); !b) return std::unexpected(b.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row) read(*stmt);
    return *row;
}

SqlStatus Connection::query_each(std::string_view sql, std::span<const Param> params,
                                 const std::function<void(const Statement&)>& read) {
    auto found = kept(sql);
    if (!found) return std::unexpected(found.error());
    const KeptUse stmt(*this, **found);
    if (auto b = stmt->bind(params, Statement::Texts::InPlace); !b) return b;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return {};
        read(*stmt);
    }
}

namespace {

// `value` is set only when a row came back, so an empty result becomes no_rows_error(). A NULL
// column 0 reads as 0 or as empty text.
template <class T, class Read>
SqlResult<T> query_one(Connection& conn, std::string_view sql, std::initializer_list<Param> params, Read read) {
    std::optional<T> value;
    auto row = conn.query_first_row(sql, params, [&](const Statement& s) { value = read(s); });
    if (!row) return std::unexpected(row.error());
    if (!value) return std::unexpected(no_rows_error());
    return std::move(*value);
}

}  // namespace

SqlResult<std::int64_t> Connection::query_int64(std::string_view sql, std::initializer_list<Param> params) {
    return query_one<std::int64_t>(*this, sql, params, [](const Statement& s) { return s.column_int64(0); });
}

SqlResult<std::string> Connection::query_text(std::string_view sql, std::initializer_list<Param> params) {
    return query_one<std::string>(*this, sql, params, [](const Statement& s) { return s.column_text(0); });
}

// One step is enough: any row means true.
SqlResult<bool> Connection::query_exists(std::string_view sql, std::span<const Param> params) {
    auto found = kept(sql);
    if (!found) return std::unexpected(found.error());
    const KeptUse stmt(*this, **found);
    if (auto b = stmt->bind(params, Statement::Texts::InPlace); !b) return std::unexpected(b.error());
    return stmt->step();
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Reports whatever code the connection holds now. This is meaningful only right after a failed
// call.
SqliteError Connection::last_error() const { return error_of(db_, sqlite3_errcode(db_)); }

// ---- MultiRowInsert ----

MultiRowInsert::MultiRowInsert(std::string_view head, std::size_t columns, std::string_view tail) {
    // Builds one row of placeholders; three columns give "(?, ?, ?)".
    std::string row = "(";
    for (std::size_t c = 0; c < columns; ++c)
        row += c == 0 ? "?" : ", ?";
    row += ')';
    // With head "INSERT INTO t(a, b) VALUES" and count 4, the text becomes the head followed by
    // "\n(?, ?),\n(?, ?),\n(?, ?),\n(?, ?)", then a newline and the tail if there is one.
    for (std::size_t i = 0; i < std::size(kRowCounts); ++i) {
        std::string& text = texts_[i];
        text = head;
        for (std::size_t r = 0; r < kRowCounts[i]; ++r) {
            text += r == 0 ? "\n" : ",\n";
            text += row;
        }
        if (!tail.empty()) {
            text += '\n';
            text += tail;
        }
    }
}

// The counts run from largest to smallest, so the first that fits is the largest. For 70 rows this
// gives 64, then 4, then 1 and 1. A `remaining` of 0 falls through to the one-row text.
MultiRowInsert::Part MultiRowInsert::next(std::size_t remaining) const {
    for (std::size_t i = 0; i < std::size(kRowCounts); ++i) {
        if (kRowCounts[i] <= remaining) return Part{texts_[i], kRowCounts[i]};
    }
    return Part{texts_[std::size(kRowCounts) - 1], 1};
}

// ---- Transaction ----

namespace {

// SQLite's RELEASE and ROLLBACK TO act on the most recent savepoint with a given name, so reusing
// one fixed name still nests.
constexpr const char* kNestedSavepoint = "quivane_nested";

}  // namespace

SqlResult<Transaction> Transaction::begin(Connection& connection) {
    if (auto r = connection.execute_batch("BEGIN DEFERRED"); !r) return std::unexpected(r.error());
    return Transaction(connection, false);
}

SqlResult<Transaction> Transaction::begin_immediate(Connection& connection) {
    if (auto r = connection.execute_batch("BEGIN IMMEDIATE"); !r) return std::unexpected(r.error());
    return Transaction(connection, false);
}

SqlResult<Transaction> Transaction::savepoint(Connection& connection) {
    // SAVEPOINT outside a transaction would open one by itself, so that case is refused here
    // instead.
    if (connection.autocommit()) return std::unexpected(SqliteError{SQLITE_MISUSE, "no transaction is active"});
    const std::string sql = std::string("SAVEPOINT ") + kNestedSavepoint;
    if (auto r = connection.execute_batch(sql.c_str()); !r) return std::unexpected(r.error());
    return Transaction(connection, true);
}

// Clearing the source's connection pointer makes its destructor's rollback a no-op.
Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), nested_(other.nested_) {}

// After a commit or rollback, connection_ is null and this does nothing.
Transaction::~Transaction() { rollback(); }

SqlStatus Transaction::commit() {
    if (connection_ == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "no transaction is active"});
    const std::string sql = nested_ ? std::string("RELEASE SAVEPOINT ") + kNestedSavepoint : std::string("COMMIT");
    // On failure connection_ stays set, so the destructor can still roll back.
    if (auto r = connection_->execute_batch(sql.c_str()); !r) return r;
    connection_ = nullptr;
    return {};
}

void Transaction::rollback() {
    if (connection_ == nullptr) return;
    // SQLite may already have rolled back on its own (for example after SQLITE_FULL); only send ROLLBACK while
    // a transaction is still open.
    if (!connection_->autocommit()) {
        // ROLLBACK TO leaves the savepoint on the stack, so RELEASE follows to remove it. The
        // enclosing transaction stays open.
        if (nested_) {
            const std::string name = kNestedSavepoint;
            (void)connection_->execute_batch(("ROLLBACK TO SAVEPOINT " + name + "; RELEASE SAVEPOINT " + name).c_str());
        } else {
            (void)connection_->execute_batch("ROLLBACK");
        }
    }
    // The pointer is cleared whatever the ROLLBACK returned, so rollback runs at most once.
    connection_ = nullptr;
}

}  // namespace quivane::sqlite
