// Finding a catalogued card by what identifies it: its marker UUID, volume UUID, volume serial or fingerprint.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/card_identity.hpp"
#include "core/base/errors.hpp"

namespace quivane {

namespace sqlite {
class Connection;
}
class PooledCatalogConnection;

// The four ways a catalogued card can match: each is one fixed query over cards joined with their camera, taking
// the project id (?1) and the value (?2).
enum class CardMatchQuery : std::uint8_t { Marker, VolumeUuid, VolumeSerial, Fingerprint };

// The fixed text of a query (four lines: the SELECT with the method literal, FROM, JOIN, WHERE).
std::string_view card_match_sql(CardMatchQuery query);

// Every card of the project whose column matches `value`, in the order SQLite gives. Catalog error naming
// `catalog_path` on any failure.
Result<std::vector<CardResolution>> matching_cards(sqlite::Connection& connection,
                                                   const std::filesystem::path& catalog_path, CardMatchQuery query,
                                                   std::string_view project_id, std::string_view value);

// Every card of the project, with the method "fingerprint" (matching by its catalogued files), ordered by id.
// Catalog error naming `catalog_path` on any failure.
Result<std::vector<CardResolution>> cards_of_project(sqlite::Connection& connection,
                                                     const std::filesystem::path& catalog_path,
                                                     std::string_view project_id);

// Whether a matching card may be taken for the inserted one (its other evidence may contradict the match).
using CardResolutionCheck = std::function<Result<bool>(const CardResolution&)>;

// The one card of the project carrying this marker UUID; none for no card, several, or one `accept` refuses.
Result<std::optional<CardResolution>> resolve_card_marker(sqlite::Connection& connection,
                                                          const std::filesystem::path& catalog_path,
                                                          std::string_view project_id, std::string_view marker_uuid,
                                                          const CardResolutionCheck& accept = {});

// The one card matching the identity's volume UUID (when it has one), else its volume serial (when it has one),
// else its fingerprint (always asked, even when empty). A value shared by several cards, or a card `accept` refuses,
// falls through to the next method; the first error is returned.
Result<std::optional<CardResolution>> resolve_card_identity_with_conn(sqlite::Connection& connection,
                                                                      const std::filesystem::path& catalog_path,
                                                                      std::string_view project_id,
                                                                      const CardIdentity& identity,
                                                                      const CardResolutionCheck& accept = {});

// The marker UUID stored on the card row (project_id, card_id); none for a row without one or no such row. Catalog
// error naming `catalog_path` on a failed query.
Result<std::optional<std::string>> stored_card_marker(sqlite::Connection& connection,
                                                      const std::filesystem::path& catalog_path,
                                                      std::string_view project_id, std::string_view card_id);

// Stores `marker_uuid` on the card row (project_id, card_id), sets its identity method to "marker" and its
// last_seen to now, in one deferred transaction under the catalog write guard (taken after a transaction number).
// A missing card row is not an error. Failures are CatalogDetailed with the connection and transaction numbers and
// the operations "record_marker_uuid.begin_transaction", ".update_card_marker" or ".commit"; the transaction is
// rolled back before the guard is released. The caller must not hold the guard.
Status record_marker_uuid(PooledCatalogConnection& conn, const std::filesystem::path& catalog_path,
                          std::string_view project_id, std::string_view card_id, std::string_view marker_uuid);

// The marker rows of one card of a project, as leaving a marker on the card reads and records them. Works on a
// pooled connection it borrows (an ingest session's own), which must outlive it; used on that connection's thread.
class CardMarkerRecords {
public:
    CardMarkerRecords(PooledCatalogConnection& connection, std::filesystem::path catalog_path, std::string project_id,
                      std::string card_id);

    const std::string& project_id() const { return project_id_; }
    const std::string& card_id() const { return card_id_; }

    // The marker UUID the card's row holds (stored_card_marker).
    Result<std::optional<std::string>> stored_marker();
    // Every card of the project whose row holds `marker_uuid`.
    Result<std::vector<CardResolution>> cards_with_marker(std::string_view marker_uuid);
    // Stores `marker_uuid` on the card's row (record_marker_uuid; the caller must not hold the write guard).
    Status record_marker(std::string_view marker_uuid);

private:
    PooledCatalogConnection* connection_;
    std::filesystem::path catalog_path_;
    std::string project_id_;
    std::string card_id_;
};

}  // namespace quivane
