// The catalog's own objects hold its connections.
#include "core/catalog/pool.hpp"

class CardReader {
public:
    // Opens a ready catalog connection for the path and moves it into the reader.
    static quivane::Result<CardReader> open(const std::filesystem::path& path) {
        auto connection = quivane::open_ready_catalog_connection(path);
        return CardReader(std::move(*connection));
    }

private:
    // The reader owns its pooled connection; db() reaches the sqlite connection inside it.
    quivane::PooledCatalogConnection connection_;
    quivane::sqlite::Connection& db() { return connection_.connection(); }
};
