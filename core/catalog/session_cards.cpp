// Which card row a run writes to: the stored cards that could be this card ranked by what agrees (our marker, the
// volume's UUID or serial, the names), a new row when none is proven, and the read-only resolution a preview uses.
// Owns the card-choice queries; calls the SQL wrapper and the card marker reader, and writes nothing.
#include "core/catalog/session.hpp"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <limits>
#include <system_error>

#include "core/base/saturating.hpp"
#include "core/base/time.hpp"
#include "core/catalog/camera_attribution.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/catalog/destinations.hpp"
#include "core/catalog/interrupted_runs.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/run_id.hpp"
#include "core/catalog/run_records.hpp"
#include "core/catalog/transaction_numbers.hpp"
#include "core/catalog/write_errors.hpp"
#include "core/ingest/card_marker.hpp"
#include "core/ingest/drive_id.hpp"
#include "core/platform/clock.hpp"
#include "core/catalog/session_internal.hpp"

namespace quivane {

namespace fs = std::filesystem;
using namespace session_detail;

namespace {

constexpr std::string_view kCameraIdSql =
    "SELECT id\n"
    "FROM cams\n"
    "WHERE project_id = ?1 AND name = ?2\n"
    "LIMIT 1";

// The stored cards of the ingest's camera and the one of its proposed id (a card the application recognised, whose
// names the user may have changed); the caller keeps those that hold the ingest's card folder name.
constexpr std::string_view kCardCandidatesSql =
    "SELECT cards.id, cards.cam_id, cards.card_subfolder, cards.marker_uuid, cards.volume_uuid, cards.volume_serial,\n"
    "       cards.fingerprint, COALESCE(cams.name, '')\n"
    "FROM cards\n"
    "LEFT JOIN cams ON cams.project_id = cards.project_id AND cams.id = cards.cam_id\n"
    "WHERE cards.project_id = ?1 AND (cards.cam_id = ?2 OR cards.id = ?3)\n"
    "ORDER BY cards.last_seen DESC, cards.id";

constexpr std::string_view kStoredCardSql =
    "SELECT id, cam_id, card_subfolder, marker_uuid, volume_uuid, volume_serial, fingerprint\n"
    "FROM cards\n"
    "WHERE project_id = ?1 AND id = ?2";

constexpr std::string_view kMarkerOwnerSql =
    "SELECT id\n"
    "FROM cards\n"
    "WHERE project_id = ?1 AND marker_uuid = ?2\n"
    "LIMIT 1";

constexpr std::string_view kCardIdTakenSql =
    "SELECT id\n"
    "FROM cards\n"
    "WHERE project_id = ?1 AND id = ?2\n"
    "LIMIT 1";

constexpr std::string_view kCardFolderTakenSql =
    "SELECT id\n"
    "FROM cards\n"
    "WHERE project_id = ?1 AND cam_id = ?2 AND card_subfolder = ?3\n"
    "LIMIT 1";

// Column 0 of the first row as text, or nothing without a row.
sqlite::SqlResult<std::optional<std::string>> first_text(sqlite::Connection& connection, std::string_view sql,
                                                         std::initializer_list<sqlite::Param> params) {
    auto stmt = connection.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto bound = stmt->bind(params); !bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(stmt->column_text(0));
}

// Whether `stored` is the name "<folder> (<n>)" that a card of its own got beside the card named `folder`.
bool is_card_folder_beside(std::string_view stored, std::string_view folder) {
    if (!stored.starts_with(folder)) return false;
    stored.remove_prefix(folder.size());
    if (!stored.starts_with(" (") || !stored.ends_with(")")) return false;
    const std::string_view number = stored.substr(2, stored.size() - 3);
    return !number.empty() && std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a marker UUID of this project is stored on some card row.
sqlite::SqlResult<bool> marker_names_some_card(sqlite::Connection& connection, std::string_view project_id,
                                               const std::optional<std::string>& marker_uuid) {
    if (!has_value_text(marker_uuid)) return false;
    auto owner = first_text(connection, kMarkerOwnerSql, {project_id, *marker_uuid});
    if (!owner) return std::unexpected(owner.error());
    return owner->has_value();
}

// The evidence columns of a card row, in the order the card queries select them (id, cam_id, card_subfolder,
// marker_uuid, volume_uuid, volume_serial, fingerprint).
StoredCardEvidence stored_card_of_row(sqlite::Statement& stmt) {
    return StoredCardEvidence{
        .id = stmt.column_text(0),
        .cam_id = stmt.column_text(1),
        .card_subfolder = stmt.column_text(2),
        .marker_uuid = stmt.column_optional_text(3),
        .volume_uuid = stmt.column_optional_text(4),
        .volume_serial = stmt.column_optional_text(5),
        .fingerprint = stmt.column_optional_text(6),
        .cam_name = {},
    };
}

}  // namespace

Result<std::optional<std::string>> find_catalog_camera_id(sqlite::Connection& connection, const fs::path& catalog_path,
                                                          std::string_view project_id, std::string_view cam_name) {
    auto id = first_text(connection, kCameraIdSql, {project_id, cam_name});
    if (!id) return std::unexpected(catalog_error(catalog_path, id.error()));
    return std::move(*id);
}

namespace {

// Whether a stored card holds the ingest's camera and card folder names.
bool holds_card_names(const StoredCardEvidence& card, std::string_view cam_id, const CatalogConfig& config) {
    return card.cam_id == cam_id && card.card_subfolder == config.card_subfolder;
}

// The stored cards the ingest's card may be: those of its camera under its folder name (or the name a card of its
// own got beside it) and the one of its proposed id, latest seen first.
sqlite::SqlResult<std::vector<StoredCardEvidence>> stored_cards_to_match(sqlite::Connection& connection,
                                                                         std::string_view project_id,
                                                                         std::string_view cam_id,
                                                                         const CatalogConfig& config) {
    auto stmt = connection.prepare(kCardCandidatesSql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind({project_id, cam_id, config.card_id}); !b) return std::unexpected(b.error());
    std::vector<StoredCardEvidence> candidates;
    while (true) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        StoredCardEvidence candidate = stored_card_of_row(*stmt);
        candidate.cam_name = stmt->column_text(7);
        // A card of this camera under the folder name, or under the name a card of its own got beside it.
        const bool named =
            candidate.cam_id == cam_id && (candidate.card_subfolder == config.card_subfolder ||
                                           is_card_folder_beside(candidate.card_subfolder, config.card_subfolder));
        if (named || candidate.id == config.card_id) candidates.push_back(std::move(candidate));
    }
    return candidates;
}

// The candidates the evidence does not tell apart from the ingest's card, strongest proof first; among equals the
// proposed id, then the card holding the names, then the latest seen (the query's order).
std::vector<std::pair<const StoredCardEvidence*, CardEvidenceMatch>> rank_matching_cards(
    const std::vector<StoredCardEvidence>& candidates, std::string_view cam_id, const CatalogConfig& config,
    const std::optional<std::string>& marker_uuid, bool marker_names_a_card) {
    const auto rank = [&](const StoredCardEvidence& c) {
        return c.id == config.card_id ? 0 : holds_card_names(c, cam_id, config) ? 1 : 2;
    };
    std::vector<std::pair<const StoredCardEvidence*, CardEvidenceMatch>> matched;
    for (const StoredCardEvidence& candidate : candidates) {
        const CardEvidenceMatch match =
            match_card_evidence(candidate, marker_uuid, marker_names_a_card, config.card_identity);
        if (match != CardEvidenceMatch::Different) matched.emplace_back(&candidate, match);
    }
    std::ranges::stable_sort(matched, [&](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second < b.second;
        return rank(*a.first) < rank(*b.first);
    });
    return matched;
}

// The names the chosen stored card is used under. A card proven by its marker, volume UUID or serial under the id
// the application recognised it by takes the names given with it (renamed on purpose), unless another card holds
// them. Every other stored card keeps its names: a card the application did not recognise returns to its own
// folder.
void choose_card_names(CatalogCardChoice& choice, const StoredCardEvidence& chosen,
                       const std::vector<StoredCardEvidence>& candidates, std::string_view cam_id,
                       const CatalogConfig& config) {
    const bool names_taken_by_other = std::ranges::any_of(candidates, [&](const StoredCardEvidence& c) {
        return holds_card_names(c, cam_id, config) && c.id != chosen.id;
    });
    choice.keep_names = chosen.id != config.card_id || choice.proof != CardProof::Strong || names_taken_by_other;
    if (choice.keep_names) {
        choice.cam_id = chosen.cam_id;
        choice.cam_name = chosen.cam_name;
        choice.card_subfolder = chosen.card_subfolder;
    } else {
        choice.cam_id = std::string(cam_id);
        choice.cam_name = config.cam_name;
        choice.card_subfolder = config.card_subfolder;
    }
}

// The first of `base`, "<base> (2)", "<base> (3)" ... that no card row of the camera holds and, for a card filed
// afresh, whose folder holds no other card's files (`folder_taken`). `skip_base` passes over `base` itself.
sqlite::SqlResult<std::string> free_card_folder(sqlite::Connection& connection, std::string_view project_id,
                                                std::string_view cam_id, const std::string& cam_name,
                                                const std::string& base, const CardFolderTaken& folder_taken,
                                                bool skip_base = false) {
    std::string name = base;
    for (int n = skip_base ? 2 : 1;; ++n) {
        if (n >= 2) name = base + " (" + std::to_string(n) + ")";
        auto found = first_text(connection, kCardFolderTakenSql, {project_id, cam_id, name});
        if (!found) return std::unexpected(found.error());
        if (found->has_value()) continue;
        if (folder_taken && folder_taken(cam_name, name)) continue;
        return name;
    }
}

// Another card, or one that cannot be told from the stored one: a card of its own, whose files all count as new.
// Its row needs an id and folder name of its own; the stored card keeps its row and folder untouched.
sqlite::SqlResult<CatalogCardChoice> new_card_choice(sqlite::Connection& connection, std::string_view project_id,
                                                     std::string_view cam_id, const CatalogConfig& config,
                                                     const CardFolderTaken& folder_taken = {}) {
    CatalogCardChoice choice;
    choice.card_id = config.card_id;
    choice.cam_id = std::string(cam_id);
    choice.cam_name = config.cam_name;
    choice.card_subfolder = config.card_subfolder;
    choice.new_card = true;
    const auto taken = [&](std::string_view sql,
                           std::initializer_list<sqlite::Param> params) -> sqlite::SqlResult<bool> {
        auto found = first_text(connection, sql, params);
        if (!found) return std::unexpected(found.error());
        return found->has_value();
    };
    for (int n = 2;; ++n) {
        auto id_taken = taken(kCardIdTakenSql, {project_id, choice.card_id});
        if (!id_taken) return std::unexpected(id_taken.error());
        if (!*id_taken) break;
        choice.card_id = config.card_id + "-" + std::to_string(n);
    }
    auto folder =
        free_card_folder(connection, project_id, cam_id, config.cam_name, config.card_subfolder, folder_taken);
    if (!folder) return std::unexpected(folder.error());
    choice.card_subfolder = std::move(*folder);
    return choice;
}

}  // namespace

Result<CatalogCardChoice> choose_catalog_card(sqlite::Connection& connection, const fs::path& catalog_path,
                                              std::string_view project_id, std::string_view cam_id,
                                              const CatalogConfig& config,
                                              const std::optional<std::string>& marker_uuid,
                                              const CardContentProver& prove, const CardFolderTaken& folder_taken) {
    const auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto candidates = stored_cards_to_match(connection, project_id, cam_id, config);
    if (!candidates) return fail(candidates.error());
    auto marker_names_a_card = marker_names_some_card(connection, project_id, marker_uuid);
    if (!marker_names_a_card) return fail(marker_names_a_card.error());
    const auto matched = rank_matching_cards(*candidates, cam_id, config, marker_uuid, *marker_names_a_card);

    const StoredCardEvidence* chosen = nullptr;
    // The chosen card's earlier attempts recorded no file: it is filed afresh, as a new card is.
    bool nothing_recorded = false;
    CatalogCardChoice choice;
    // A card its evidence names is that card, unless its own files say it is another one (a byte copy of the card's
    // image, shot on: the same volume UUID, other pictures under the same names).
    for (const auto& [candidate, match] : matched) {
        if (match == CardEvidenceMatch::Weak) break;
        auto proof = prove(candidate->id, CardProof::Strong);
        if (!proof) return std::unexpected(proof.error());
        if (*proof == ContentProof::Different) continue;
        chosen = candidate;
        choice.proof = CardProof::Strong;
        nothing_recorded = *proof == ContentProof::NothingRecorded;
        break;
    }
    if (chosen == nullptr) {
        // Nothing proves the card is one of them: its bytes must. The first whose catalogued files the card's
        // files are is the card.
        const StoredCardEvidence* unproven_proposed = nullptr;
        for (const auto& [candidate, match] : matched) {
            if (match != CardEvidenceMatch::Weak) continue;
            auto proof = prove(candidate->id, CardProof::Weak);
            if (!proof) return std::unexpected(proof.error());
            if (*proof == ContentProof::Proven || *proof == ContentProof::Unfinished) {
                chosen = candidate;
                choice.proof = CardProof::Weak;
                choice.proof_unfinished = *proof == ContentProof::Unfinished;
                break;
            }
            if (*proof == ContentProof::NothingRecorded && candidate->id == config.card_id)
                unproven_proposed = candidate;
        }
        // A card listed as the stored card of its proposed id, whose earlier runs recorded no file (a first attempt
        // that failed or was stopped before its first copy): it is that card, going on into its folder. Nothing of
        // the stored card counts for it unread: every file is still proven or copied.
        if (chosen == nullptr && unproven_proposed != nullptr) {
            chosen = unproven_proposed;
            choice.proof = CardProof::Weak;
            choice.proof_unfinished = true;
            nothing_recorded = true;
        }
    }
    if (chosen == nullptr) {
        auto own = new_card_choice(connection, project_id, cam_id, config, folder_taken);
        if (!own) return fail(own.error());
        return std::move(*own);
    }
    choice.card_id = chosen->id;
    choice.stored = *chosen;
    choose_card_names(choice, *chosen, *candidates, cam_id, config);
    // A card whose earlier attempt recorded nothing (one a run's hold refused, say) is filed afresh: a folder that
    // meanwhile holds another card's files is not its own.
    if (nothing_recorded && folder_taken && folder_taken(choice.cam_name, choice.card_subfolder)) {
        auto folder = free_card_folder(connection, project_id, choice.cam_id, choice.cam_name, config.card_subfolder,
                                       folder_taken, choice.card_subfolder == config.card_subfolder);
        if (!folder) return fail(folder.error());
        choice.card_subfolder = std::move(*folder);
        choice.keep_names = false;
    }
    return choice;
}

Result<ResolvedCatalogCard> resolve_catalog_card_read_only(sqlite::Connection& connection, const fs::path& catalog_path,
                                                           std::string_view project_id, const CatalogConfig& config,
                                                           const fs::path& source_root,
                                                           std::span<const CandidateFile> candidates,
                                                           const CardFolderTaken& folder_taken) {
    auto cam = find_catalog_camera_id(connection, catalog_path, project_id, config.cam_name);
    if (!cam) return std::unexpected(cam.error());
    // An ingest would insert the camera under the proposed id; its card lookup then runs with that id.
    std::string cam_id = cam->value_or(config.cam_id);
    // A card its evidence names is looked at as the run looks at it. One file of each weakly matched card is looked
    // at: a card whose bytes show it is another one is planned as the new card the run would make of it; any other
    // is taken for the one its bytes would have to prove.
    CardFileHashes hashes;
    const CardContentProver sample = [&](const std::string& card_id, CardProof evidence) {
        if (evidence == CardProof::Strong) {
            return confirm_named_card_by_content(connection, catalog_path, project_id, card_id, fs::path(project_id),
                                                 source_root, candidates, hashes);
        }
        return sample_card_by_content(connection, catalog_path, project_id, card_id, source_root, candidates, hashes);
    };
    auto card = choose_catalog_card(connection, catalog_path, project_id, cam_id, config,
                                    card_marker_of_project(source_root, project_id), sample, folder_taken);
    if (!card) return std::unexpected(card.error());
    ResolvedCatalogCard resolved{std::move(card->cam_id),   std::move(card->card_id),       card->new_card, card->proof,
                                 std::move(card->cam_name), std::move(card->card_subfolder)};
    // The run proves such a card from all its files; one that differs becomes a card of its own, under the name the
    // run would choose for it now.
    if (!resolved.new_card && resolved.proof == CardProof::Weak) {
        auto own = new_card_choice(connection, project_id, cam_id, config, folder_taken);
        if (!own) return std::unexpected(catalog_error(catalog_path, own.error()));
        resolved.other_card_subfolder = std::move(own->card_subfolder);
    }
    return resolved;
}

Result<std::optional<CardEvidenceMatch>> stored_card_evidence_match(
    sqlite::Connection& connection, const fs::path& catalog_path, std::string_view project_id, std::string_view card_id,
    const std::optional<std::string>& marker_uuid, const CardIdentity& identity) {
    const auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto stmt = connection.prepare(kStoredCardSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind({project_id, card_id}); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<CardEvidenceMatch>();
    const StoredCardEvidence stored = stored_card_of_row(*stmt);
    auto marker_names_a_card = marker_names_some_card(connection, project_id, marker_uuid);
    if (!marker_names_a_card) return fail(marker_names_a_card.error());
    return std::optional(match_card_evidence(stored, marker_uuid, *marker_names_a_card, identity));
}

std::optional<std::string> card_marker_of_project(const fs::path& source_root, std::string_view project_id) {
    auto marker = read_card_marker(source_root);
    if (!marker || !*marker || (*marker)->project_id != project_id) return std::nullopt;
    return std::move((*marker)->marker_uuid);
}

CardEvidenceMatch match_card_evidence(const StoredCardEvidence& stored, const std::optional<std::string>& marker_uuid,
                                      bool marker_names_a_card, const CardIdentity& identity) {
    const auto both = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        return has_value_text(a) && has_value_text(b);
    };
    // A volume UUID or serial is the file system's own: two that differ are two cards, whatever else agrees (a
    // marker copied with a card's contents, or left by a camera that kept hidden files when it formatted).
    if (both(stored.volume_uuid, identity.volume_uuid) && *stored.volume_uuid != *identity.volume_uuid) {
        return CardEvidenceMatch::Different;
    }
    if (both(stored.volume_serial, identity.volume_serial) && *stored.volume_serial != *identity.volume_serial) {
        return CardEvidenceMatch::Different;
    }
    // A marker is a file any copy of the card's contents carries along: it proves the card only together with the
    // stored card's own volume UUID or serial, found on the card (those that differ were refused above). A row that
    // never learnt one (written before volume UUIDs were listed, or of a card without one) proves nothing by its
    // marker: the card's bytes must, and the first such proof stores the card's UUID on the row.
    const bool volume_agrees =
        both(stored.volume_uuid, identity.volume_uuid) || both(stored.volume_serial, identity.volume_serial);
    if (has_value_text(stored.marker_uuid)) {
        if (marker_uuid == stored.marker_uuid)
            return volume_agrees ? CardEvidenceMatch::Marker : CardEvidenceMatch::Weak;
        // Another card's marker of this project names that card.
        if (has_value_text(marker_uuid)) return CardEvidenceMatch::Different;
        // The stored card was marked, this one is not: its volume UUID or serial alone does not tell it from
        // another card formatted alike.
        return CardEvidenceMatch::Weak;
    }
    if (has_value_text(marker_uuid) && marker_names_a_card) {
        // This project's marker names the card it belongs to, which is not this stored one.
        return CardEvidenceMatch::Different;
    }
    if (both(stored.volume_uuid, identity.volume_uuid)) return CardEvidenceMatch::VolumeUuid;
    if (both(stored.volume_serial, identity.volume_serial)) return CardEvidenceMatch::VolumeSerial;
    // A fingerprint (equal or not), the names, or a marker without a volume UUID or serial: nothing contradicts it
    // and nothing proves it; only its bytes can.
    return CardEvidenceMatch::Weak;
}

std::string_view card_identity_method(const CardIdentity& identity) {
    if (identity.volume_uuid) return "volume_uuid";
    if (identity.volume_serial) return "volume_serial";
    return "fingerprint";
}

}  // namespace quivane
