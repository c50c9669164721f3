#include "core/catalog/hash_list_rows.hpp"

#include <sqlite3.h>

#include <initializer_list>

#include "core/catalog/write_errors.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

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
    "SELECT d.root_path, dfs.dest_rel_path, dfs.size, dfs.xxh64 "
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

constexpr std::string_view kDestinationRowsQuery =
    "SELECT d.root_path, dfs.dest_rel_path, dfs.size, dfs.xxh64 "
    "FROM destination_file_states dfs "
    "JOIN destinations d ON d.project_id = dfs.project_id "
    "AND d.id = dfs.destination_id "
    "WHERE d.enabled = 1 "
    "AND dfs.status = 'verified' "
    "ORDER BY d.tier, dfs.dest_rel_path, dfs.verified_at";

constexpr std::string_view kLegacyRowsQuery =
    "SELECT dest_rel_path, size, xxh64 "
    "FROM files "
    "WHERE project_id = ?1 "
    "ORDER BY dest_rel_path, copied_at";

// The rows of one of the two queries. `first` is the column of dest_rel_path; a destination row (first == 1) whose
// root is NULL names no folder on disk and belongs to no root, like a root that cannot be resolved.
Result<std::vector<MhlCatalogRow>> read_catalog_rows(sqlite::Connection& connection, const fs::path& catalog_path,
                                                     std::string_view sql, std::initializer_list<sqlite::Param> params,
                                                     int first) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(catalog_error(catalog_path, statement.error()));
    if (auto bound = statement->bind(params); !bound) return std::unexpected(catalog_error(catalog_path, bound.error()));
    std::vector<MhlCatalogRow> rows;
    while (true) {
        auto more = statement->step();
        if (!more) return std::unexpected(catalog_error(catalog_path, more.error()));
        if (!*more) break;
        for (int column = first; column < first + 3; ++column) {
            if (statement->column_is_null(column)) {
                return std::unexpected(catalog_error(
                    catalog_path, SqliteError{SQLITE_MISMATCH, "NULL in column " + std::to_string(column) +
                                                                        " of a verified copy's row"}));
            }
        }
        MhlCatalogRow row;
        if (first == 1) {
            row.root_path = statement->column_optional_text(0);
            if (!row.root_path) continue;
        }
        row.dest_rel_path = statement->column_text(first);
        row.size = statement->column_int64(first + 1);
        row.xxh64 = statement->column_text(first + 2);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

Result<std::vector<MhlCatalogRow>> read_verified_destination_rows(sqlite::Connection& connection,
                                                                  const fs::path& catalog_path) {
    return read_catalog_rows(connection, catalog_path, kDestinationRowsQuery, {}, 1);
}

Result<std::vector<MhlCatalogRow>> read_legacy_file_rows(sqlite::Connection& connection, const fs::path& catalog_path,
                                                         std::string_view project_id) {
    return read_catalog_rows(connection, catalog_path, kLegacyRowsQuery, {project_id}, 0);
}

Result<std::optional<std::string>> read_destination_root_text(sqlite::Connection& connection,
                                                              const fs::path& catalog_path,
                                                              std::string_view project_id,
                                                              std::string_view destination_id) {
    auto statement = connection.prepare(kRootQuery);
    if (!statement) return std::unexpected(catalog_error(catalog_path, statement.error()));
    if (auto bound = statement->bind({project_id, destination_id}); !bound) {
        return std::unexpected(catalog_error(catalog_path, bound.error()));
    }
    auto row = statement->step();
    if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
    if (!*row) return std::nullopt;
    return statement->column_optional_text(0);
}

Result<std::vector<MhlCatalogRow>> read_card_verified_rows_under(sqlite::Connection& connection,
                                                                 const fs::path& catalog_path,
                                                                 std::string_view project_id,
                                                                 std::string_view card_id,
                                                                 std::string_view destination_id,
                                                                 std::string_view scope) {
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
        rows.push_back(MhlCatalogRow{statement->column_optional_text(0), statement->column_text(1),
                                     statement->column_int64(2), statement->column_text(3)});
    }
    return rows;
}

}  // namespace quivane
