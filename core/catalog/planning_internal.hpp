// Shared by the catalog's planning files (core/catalog/planning*.cpp) and nothing else.
#pragma once

#include "core/catalog/planning.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane::planning_detail {

// The entry of a row whose first columns are id, dest_rel_path, xxh64 and size.
inline CatalogEntry catalog_entry_of(const sqlite::Statement& stmt) {
    return CatalogEntry{stmt.column_int64(0), stmt.column_text(1), stmt.column_text(2), stmt.column_int64(3)};
}

}  // namespace quivane::planning_detail
