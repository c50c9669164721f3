/*
 * Each CardRecognitionReader method forwards to a free catalog function, passing the connection
 * and catalog path the CatalogObject base holds, so every read made through one reader runs on the
 * same pooled connection. The methods keep no state of their own, need no particular call order,
 * and return errors exactly as the free functions produce them.
 */
#include "core/catalog/card_recognition.hpp"

namespace quivane {

namespace fs = std::filesystem;

Result<std::vector<CardResolution>> CardRecognitionReader::matching_cards(CardMatchQuery query,
                                                                          std::string_view project_id,
                                                                          std::string_view value) {
    // The project id is passed on each call rather than stored, so one reader can serve reads for
    // several projects.
    return quivane::matching_cards(connection(), catalog_path(), query, project_id, value);
}

Result<std::vector<CardResolution>> CardRecognitionReader::cards_of_project(std::string_view project_id) {
    return quivane::cards_of_project(connection(), catalog_path(), project_id);
}

Result<std::optional<CardResolution>> CardRecognitionReader::card_of_marker(std::string_view project_id,
                                                                            std::string_view marker_uuid,
                                                                            const CardResolutionCheck& accept) {
    // `accept` is handed through by reference; the result is empty when no card, several cards, or
    // only a refused card carries the marker.
    return resolve_card_marker(connection(), catalog_path(), project_id, marker_uuid, accept);
}

Result<std::optional<CardEvidenceMatch>> CardRecognitionReader::evidence_match(
    std::string_view project_id, std::string_view card_id, const std::optional<std::string>& marker_uuid,
    const CardIdentity& identity) {
    return stored_card_evidence_match(connection(), catalog_path(), project_id, card_id, marker_uuid, identity);
}

Result<std::optional<CatalogEntry>> CardRecognitionReader::recorded_copy(std::string_view project_id,
                                                                         std::string_view card_id,
                                                                         const CandidateFile& candidate) {
    return lookup_catalog_file(connection(), catalog_path(), project_id, card_id, candidate);
}

Result<CatalogCardCopies> CardRecognitionReader::card_copies(std::string_view project_id, std::string_view card_id) {
    // Loads all of the card's recorded copies in one call, whereas recorded_copy looks up a single
    // candidate file at a time.
    return CatalogCardCopies::load(connection(), catalog_path(), project_id, card_id);
}

Result<ContentProof> CardRecognitionReader::confirm_named_card(std::string_view project_id, std::string_view card_id,
                                                               const fs::path& destination_root,
                                                               const fs::path& source_root,
                                                               std::span<const CandidateFile> candidates,
                                                               CardFileHashes& hashes) {
    // `hashes` is passed on by non-const reference, so the confirmation may write into the
    // caller's hash set.
    return confirm_named_card_by_content(connection(), catalog_path(), project_id, card_id, destination_root,
                                         source_root, candidates, hashes);
}

}  // namespace quivane
