/*
 * Reads the catalog's verified copies for hash lists and stores them compactly. HashListRows runs
 * fixed queries over a connection it either borrows or owns. Its two bulk reads go through
 * read_catalog_rows, which rejects NULL path, size or checksum columns and appends each row to an
 * MhlCatalogRows. The card snapshot instead builds a vector of owned MhlCatalogRow values.
 * MhlCatalogRows keeps each distinct root once, bump-allocates the texts into blocks of at least
 * 256 KiB and stores fixed records in blocks of 4096. Because nothing moves as it grows, the views
 * from operator[] stay valid while the object lives.
 */
#include "core/catalog/hash_list_rows.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/catalog/pool.hpp"
#include "core/catalog/schema.hpp"
#include "core/catalog/write_errors.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// Filters on enabled = 1, so a disabled destination reads as no row, just like a missing one.
constexpr std::string_view kRootQuery =
    "SELECT root_path "
    "FROM destinations "
    "WHERE project_id = ?1 "
    "AND id = ?2 "
    "AND enabled = 1 "
    "LIMIT 1";

// The card's files first (CROSS JOIN fixes the order), then each one's state at the destination: the cost follows
// the card, not every state the destination holds.
constexpr std::string_view kSnapshotQuery =
    "SELECT d.root_path, dfs.dest_rel_path, dfs.size, dfs.xxh64, f.id "
    "FROM files f "
    "CROSS JOIN destination_file_states dfs ON f.id = dfs.file_id "
    "AND f.project_id = dfs.project_id "
    "JOIN destinations d ON d.project_id = dfs.project_id "
    "AND d.id = dfs.destination_id "
    "WHERE dfs.project_id = ?1 "
    "AND f.card_id = ?2 "
    "AND dfs.destination_id = ?3 "
    "AND d.enabled = 1 "
    "AND dfs.status = 'verified' "
    "AND substr(dfs.dest_rel_path, 1, length(?4) + 1) = ?4 || '/' "
    "ORDER BY dfs.dest_rel_path, COALESCE(dfs.verified_at, 0), f.id";

// The IS NOT NULL filter leaves out destinations that have no folder on disk. DISTINCT collapses
// destinations that share a root.
constexpr std::string_view kEnabledRootsQuery =
    "SELECT DISTINCT root_path "
    "FROM destinations "
    "WHERE enabled = 1 "
    "AND root_path IS NOT NULL "
    "ORDER BY root_path";

// The verified states of the enabled destinations of the listed roots. The few destinations are read first (CROSS JOIN
// fixes the order) and each one's states through the (project, destination, file) key: the cost follows the
// destination's own rows, not every state of the catalog.
constexpr std::string_view kDestinationRowsAtRootsHead =
    "SELECT d.root_path, dfs.dest_rel_path, dfs.size, dfs.xxh64, dfs.file_id "
    "FROM destinations d "
    "CROSS JOIN destination_file_states dfs ON dfs.project_id = d.project_id "
    "AND dfs.destination_id = d.id "
    "WHERE d.enabled = 1 "
    "AND dfs.status = 'verified' "
    "AND d.root_path IN (";
// Closes the IN list that verified_rows_at_roots fills with numbered parameters.
constexpr std::string_view kDestinationRowsAtRootsTail = ") ORDER BY d.tier, dfs.dest_rel_path, dfs.verified_at";

constexpr std::string_view kFileOfCardQuery =
    "SELECT 1 "
    "FROM files "
    "WHERE id = ?1 "
    "AND project_id = ?2 "
    "AND card_id = ?3 "
    "LIMIT 1";

// Legacy rows have no root column, so dest_rel_path is column 0.
constexpr std::string_view kLegacyRowsQuery =
    "SELECT dest_rel_path, size, xxh64, id "
    "FROM files "
    "WHERE project_id = ?1 "
    "ORDER BY dest_rel_path, copied_at";

// The rows of one of the queries. `first` is the column of dest_rel_path; a destination row (first == 1) whose
// root is NULL names no folder on disk and belongs to no root, like a root that cannot be resolved.
Result<MhlCatalogRows> read_catalog_rows(sqlite::Connection& connection, const fs::path& catalog_path,
                                         std::string_view sql, std::span<const sqlite::Param> params, int first) {
    // A fresh statement is prepared on every call. Each failure, whether in prepare, bind or step,
    // is wrapped with the catalog path.
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(catalog_error(catalog_path, statement.error()));
    if (auto bound = statement->bind(params); !bound)
        return std::unexpected(catalog_error(catalog_path, bound.error()));
    MhlCatalogRows rows;
    while (true) {
        auto more = statement->step();
        if (!more) return std::unexpected(catalog_error(catalog_path, more.error()));
        if (!*more) break;
        // Checks dest_rel_path, size and xxh64, which are columns 1 to 3 for destination rows and
        // 0 to 2 for legacy rows. The file id at first + 3 is not checked.
        for (int column = first; column < first + 3; ++column) {
            if (statement->column_is_null(column)) {
                return std::unexpected(catalog_error(
                    catalog_path, SqliteError{SQLITE_MISMATCH, "NULL in column " + std::to_string(column) +
                                                                   " of a verified copy's row"}));
            }
        }
        std::optional<std::string_view> root_path;
        if (first == 1) {
            // This check runs after the NULL checks, so a NULL-root row with a NULL path still
            // fails rather than being skipped.
            if (statement->column_is_null(0)) continue;
            root_path = statement->column_text_view(0);
        }
        // The text views are valid only until the next step. push_back copies them into the row
        // store before that happens.
        rows.push_back(root_path, statement->column_text_view(first), statement->column_int64(first + 1),
                       statement->column_text_view(first + 2), statement->column_int64(first + 3));
    }
    return rows;
}

}  // namespace

// Copies owned rows into the compact form and keeps a missing root as missing.
MhlCatalogRows::MhlCatalogRows(std::span<const MhlCatalogRow> rows) {
    for (const MhlCatalogRow& row : rows) {
        push_back(row.root_path ? std::optional<std::string_view>(*row.root_path) : std::nullopt, row.dest_rel_path,
                  row.size, row.xxh64, row.file_id);
    }
}

// Looks at the last root first, then searches linearly, then appends. For example, roots A, A, B,
// A yield indexes 0, 0, 1, 0. Indexes never reach kNoRoot in practice, because the roots are few.
std::uint32_t MhlCatalogRows::root_index(std::string_view root_path) {
    // A list's rows come from a few roots, most often one, and in runs of the same root.
    if (!roots_.empty() && roots_.back() == root_path) return static_cast<std::uint32_t>(roots_.size() - 1);
    for (std::size_t i = 0; i < roots_.size(); ++i) {
        if (roots_[i] == root_path) return static_cast<std::uint32_t>(i);
    }
    roots_.emplace_back(root_path);
    return static_cast<std::uint32_t>(roots_.size() - 1);
}

// Packs the path and the checksum end to end without a terminator; the record keeps both lengths.
// When the current block cannot fit them, a new block of max(length, 256 KiB) is started and the
// old block's tail is abandoned. For example, a 56-byte text with 44 bytes free opens a new block.
// An empty path and checksum return the current free pointer, which may be null, viewed with
// length zero.
const char* MhlCatalogRows::keep_text(std::string_view path, std::string_view xxh64) {
    const std::size_t length = path.size() + xxh64.size();
    if (length > free_length_) {
        const std::size_t block = std::max(length, kTextBlock);
        texts_.push_back(std::make_unique_for_overwrite<char[]>(block));
        free_text_ = texts_.back().get();
        free_length_ = block;
    }
    char* text = free_text_;
    std::memcpy(text, path.data(), path.size());
    std::memcpy(text + path.size(), xxh64.data(), xxh64.size());
    free_text_ += length;
    free_length_ -= length;
    return text;
}

void MhlCatalogRows::push_back(std::optional<std::string_view> root_path, std::string_view dest_rel_path,
                               std::int64_t size, std::string_view xxh64, std::int64_t file_id) {
    // A new block of 4096 records starts at counts 0, 4096, 8192 and so on. Row 5000 goes into
    // block 1, slot 904.
    if (count_ % kRecordsPerBlock == 0) records_.push_back(std::make_unique<Record[]>(kRecordsPerBlock));
    Record& record = records_.back()[count_ % kRecordsPerBlock];
    record.root = root_path ? root_index(*root_path) : kNoRoot;
    record.text = keep_text(dest_rel_path, xxh64);
    // A text SQLite gives is shorter than 2 GiB.
    record.path_length = static_cast<std::uint32_t>(dest_rel_path.size());
    record.xxh64_length = static_cast<std::uint32_t>(xxh64.size());
    record.size = size;
    record.file_id = file_id;
    ++count_;
}

// There is no bounds check, so i must be below size(). A row without a root keeps root_path empty
// and root 0.
MhlCatalogRowView MhlCatalogRows::operator[](std::size_t i) const {
    const Record& record = records_[i / kRecordsPerBlock][i % kRecordsPerBlock];
    MhlCatalogRowView view;
    if (record.root != kNoRoot) {
        view.root_path = roots_[record.root];
        view.root = record.root;
    }
    view.dest_rel_path = std::string_view(record.text, record.path_length);
    view.xxh64 = std::string_view(record.text + record.path_length, record.xxh64_length);
    view.size = record.size;
    view.file_id = record.file_id;
    return view;
}

HashListRows::HashListRows(sqlite::Connection& connection, fs::path catalog_path)
    : connection_(&connection), catalog_path_(std::move(catalog_path)) {}

// owned_ is declared before connection_, so it is already moved in when owned_.get() runs.
// Swapping the declaration order would leave connection_ null.
HashListRows::HashListRows(std::unique_ptr<sqlite::Connection> owned, fs::path catalog_path)
    : owned_(std::move(owned)), connection_(owned_.get()), catalog_path_(std::move(catalog_path)) {}

// A move keeps the heap connection in place, so the copied connection_ still points at the same
// object.
HashListRows::HashListRows(HashListRows&& other) noexcept = default;

HashListRows::~HashListRows() = default;

Result<HashListRows> HashListRows::open_read_only(const fs::path& catalog_path) {
    auto connection = open_catalog_connection_read_only(catalog_path);
    if (!connection) return std::unexpected(connection.error());
    return HashListRows(std::make_unique<sqlite::Connection>(std::move(*connection)), catalog_path);
}

// Both tables must exist. If the first check fails, the second is not run.
Result<bool> HashListRows::has_destination_tables() {
    auto has_states = catalog_table_exists(*connection_, catalog_path_, "destination_file_states");
    if (!has_states) return std::unexpected(has_states.error());
    auto has_destinations = catalog_table_exists(*connection_, catalog_path_, "destinations");
    if (!has_destinations) return std::unexpected(has_destinations.error());
    return *has_states && *has_destinations;
}

Result<std::vector<std::string>> HashListRows::enabled_destination_roots() {
    sqlite::Connection& connection = *connection_;
    const fs::path& catalog_path = catalog_path_;
    auto statement = connection.prepare(kEnabledRootsQuery);
    if (!statement) return std::unexpected(catalog_error(catalog_path, statement.error()));
    std::vector<std::string> roots;
    while (true) {
        auto more = statement->step();
        if (!more) return std::unexpected(catalog_error(catalog_path, more.error()));
        if (!*more) break;
        roots.push_back(statement->column_text(0));
    }
    return roots;
}

// For three roots, the SQL becomes "... IN (?1, ?2, ?3) ORDER BY ...". The parameters view
// root_texts, which stays alive through the read. An empty span returns before any SQL is built.
Result<MhlCatalogRows> HashListRows::verified_rows_at_roots(std::span<const std::string> root_texts) {
    if (root_texts.empty()) return MhlCatalogRows{};
    std::string sql(kDestinationRowsAtRootsHead);
    std::vector<sqlite::Param> params;
    params.reserve(root_texts.size());
    for (std::size_t i = 0; i < root_texts.size(); ++i) {
        sql += i == 0 ? "?" : ", ?";
        sql += std::to_string(i + 1);
        params.emplace_back(std::string_view(root_texts[i]));
    }
    sql += kDestinationRowsAtRootsTail;
    return read_catalog_rows(*connection_, catalog_path_, sql, params, 1);
}

// Passes first = 0, so no root column is read and every row is stored without a root.
Result<MhlCatalogRows> HashListRows::legacy_file_rows(std::string_view project_id) {
    const sqlite::Param params[] = {project_id};
    return read_catalog_rows(*connection_, catalog_path_, kLegacyRowsQuery, params, 0);
}

Result<std::optional<std::string>> HashListRows::destination_root_text(std::string_view project_id,
                                                                       std::string_view destination_id) {
    sqlite::Connection& connection = *connection_;
    const fs::path& catalog_path = catalog_path_;
    auto statement = connection.prepare(kRootQuery);
    if (!statement) return std::unexpected(catalog_error(catalog_path, statement.error()));
    if (auto bound = statement->bind({project_id, destination_id}); !bound) {
        return std::unexpected(catalog_error(catalog_path, bound.error()));
    }
    // Steps once. With no matching row, the result is none; with a NULL root, the optional text
    // comes back empty.
    auto row = statement->step();
    if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
    if (!*row) return std::nullopt;
    return statement->column_optional_text(0);
}

// The scope match compares the first length(scope) + 1 characters with scope plus "/". Scope
// "A001" matches "A001/x.mov" but not "A0010/x.mov", nor a path equal to "A001" itself.
Result<std::vector<MhlCatalogRow>> HashListRows::card_verified_rows_under(std::string_view project_id,
                                                                          std::string_view card_id,
                                                                          std::string_view destination_id,
                                                                          std::string_view scope) {
    sqlite::Connection& connection = *connection_;
    const fs::path& catalog_path = catalog_path_;
    auto statement = connection.prepare(kSnapshotQuery);
    if (!statement) return std::unexpected(catalog_error(catalog_path, statement.error()));
    if (auto bound = statement->bind({project_id, card_id, destination_id, scope}); !bound) {
        return std::unexpected(catalog_error(catalog_path, bound.error()));
    }
    std::vector<MhlCatalogRow> rows;
    while (true) {
        auto more = statement->step();
        if (!more) return std::unexpected(catalog_error(catalog_path, more.error()));
        if (!*more) break;
        // The root may be NULL here and is kept as an empty optional. The other columns are copied
        // into owned strings.
        rows.push_back(MhlCatalogRow{statement->column_optional_text(0), statement->column_text(1),
                                     statement->column_int64(2), statement->column_text(3),
                                     statement->column_int64(4)});
    }
    return rows;
}

Result<bool> HashListRows::file_of_card(std::int64_t file_id, std::string_view project_id, std::string_view card_id) {
    // The result is true only if the file row has both the given project and the given card.
    auto found = connection_->query_exists(kFileOfCardQuery, {file_id, project_id, card_id});
    if (!found) return std::unexpected(catalog_error(catalog_path_, found.error()));
    return *found;
}

}  // namespace quivane
