// Shared by the catalog's migration files (core/catalog/migrations*.cpp) and nothing else: the steps the schema
// check (migrations_schema.cpp) takes from the migrations themselves (migrations.cpp), and the notices of catalogs
// set aside. Each is defined once, in migrations.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane::migrations_detail {

namespace fs = std::filesystem;

Status run_due_column_migrations(sqlite::Connection& connection, const fs::path& path);

Result<bool> any_column_migration_due(sqlite::Connection& connection, const fs::path& path);

Status execute_catalog_batch(sqlite::Connection& connection, const fs::path& path, const char* sql);

// The refusal of a catalog that a newer version wrote in a shape this version would have to rebuild.
QuivaneError newer_catalog_error(const fs::path& path, std::int64_t version);

// The catalogs this process set aside before rebuilding them, per catalog path, until someone takes the notice.
struct SetAsideNotices {
    std::mutex mutex;
    std::map<std::string, std::vector<CatalogSetAside>> by_catalog;
};

SetAsideNotices& set_aside_notices();

}  // namespace quivane::migrations_detail
