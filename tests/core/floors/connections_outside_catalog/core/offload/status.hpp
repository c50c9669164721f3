// A status that opens the catalog itself: a sqlite::Connection named in a comment is no connection.
#include "core/catalog/readers.hpp"

inline quivane::Status status(const std::filesystem::path& path) {
    auto conn = quivane::open_ready_catalog_connection(path);
    quivane::sqlite::Connection& db = conn->connection();
    return count_cards(db, path);
}

inline quivane::Status asked(CardReader& reader) { return reader.cards(); }
