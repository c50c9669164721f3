// Statements split over lines, as a long call may be laid out: each is still SQL run above the catalog.
#include "core/catalog/records.hpp"

// clang-format off

inline void record_split(quivane::sqlite::Connection& db, std::int64_t id) {
    auto transaction = quivane::sqlite::
        Transaction::begin(db);
    if (auto found = db.query_exists
            ("SELECT 1 FROM files WHERE id = ?1", {id}); !found) return;
}
// clang-format on
