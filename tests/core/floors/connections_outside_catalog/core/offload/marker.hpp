// A marker step handed the session's connection, one call laid out over lines.
#include "core/catalog/readers.hpp"

// clang-format off

inline quivane::Status marker(quivane::PooledCatalogConnection& pooled, CatalogDb& catalog) {
    return record_marker(catalog
                             .conn
                             .connection(), catalog.card_id);
}
// clang-format on
