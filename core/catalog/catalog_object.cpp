/*
 * Opens a catalog object's pooled connection through the opener that also brings its schema up to
 * date.
 */
#include "core/catalog/catalog_object.hpp"

#include "core/catalog/migrations.hpp"

namespace quivane {

Result<PooledCatalogConnection> PooledCatalogObject::open_connection(const std::filesystem::path& catalog_path) {
    return open_ready_catalog_connection(catalog_path);
}

}  // namespace quivane
