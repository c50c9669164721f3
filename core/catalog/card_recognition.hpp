// The catalog as recognising an inserted card reads it: the cards of a project by what identifies them, the
// evidence a stored card holds, and the copies each recorded. The reader holds one pooled connection of its catalog
// for its life, so the thread that opened it must not take another of the same catalog meanwhile.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/base/card_identity.hpp"
#include "core/base/errors.hpp"
#include "core/catalog/catalog_object.hpp"
#include "core/catalog/cards.hpp"
#include "core/catalog/planning.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/session.hpp"

namespace quivane {

class CardRecognitionReader : public CatalogObject<CardRecognitionReader> {
public:
    // Every card of the project whose marker UUID, volume UUID, volume serial or fingerprint (`query`) is `value`.
    Result<std::vector<CardResolution>> matching_cards(CardMatchQuery query, std::string_view project_id,
                                                       std::string_view value);
    // Every card of the project, by id.
    Result<std::vector<CardResolution>> cards_of_project(std::string_view project_id);
    // The one card of the project carrying this marker UUID that `accept` takes; none for no card or several.
    Result<std::optional<CardResolution>> card_of_marker(std::string_view project_id, std::string_view marker_uuid,
                                                         const CardResolutionCheck& accept);
    // How the inserted card's evidence stands against the stored card (stored_card_evidence_match).
    Result<std::optional<CardEvidenceMatch>> evidence_match(std::string_view project_id, std::string_view card_id,
                                                            const std::optional<std::string>& marker_uuid,
                                                            const CardIdentity& identity);
    // The newest recorded copy of the card file on the stored card (lookup_catalog_file).
    Result<std::optional<CatalogEntry>> recorded_copy(std::string_view project_id, std::string_view card_id,
                                                      const CandidateFile& candidate);
    // Every copy the stored card recorded, read at once.
    Result<CatalogCardCopies> card_copies(std::string_view project_id, std::string_view card_id);
    // Whether the card at `source_root` is the stored card its evidence names, by its own files
    // (confirm_named_card_by_content).
    Result<ContentProof> confirm_named_card(std::string_view project_id, std::string_view card_id,
                                            const std::filesystem::path& destination_root,
                                            const std::filesystem::path& source_root,
                                            std::span<const CandidateFile> candidates, CardFileHashes& hashes);

private:
    friend CatalogObject;
    using CatalogObject::CatalogObject;
};

}  // namespace quivane
