#include "core/catalog/card_recognition.hpp"

#include "core/catalog/migrations.hpp"

namespace quivane {

namespace fs = std::filesystem;

CardRecognitionReader::CardRecognitionReader(PooledCatalogConnection connection, fs::path catalog_path)
    : connection_(std::move(connection)), catalog_path_(std::move(catalog_path)) {}

Result<CardRecognitionReader> CardRecognitionReader::open(const fs::path& catalog_path) {
    auto connection = open_ready_catalog_connection(catalog_path);
    if (!connection) return std::unexpected(connection.error());
    return CardRecognitionReader(std::move(*connection), catalog_path);
}

Result<std::vector<CardResolution>> CardRecognitionReader::matching_cards(CardMatchQuery query,
                                                                          std::string_view project_id,
                                                                          std::string_view value) {
    return quivane::matching_cards(connection_.connection(), catalog_path_, query, project_id, value);
}

Result<std::vector<CardResolution>> CardRecognitionReader::cards_of_project(std::string_view project_id) {
    return quivane::cards_of_project(connection_.connection(), catalog_path_, project_id);
}

Result<std::optional<CardResolution>> CardRecognitionReader::card_of_marker(std::string_view project_id,
                                                                            std::string_view marker_uuid,
                                                                            const CardResolutionCheck& accept) {
    return resolve_card_marker(connection_.connection(), catalog_path_, project_id, marker_uuid, accept);
}

Result<std::optional<CardEvidenceMatch>> CardRecognitionReader::evidence_match(
    std::string_view project_id, std::string_view card_id, const std::optional<std::string>& marker_uuid,
    const CardIdentity& identity) {
    return stored_card_evidence_match(connection_.connection(), catalog_path_, project_id, card_id, marker_uuid,
                                      identity);
}

Result<std::optional<CatalogEntry>> CardRecognitionReader::recorded_copy(std::string_view project_id,
                                                                         std::string_view card_id,
                                                                         const CandidateFile& candidate) {
    return lookup_catalog_file(connection_.connection(), catalog_path_, project_id, card_id, candidate);
}

Result<CatalogCardCopies> CardRecognitionReader::card_copies(std::string_view project_id, std::string_view card_id) {
    return CatalogCardCopies::load(connection_.connection(), catalog_path_, project_id, card_id);
}

Result<ContentProof> CardRecognitionReader::confirm_named_card(std::string_view project_id, std::string_view card_id,
                                                               const fs::path& destination_root,
                                                               const fs::path& source_root,
                                                               std::span<const CandidateFile> candidates,
                                                               CardFileHashes& hashes) {
    return confirm_named_card_by_content(connection_.connection(), catalog_path_, project_id, card_id, destination_root,
                                         source_root, candidates, hashes);
}

}  // namespace quivane
