// A pass that opens a transaction of its own, above the catalog.
#include "core/catalog/records.hpp"

inline quivane::Status pass(quivane::sqlite::Connection& db) {
    if (auto r = db.query_int64("SELECT 1"); !r) return {};
    auto transaction = quivane::sqlite::Transaction::begin(db);
    return write_rows(db);
}
