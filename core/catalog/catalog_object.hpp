// What the catalog objects above the catalog share (card recognition, the plan preview, the backup status, the
// verification's recorder): one pooled connection of their catalog, held for their life and opened with the schema
// brought up to date, so the thread that opened one must not take another of the same catalog meanwhile. Only an
// object's own methods reach its connection; outside code sees its catalog's path and its named operations.
//
//   class Reader : public CatalogObject<Reader> {
//   public:
//       Result<Row> row(std::string_view id);  // runs its SQL on connection(), reports with catalog_path()
//   private:
//       friend CatalogObject;
//       using CatalogObject::CatalogObject;
//   };
#pragma once

#include <filesystem>
#include <utility>

#include "core/base/errors.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

class PooledCatalogObject {
public:
    const std::filesystem::path& catalog_path() const { return catalog_path_; }

protected:
    PooledCatalogObject(PooledCatalogConnection connection, std::filesystem::path catalog_path)
        : connection_(std::move(connection)), catalog_path_(std::move(catalog_path)) {}

    // A pooled connection of the catalog at `catalog_path`, its schema brought up to date (which may create the
    // file: a caller that must leave none behind looks before it opens). Errors of the pool and the schema.
    static Result<PooledCatalogConnection> open_connection(const std::filesystem::path& catalog_path);

    sqlite::Connection& connection() { return connection_.connection(); }

private:
    PooledCatalogConnection connection_;
    std::filesystem::path catalog_path_;
};

// The opening of the catalog object `Object`, which keeps its constructor to itself and this class.
template <class Object>
class CatalogObject : public PooledCatalogObject {
public:
    static Result<Object> open(const std::filesystem::path& catalog_path) {
        auto connection = open_connection(catalog_path);
        if (!connection) return std::unexpected(connection.error());
        return Object(std::move(*connection), catalog_path);
    }

protected:
    using PooledCatalogObject::PooledCatalogObject;
};

}  // namespace quivane
