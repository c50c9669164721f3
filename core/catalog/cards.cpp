/*
 * Resolves which stored card an inserted card is, and records a card's marker UUID. Matching runs
 * one of four SELECTs joined to cams, chosen by CardMatchQuery, and card_resolutions turns their
 * rows into CardResolution values; single_match narrows these to exactly one accepted row.
 * resolve_card_identity_with_conn tries volume UUID, then volume serial, then fingerprint, and
 * stops at the first unique accepted match or error. record_marker_uuid writes the marker under
 * the catalog write guard in its own transaction, and CardMarkerRecords binds one pooled
 * connection, path, project and card so its methods need only the marker.
 */
#include "core/catalog/cards.hpp"

#include "core/base/time.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/catalog/transaction_numbers.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/platform/clock.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

// Setting the marker also switches the identity method to 'marker' and stamps last_seen in the
// same statement, so the three fields change together.
constexpr std::string_view kUpdateCardMarkerSql =
    "UPDATE cards\n"
    "SET marker_uuid = ?1,\n"
    "identity_method = 'marker',\n"
    "last_seen = ?2\n"
    "WHERE project_id = ?3 AND id = ?4";

// This query can yield no row for an unknown card, or a NULL column; stored_card_marker treats
// both as no marker.
constexpr std::string_view kStoredCardMarkerSql =
    "SELECT marker_uuid\n"
    "FROM cards\n"
    "WHERE project_id = ?1 AND id = ?2";

// The four queries differ only in the method literal and the compared column.
constexpr std::string_view kMarkerSql =
    "SELECT cards.id, cams.id, cams.name, cards.card_subfolder, 'marker', cards.last_seen\n"
    "FROM cards\n"
    "JOIN cams ON cams.project_id = cards.project_id AND cams.id = cards.cam_id\n"
    "WHERE cards.project_id = ?1 AND cards.marker_uuid = ?2";
// The method literal in column 4 becomes the resolution's identity_method, which tells callers
// which kind of evidence matched.
constexpr std::string_view kVolumeUuidSql =
    "SELECT cards.id, cams.id, cams.name, cards.card_subfolder, 'volume_uuid', cards.last_seen\n"
    "FROM cards\n"
    "JOIN cams ON cams.project_id = cards.project_id AND cams.id = cards.cam_id\n"
    "WHERE cards.project_id = ?1 AND cards.volume_uuid = ?2";
constexpr std::string_view kVolumeSerialSql =
    "SELECT cards.id, cams.id, cams.name, cards.card_subfolder, 'volume_serial', cards.last_seen\n"
    "FROM cards\n"
    "JOIN cams ON cams.project_id = cards.project_id AND cams.id = cards.cam_id\n"
    "WHERE cards.project_id = ?1 AND cards.volume_serial = ?2";
constexpr std::string_view kFingerprintSql =
    "SELECT cards.id, cams.id, cams.name, cards.card_subfolder, 'fingerprint', cards.last_seen\n"
    "FROM cards\n"
    "JOIN cams ON cams.project_id = cards.project_id AND cams.id = cards.cam_id\n"
    "WHERE cards.project_id = ?1 AND cards.fingerprint = ?2";

// Every card of the project, its method literal that of the weakest evidence.
constexpr std::string_view kProjectCardsSql =
    "SELECT cards.id, cams.id, cams.name, cards.card_subfolder, 'fingerprint', cards.last_seen\n"
    "FROM cards\n"
    "JOIN cams ON cams.project_id = cards.project_id AND cams.id = cards.cam_id\n"
    "WHERE cards.project_id = ?1\n"
    "ORDER BY cards.id";

// The rows of a card query (card id, camera id and name, card folder, method literal) as resolutions.
Result<std::vector<CardResolution>> card_resolutions(sqlite::Connection& connection, const fs::path& catalog_path,
                                                     std::string_view sql, std::initializer_list<sqlite::Param> params);

// The single match, or none when there is none, more than one, or one `accept` refuses.
Result<std::optional<CardResolution>> single_match(sqlite::Connection& connection, const fs::path& catalog_path,
                                                   CardMatchQuery query, std::string_view project_id,
                                                   std::string_view value, const CardResolutionCheck& accept) {
    // Any count other than one gives none, so two cards sharing a value are treated like no match
    // rather than picking one of them.
    auto rows = matching_cards(connection, catalog_path, query, project_id, value);
    if (!rows) return std::unexpected(rows.error());
    if (rows->size() != 1) return std::nullopt;
    // An empty `accept` takes the single row as is; a set one can fail, and its error is passed up
    // instead of being read as a refusal.
    if (accept) {
        auto accepted = accept(rows->front());
        if (!accepted) return std::unexpected(accepted.error());
        if (!*accepted) return std::nullopt;
    }
    return std::move(rows->front());
}

}  // namespace

// Maps each query kind to its SQL; the return after the switch covers a value outside the enum's
// named members by treating it as a fingerprint match.
std::string_view card_match_sql(CardMatchQuery query) {
    switch (query) {
        case CardMatchQuery::Marker:
            return kMarkerSql;
        case CardMatchQuery::VolumeUuid:
            return kVolumeUuidSql;
        case CardMatchQuery::VolumeSerial:
            return kVolumeSerialSql;
        case CardMatchQuery::Fingerprint:
            return kFingerprintSql;
    }
    return kFingerprintSql;
}

// Parameters bind positionally: ?1 is the project and ?2 the compared value.
Result<std::vector<CardResolution>> matching_cards(sqlite::Connection& connection, const fs::path& catalog_path,
                                                   CardMatchQuery query, std::string_view project_id,
                                                   std::string_view value) {
    return card_resolutions(connection, catalog_path, card_match_sql(query), {project_id, value});
}

// Every row carries the method literal 'fingerprint', whatever evidence the card actually holds.
Result<std::vector<CardResolution>> cards_of_project(sqlite::Connection& connection, const fs::path& catalog_path,
                                                     std::string_view project_id) {
    return card_resolutions(connection, catalog_path, kProjectCardsSql, {project_id});
}

namespace {

// Steps until SQLite reports no more rows; a prepare, bind or step failure drops the rows read so
// far and returns a Catalog error naming the catalog path.
Result<std::vector<CardResolution>> card_resolutions(sqlite::Connection& connection, const fs::path& catalog_path,
                                                     std::string_view sql,
                                                     std::initializer_list<sqlite::Param> params) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(catalog_error(catalog_path, statement.error()));
    if (auto bound = statement->bind(params); !bound) {
        return std::unexpected(catalog_error(catalog_path, bound.error()));
    }
    std::vector<CardResolution> rows;
    while (true) {
        auto row = statement->step();
        if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
        if (!*row) break;
        // Columns are read by position, so the field order follows the struct while the indexes
        // follow the SELECT: card id is column 0 but fills the third field. last_seen may be NULL,
        // hence the optional read.
        rows.push_back(CardResolution{
            .cam_id = statement->column_text(1),
            .cam_name = statement->column_text(2),
            .card_id = statement->column_text(0),
            .card_subfolder = statement->column_text(3),
            .identity_method = statement->column_text(4),
            .last_seen_at = statement->column_optional_int64(5),
        });
    }
    return rows;
}

}  // namespace

// Only the marker is tried here, with no fallback to volume or fingerprint evidence.
Result<std::optional<CardResolution>> resolve_card_marker(sqlite::Connection& connection, const fs::path& catalog_path,
                                                          std::string_view project_id, std::string_view marker_uuid,
                                                          const CardResolutionCheck& accept) {
    return single_match(connection, catalog_path, CardMatchQuery::Marker, project_id, marker_uuid, accept);
}

Result<std::optional<CardResolution>> resolve_card_identity_with_conn(sqlite::Connection& connection,
                                                                      const fs::path& catalog_path,
                                                                      std::string_view project_id,
                                                                      const CardIdentity& identity,
                                                                      const CardResolutionCheck& accept) {
    // Stronger evidence comes first. For a card with volume UUID U and serial S: if U matches two
    // cards, single_match gives none and S is tried; if S then matches exactly one accepted card,
    // that card is returned and the fingerprint is never queried.
    if (identity.volume_uuid) {
        auto found = single_match(connection, catalog_path, CardMatchQuery::VolumeUuid, project_id,
                                  *identity.volume_uuid, accept);
        // An error or a found card ends the search; only an empty result falls through to the next
        // kind of evidence.
        if (!found || *found) return found;
    }
    if (identity.volume_serial) {
        auto found = single_match(connection, catalog_path, CardMatchQuery::VolumeSerial, project_id,
                                  *identity.volume_serial, accept);
        if (!found || *found) return found;
    }
    return single_match(connection, catalog_path, CardMatchQuery::Fingerprint, project_id, identity.fingerprint,
                        accept);
}

Result<std::optional<std::string>> stored_card_marker(sqlite::Connection& connection, const fs::path& catalog_path,
                                                      std::string_view project_id, std::string_view card_id) {
    std::string marker;  // empty: none
    auto row =
        connection.query_first_row(kStoredCardMarkerSql, {project_id, card_id}, [&](const sqlite::Statement& stmt) {
            if (!stmt.column_is_null(0)) marker = stmt.column_text(0);
        });
    if (!row) return std::unexpected(catalog_error(catalog_path, row.error()));
    // No row, a NULL column and an empty stored text all leave marker empty, and each gives none.
    if (marker.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(marker));
}

Status record_marker_uuid(PooledCatalogConnection& conn, const fs::path& catalog_path, std::string_view project_id,
                          std::string_view card_id, std::string_view marker_uuid) {
    // The transaction number and the pooled connection's number go into every error context, so
    // each failure can be tied to this one write.
    const std::uint64_t transaction_number = next_catalog_transaction_number();
    const auto context = [&](std::string_view operation, std::string_view statement) {
        return CatalogWriteContext{conn.number(), transaction_number, operation, statement};
    };
    // The guard is declared before the transaction, so it lives for the whole function and is
    // destroyed after the transaction object.
    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());

    sqlite::Connection& db = conn.connection();
    // On any early return below, the transaction is left uncommitted; only the explicit commit
    // makes the update stick.
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) {
        return std::unexpected(catalog_write_error_with_context(
            catalog_path, context("record_marker_uuid.begin_transaction", "BEGIN DEFERRED TRANSACTION"),
            "starting record_marker_uuid transaction", transaction.error()));
    }
    // Seconds since the Unix epoch, written as last_seen by the same update.
    const std::int64_t last_seen = now_unix_seconds();
    if (auto updated = db.execute(kUpdateCardMarkerSql, {marker_uuid, last_seen, project_id, card_id}); !updated) {
        // Probe while the failed transaction is still open, so the text tells what the row saw.
        std::string probe = catalog_fk_probes_context(db, {{kCardFkProbe, {project_id, card_id}}});
        return std::unexpected(catalog_write_error_with_context(
            catalog_path, context("record_marker_uuid.update_card_marker", "UPDATE cards SET marker_uuid = ..."),
            std::move(probe), updated.error()));
    }
    // A commit failure is reported under its own operation name, separate from an update failure.
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(
            catalog_write_error_with_context(catalog_path, context("record_marker_uuid.commit", "COMMIT"),
                                             "committing record_marker_uuid transaction", committed.error()));
    }
    return {};
}

// Keeps a pointer to the pooled connection rather than owning it, so that connection must outlive
// this object; path, project and card are moved in.
CardMarkerRecords::CardMarkerRecords(PooledCatalogConnection& connection, std::filesystem::path catalog_path,
                                     std::string project_id, std::string card_id)
    : connection_(&connection),
      catalog_path_(std::move(catalog_path)),
      project_id_(std::move(project_id)),
      card_id_(std::move(card_id)) {}

Result<std::optional<std::string>> CardMarkerRecords::stored_marker() {
    return stored_card_marker(connection_->connection(), catalog_path_, project_id_, card_id_);
}

Result<std::vector<CardResolution>> CardMarkerRecords::cards_with_marker(std::string_view marker_uuid) {
    return matching_cards(connection_->connection(), catalog_path_, CardMatchQuery::Marker, project_id_, marker_uuid);
}

// Each call runs its own guarded transaction through record_marker_uuid.
Status CardMarkerRecords::record_marker(std::string_view marker_uuid) {
    return record_marker_uuid(*connection_, catalog_path_, project_id_, card_id_, marker_uuid);
}

}  // namespace quivane
