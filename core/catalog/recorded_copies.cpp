#include "core/catalog/recorded_copies.hpp"

#include <string_view>
#include <system_error>

#include "core/base/paths.hpp"
#include "core/catalog/write_errors.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStateAtSql =
    "SELECT 1\n"
    "FROM destination_file_states s\n"
    "JOIN destinations d ON d.project_id = s.project_id AND d.id = s.destination_id\n"
    "WHERE d.root_path = ?1\n"
    "AND s.dest_rel_path = ?2\n"
    "LIMIT 1";

constexpr std::string_view kFileAtSql =
    "SELECT 1\n"
    "FROM files f\n"
    "JOIN projects p ON p.id = f.project_id\n"
    "WHERE p.project_path = ?1\n"
    "AND f.dest_rel_path = ?2\n"
    "LIMIT 1";

}  // namespace

Result<bool> catalog_records_copy_at(sqlite::Connection& connection, const fs::path& catalog_path,
                                     const fs::path& file) {
    std::error_code ec;
    const fs::path folder = fs::canonical(file.parent_path(), ec);
    if (ec) return false;
    // Every folder above the file may be the root of a destination; the rest of the path is then the copy's
    // relative path.
    fs::path relative = file.filename();
    for (fs::path root = folder;; root = root.parent_path()) {
        const std::string root_text = root.native();
        const std::string relative_text = relative_path_catalog_text(relative);
        for (std::string_view sql : {kStateAtSql, kFileAtSql}) {
            auto stmt = connection.prepare(sql);
            if (!stmt) return std::unexpected(catalog_error(catalog_path, stmt.error()));
            if (auto bound = stmt->bind({root_text, relative_text}); !bound) {
                return std::unexpected(catalog_error(catalog_path, bound.error()));
            }
            auto row = stmt->step();
            if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
            if (*row) return true;
        }
        if (!root.has_relative_path()) return false;
        relative = root.filename() / relative;
    }
}

}  // namespace quivane
