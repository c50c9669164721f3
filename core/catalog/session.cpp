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

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProjectUpsertSql =
    "INSERT INTO projects(id, name, project_path, created_at, settings_json)\n"
    "VALUES(?1, ?2, ?1, ?3, '{}')\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "  name = excluded.name,\n"
    "  project_path = excluded.project_path";

constexpr std::string_view kCameraUpsertSql =
    "INSERT INTO cams(id, project_id, name, created_at)\n"
    "VALUES(?1, ?2, ?3, ?4)\n"
    "ON CONFLICT(project_id, name) DO UPDATE SET name = excluded.name\n"
    "ON CONFLICT(project_id, id) DO UPDATE SET name = excluded.name";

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

constexpr std::string_view kCardUpsertSql =
    "INSERT INTO cards(\n"
    "  id, project_id, cam_id, card_subfolder, identity_method, marker_uuid,\n"
    "  volume_uuid, volume_serial, fingerprint, volume_name, filesystem,\n"
    "  camera_attribution_cache_key, camera_serial, camera_model, camera_lens,\n"
    "  first_seen, last_seen\n"
    ")\n"
    "VALUES(?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15)\n"
    "ON CONFLICT(project_id, id) DO UPDATE SET\n"
    "  cam_id = excluded.cam_id,\n"
    "  card_subfolder = excluded.card_subfolder,\n"
    "  identity_method = excluded.identity_method,\n"
    "  volume_name = excluded.volume_name,\n"
    "  volume_uuid = excluded.volume_uuid,\n"
    "  volume_serial = excluded.volume_serial,\n"
    "  fingerprint = excluded.fingerprint,\n"
    "  filesystem = excluded.filesystem,\n"
    "  camera_attribution_cache_key = excluded.camera_attribution_cache_key,\n"
    "  camera_serial = excluded.camera_serial,\n"
    "  camera_model = excluded.camera_model,\n"
    "  camera_lens = excluded.camera_lens,\n"
    "  last_seen = excluded.last_seen";

constexpr std::string_view kCardUpdateSql =
    "UPDATE cards\n"
    "SET identity_method = ?1,\n"
    "    volume_name = ?2,\n"
    "    volume_uuid = ?3,\n"
    "    volume_serial = ?4,\n"
    "    fingerprint = ?5,\n"
    "    filesystem = ?6,\n"
    "    camera_attribution_cache_key = ?7,\n"
    "    camera_serial = ?8,\n"
    "    camera_model = ?9,\n"
    "    camera_lens = ?10,\n"
    "    last_seen = ?11\n"
    "WHERE project_id = ?12 AND id = ?13";

constexpr std::string_view kRunInsertSql =
    "INSERT INTO ingest_runs(\n"
    "  id, project_id, cam_id, card_id, cam_display, card_display,\n"
    "  destination_volumes_json, source_volume_json,\n"
    "  started_at, finished_at, status, files_copied, files_skipped,\n"
    "  files_failed, files_filtered, warnings, bytes_copied, log_path\n"
    ")\n"
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL, 'running', 0, 0, 0, 0, 0, 0, '')";

// The codec the run read in its clips' sidecars, kept with the run so its report shows what it found.
constexpr std::string_view kRunSidecarCodecSql = "UPDATE ingest_runs SET sidecar_codec = ?1 WHERE id = ?2";

// How many files the run sets out to copy, kept from its start: a run whose process dies says how many it never
// copied from this alone.
constexpr std::string_view kRunPlannedFilesSql = "UPDATE ingest_runs SET files_planned = ?1 WHERE id = ?2";

constexpr std::string_view kRunFinishSql =
    "UPDATE ingest_runs\n"
    "SET finished_at = ?1,\n"
    "    status = ?2,\n"
    "    files_copied = ?3,\n"
    "    files_skipped = ?4,\n"
    "    files_failed = ?5,\n"
    "    files_filtered = ?6,\n"
    "    warnings = ?7,\n"
    "    bytes_copied = ?8,\n"
    "    integrity_issues_json = ?9,\n"
    "    warnings_json = ?10\n"
    "WHERE id = ?11";

std::int64_t clamp_to_i64(std::uint64_t value) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > kMax ? kMax : value);
}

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

bool has_value_text(const std::optional<std::string>& text) { return text && !text->empty(); }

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

// The identity a card row is written with: the request's, with what the stored row knows and the request lacks kept
// (a listing that lost the volume UUID never erases the stored one). A card taken for a stored one before its bytes
// were all compared keeps the stored identity: nothing of the inserted card is known to belong to that row.
CardIdentity identity_to_store(const CardIdentity& requested, const CatalogCardChoice& card) {
    if (card.new_card) return requested;
    CardIdentity identity = requested;
    const StoredCardEvidence& stored = card.stored;
    if (card.proof_unfinished) {
        identity.volume_uuid = stored.volume_uuid;
        identity.volume_serial = stored.volume_serial;
        identity.fingerprint = stored.fingerprint.value_or("");
        return identity;
    }
    if (!has_value_text(identity.volume_uuid) && has_value_text(stored.volume_uuid)) {
        identity.volume_uuid = stored.volume_uuid;
    }
    if (!has_value_text(identity.volume_serial) && has_value_text(stored.volume_serial)) {
        identity.volume_serial = stored.volume_serial;
    }
    if (identity.fingerprint.empty() && stored.fingerprint) identity.fingerprint = *stored.fingerprint;
    return identity;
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

// Another card, or one that cannot be told from the stored one: a card of its own, whose files all count as new.
// Its row needs an id and folder name of its own; the stored card keeps its row and folder untouched.
sqlite::SqlResult<CatalogCardChoice> new_card_choice(sqlite::Connection& connection, std::string_view project_id,
                                                     std::string_view cam_id, const CatalogConfig& config) {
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
    for (int n = 2;; ++n) {
        auto folder_taken = taken(kCardFolderTakenSql, {project_id, cam_id, choice.card_subfolder});
        if (!folder_taken) return std::unexpected(folder_taken.error());
        if (!*folder_taken) break;
        choice.card_subfolder = config.card_subfolder + " (" + std::to_string(n) + ")";
    }
    return choice;
}

}  // namespace

Result<CatalogCardChoice> choose_catalog_card(sqlite::Connection& connection, const fs::path& catalog_path,
                                              std::string_view project_id, std::string_view cam_id,
                                              const CatalogConfig& config,
                                              const std::optional<std::string>& marker_uuid,
                                              const CardContentProver& prove) {
    const auto fail = [&](SqliteError e) { return std::unexpected(catalog_error(catalog_path, std::move(e))); };
    auto candidates = stored_cards_to_match(connection, project_id, cam_id, config);
    if (!candidates) return fail(candidates.error());
    auto marker_names_a_card = marker_names_some_card(connection, project_id, marker_uuid);
    if (!marker_names_a_card) return fail(marker_names_a_card.error());
    const auto matched = rank_matching_cards(*candidates, cam_id, config, marker_uuid, *marker_names_a_card);

    const StoredCardEvidence* chosen = nullptr;
    CatalogCardChoice choice;
    if (!matched.empty() && matched.front().second != CardEvidenceMatch::Weak) {
        chosen = matched.front().first;
        choice.proof = CardProof::Strong;
    } else {
        // Nothing proves the card is one of them: its bytes must. The first whose catalogued files the card's
        // files are is the card.
        const StoredCardEvidence* unproven_proposed = nullptr;
        for (const auto& [candidate, match] : matched) {
            auto proof = prove(candidate->id);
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
        }
    }
    if (chosen == nullptr) {
        auto own = new_card_choice(connection, project_id, cam_id, config);
        if (!own) return fail(own.error());
        return std::move(*own);
    }
    choice.card_id = chosen->id;
    choice.stored = *chosen;
    choose_card_names(choice, *chosen, *candidates, cam_id, config);
    return choice;
}

Result<ResolvedCatalogCard> resolve_catalog_card_read_only(sqlite::Connection& connection, const fs::path& catalog_path,
                                                           std::string_view project_id, const CatalogConfig& config,
                                                           const fs::path& source_root,
                                                           std::span<const CandidateFile> candidates) {
    auto cam = find_catalog_camera_id(connection, catalog_path, project_id, config.cam_name);
    if (!cam) return std::unexpected(cam.error());
    // An ingest would insert the camera under the proposed id; its card lookup then runs with that id.
    std::string cam_id = cam->value_or(config.cam_id);
    // One file of each weakly matched card is looked at: a card whose bytes show it is another one is planned as the
    // new card the run would make of it; any other is taken for the one its bytes would have to prove.
    CardFileHashes hashes;
    const CardContentProver sample = [&](const std::string& card_id) {
        return sample_card_by_content(connection, catalog_path, project_id, card_id, source_root, candidates, hashes);
    };
    auto card = choose_catalog_card(connection, catalog_path, project_id, cam_id, config,
                                    card_marker_of_project(source_root, project_id), sample);
    if (!card) return std::unexpected(card.error());
    return ResolvedCatalogCard{std::move(card->cam_id),   std::move(card->card_id),       card->new_card, card->proof,
                               std::move(card->cam_name), std::move(card->card_subfolder)};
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

Result<bool> card_evidence_contradicts(sqlite::Connection& connection, const fs::path& catalog_path,
                                       std::string_view project_id, std::string_view card_id,
                                       const std::optional<std::string>& marker_uuid, const CardIdentity& identity) {
    auto match = stored_card_evidence_match(connection, catalog_path, project_id, card_id, marker_uuid, identity);
    if (!match) return std::unexpected(match.error());
    return *match == CardEvidenceMatch::Different;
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

std::optional<std::string> run_warnings_json(const std::vector<FileWarning>& warnings) {
    if (warnings.empty()) return std::nullopt;
    return file_warnings_json(warnings);
}

namespace {

// Makes the folder the catalog lives in, when it has one.
Status make_catalog_folder(const fs::path& catalog_path) {
    if (catalog_path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(catalog_path.parent_path(), ec);
        if (ec) return std::unexpected(QuivaneError::io_errno(catalog_path.parent_path(), ec.value()));
    }
    return {};
}

// Which stored card this is, asked first without the write guard: a card only weakly matched with a stored one is
// proven by reading its files, which may take long. The choice is made again inside the transaction with the
// verdicts found here, so it follows what the catalog holds then. Gives the verdict on each stored card the card's
// bytes were compared with; the card's files read on the way are kept in `card_file_hashes`.
Result<std::map<std::string, ContentProof>> read_card_before_writing(sqlite::Connection& db,
                                                                     const CatalogRunSetup& setup,
                                                                     const std::string& project_id,
                                                                     const std::optional<std::string>& marker,
                                                                     CardFileHashes& card_file_hashes) {
    const CatalogConfig& config = setup.config;
    const fs::path& catalog_path = config.catalog_path;
    std::map<std::string, ContentProof> verdicts;
    auto cam = find_catalog_camera_id(db, catalog_path, project_id, config.cam_name);
    if (!cam) return std::unexpected(cam.error());
    const CardContentProver read_and_compare = [&](const std::string& card_id) -> Result<ContentProof> {
        if (const auto known = verdicts.find(card_id); known != verdicts.end()) return known->second;
        auto proof = prove_card_by_content(db, catalog_path, project_id, card_id, setup.destination_root,
                                           setup.source_root, setup.candidates, card_file_hashes, setup.keep_going);
        if (proof) verdicts.emplace(card_id, *proof);
        return proof;
    };
    auto first = choose_catalog_card(db, catalog_path, project_id, cam->value_or(config.cam_id), config, marker,
                                     read_and_compare);
    if (!first) return std::unexpected(first.error());
    return verdicts;
}

// The open's write transaction: where it writes, and the context its failed writes are reported with.
struct OpenWrite {
    sqlite::Connection& db;
    const fs::path& catalog_path;
    std::uint64_t connection_number;
    std::uint64_t tx;

    std::unexpected<QuivaneError> fail(std::string_view operation, std::string_view statement, std::string text,
                                       SqliteError error) const {
        return std::unexpected(catalog_write_error_with_context(
            catalog_path, CatalogWriteContext{connection_number, tx, operation, statement}, std::move(text), error));
    }
};

// Upserts the project and the ingest's camera; gives the camera row's id (an existing row of that name keeps its id).
Result<std::string> write_project_and_camera(const OpenWrite& w, const CatalogConfig& config,
                                             const std::string& project_id, std::int64_t now) {
    if (auto r = w.db.execute(kProjectUpsertSql, {project_id, config.project_id, now}); !r) {
        return w.fail("catalog_open.insert_project", "INSERT INTO projects(...) ON CONFLICT",
                      "upserting project before cam/card/run rows", r.error());
    }
    if (auto r = w.db.execute(kCameraUpsertSql, {config.cam_id, project_id, config.cam_name, now}); !r) {
        std::string probes = catalog_fk_probes_context(w.db, {{kProjectFkProbe, {project_id}}});
        return w.fail("catalog_open.insert_cam", "INSERT INTO cams(...) ON CONFLICT", std::move(probes), r.error());
    }
    auto cam = find_catalog_camera_id(w.db, w.catalog_path, project_id, config.cam_name);
    if (!cam) return std::unexpected(cam.error());
    if (!*cam) return std::unexpected(catalog_error(w.catalog_path, sqlite::no_rows_error()));
    return std::move(**cam);
}

// Writes the chosen card's row: a row that takes the names given with the card is upserted with them, any other
// has only its identity and camera attribution refreshed. Gives the camera attribution written, the stored one
// merged with what the card shows.
Result<CameraAttributionSummary> write_card_row(const OpenWrite& w, const CatalogRunSetup& setup,
                                                const std::string& project_id, const CatalogCardChoice& card,
                                                std::int64_t now) {
    const std::string& card_id = card.card_id;
    auto cache_key = camera_attribution_cache_key(card_id, setup.source_root);
    if (!cache_key) return std::unexpected(cache_key.error());
    auto stored = read_existing_camera_attribution(w.db, w.catalog_path, project_id, card_id, *cache_key);
    if (!stored) return std::unexpected(stored.error());
    CameraAttributionSummary attribution = camera_attribution_for_write(*stored, setup.camera_summary);

    const CardIdentity identity = identity_to_store(setup.config.card_identity, card);
    const std::string_view identity_method = card_identity_method(identity);
    if (!card.keep_names) {
        auto r = w.db.execute(kCardUpsertSql, {card_id, project_id, card.cam_id, card.card_subfolder, identity_method,
                                               identity.volume_uuid, identity.volume_serial, identity.fingerprint,
                                               identity.volume_name, identity.filesystem, *cache_key,
                                               attribution.serial, attribution.model, attribution.lens, now});
        if (!r) {
            std::string probes = catalog_fk_probes_context(
                w.db, {{kProjectFkProbe, {project_id}}, {kCameraFkProbe, {project_id, card.cam_id}}});
            return w.fail("catalog_open.insert_card", "INSERT INTO cards(...) ON CONFLICT", std::move(probes),
                          r.error());
        }
    } else {
        auto r = w.db.execute(kCardUpdateSql,
                              {identity_method, identity.volume_name, identity.volume_uuid, identity.volume_serial,
                               identity.fingerprint, identity.filesystem, *cache_key, attribution.serial,
                               attribution.model, attribution.lens, now, project_id, card_id});
        if (!r) {
            std::string probes = catalog_fk_probes_context(w.db, {{kCardFkProbe, {project_id, card_id}}});
            return w.fail("catalog_open.update_existing_card_identity", "UPDATE cards SET identity_method = ...",
                          std::move(probes), r.error());
        }
    }
    return attribution;
}

// Inserts the run as "running", with the sidecar codec its clips showed.
Status insert_running_run(const OpenWrite& w, const CatalogRunSetup& setup, const std::string& run_id,
                          const std::string& project_id, const CatalogCardChoice& card, std::int64_t now) {
    const CatalogConfig& config = setup.config;
    // A run laid out under other names than it was asked for records those it used, so its history, reports and
    // hash lists name one folder.
    const std::optional<std::string> run_cam_display =
        setup.include_cam_folder && card.cam_name != config.cam_name ? card.cam_name : setup.cam_display;
    const std::optional<std::string> run_card_display =
        setup.include_card_folder && card.card_subfolder != config.card_subfolder ? card.card_subfolder
                                                                                  : setup.card_display;
    if (auto r =
            insert_ingest_run_locked(w.db, run_id, project_id, card.cam_id, card.card_id, run_cam_display,
                                     run_card_display, setup.destination_volumes_json, setup.source_volume_json, now);
        !r) {
        std::string probes = catalog_fk_probes_context(w.db, {{kProjectFkProbe, {project_id}},
                                                              {kCameraFkProbe, {project_id, card.cam_id}},
                                                              {kCardFkProbe, {project_id, card.card_id}}});
        return w.fail("catalog_open.insert_ingest_run", "INSERT INTO ingest_runs(...)", std::move(probes), r.error());
    }
    if (auto r = record_run_sidecar_codec_locked(w.db, run_id, setup.camera_summary.sidecar_codec); !r) {
        return w.fail("catalog_open.record_run_sidecar_codec", "UPDATE ingest_runs SET sidecar_codec = ...",
                      catalog_fk_probes_context(w.db, {{kRunFkProbe, {run_id}}}), r.error());
    }
    if (auto r = w.db.execute(kRunPlannedFilesSql, {clamp_to_i64(setup.candidates.size()), run_id}); !r) {
        return w.fail("catalog_open.record_run_planned_files", "UPDATE ingest_runs SET files_planned = ...",
                      catalog_fk_probes_context(w.db, {{kRunFkProbe, {run_id}}}), r.error());
    }
    return {};
}

// The card chosen in the open's transaction (the names its row holds are the ones its files are laid out and listed
// under) and the camera attribution its row was written with.
struct OpenedCard {
    CatalogCardChoice card;
    CameraAttributionSummary attribution;
};

// The open's one transaction, under the write guard: the project, camera and card rows upserted (the card chosen
// again with the verdicts read before) and the run inserted. A failure rolls it all back.
Result<OpenedCard> write_open_rows(const OpenWrite& w, const CatalogRunSetup& setup, const std::string& project_id,
                                   const std::string& run_id, std::int64_t now,
                                   const std::optional<std::string>& marker, const CardContentProver& known_verdicts) {
    auto transaction = sqlite::Transaction::begin(w.db);
    if (!transaction) {
        return w.fail("catalog_open.begin_transaction", "BEGIN DEFERRED TRANSACTION",
                      "starting catalog open transaction", transaction.error());
    }
    auto cam_id = write_project_and_camera(w, setup.config, project_id, now);
    if (!cam_id) return std::unexpected(cam_id.error());
    auto card = choose_catalog_card(w.db, w.catalog_path, project_id, *cam_id, setup.config, marker, known_verdicts);
    if (!card) return std::unexpected(card.error());
    auto attribution = write_card_row(w, setup, project_id, *card, now);
    if (!attribution) return std::unexpected(attribution.error());
    if (auto inserted = insert_running_run(w, setup, run_id, project_id, *card, now); !inserted) {
        return std::unexpected(inserted.error());
    }
    if (auto r = transaction->commit(); !r) {
        return w.fail("catalog_open.commit", "COMMIT", "committing catalog open transaction", r.error());
    }
    return OpenedCard{std::move(*card), std::move(*attribution)};
}

// After the open's transaction: upserts the project's tier-0 destination at the destination root and notes the
// drive found there. Gives since when that drive has been the one noted; nothing when the note cannot be kept,
// which trusts no catalogued copy: each is read from the medium instead.
Result<std::optional<std::int64_t>> write_tier0_destination(sqlite::Connection& db, const fs::path& catalog_path,
                                                            std::uint64_t connection_number,
                                                            const std::string& project_id, const std::string& tier0_id,
                                                            const fs::path& destination_root,
                                                            const std::optional<DriveIdentity>& drive_id,
                                                            std::int64_t now) {
    const DestinationRecord tier0{
        .last_seen_at = now,
        .id = tier0_id,
        .project_id = project_id,
        .display_name = std::string(kTier0DestinationPlaceholderName),
        .root = destination_root,
        .created_at = now,
        .tier = 0,
        .priority = 0,
        .is_volume = false,
    };
    auto tier0_written = insert_or_update_destination_locked_with_context(
        db, catalog_path, tier0,
        CatalogWriteContext{connection_number, std::nullopt, "catalog_open.upsert_tier0_destination",
                            "INSERT INTO destinations(...) ON CONFLICT"});
    if (!tier0_written) return std::unexpected(tier0_written.error());
    std::optional<std::int64_t> drive_since;
    if (auto noted = note_destination_drive_locked(db, catalog_path, project_id, tier0_id, drive_id)) {
        drive_since = *noted;
    }
    return drive_since;
}

}  // namespace

Result<CatalogDb> CatalogDb::open(CatalogRunSetup setup) {
    const CatalogConfig& config = setup.config;
    const fs::path& catalog_path = config.catalog_path;
    if (auto made = make_catalog_folder(catalog_path); !made) return std::unexpected(made.error());

    auto conn = open_ready_catalog_connection(catalog_path);
    if (!conn) return std::unexpected(conn.error());
    sqlite::Connection& db = conn->connection();
    // A card offloaded again finds its earlier run ended, should that run's process have died; a failure here
    // leaves those runs for the next look and does not keep this one from running.
    (void)end_interrupted_runs(db, catalog_path);

    auto project_id = catalog_project_id_for_master_path(setup.destination_root);
    if (!project_id) return std::unexpected(project_id.error());
    // Read (or written) before the catalog is locked: it is a file on the destination.
    const std::optional<DriveIdentity> drive_id = destination_drive_identity(setup.destination_root);

    const std::int64_t now = now_unix_seconds();
    std::string run_id = next_ingest_run_id();

    const std::optional<std::string> marker = card_marker_of_project(setup.source_root, *project_id);
    CardFileHashes card_file_hashes;
    auto verdicts = read_card_before_writing(db, setup, *project_id, marker, card_file_hashes);
    if (!verdicts) return std::unexpected(verdicts.error());
    const CardContentProver known_verdicts = [&verdicts = *verdicts](const std::string& card_id) {
        const auto known = verdicts.find(card_id);
        return Result<ContentProof>(known == verdicts.end() ? ContentProof::NothingToCompare : known->second);
    };

    // The run is held alive before its row exists, so nobody ever sees it running without its holder.
    auto alive = hold_run_alive(catalog_path, run_id);
    if (!alive) return std::unexpected(alive.error());

    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());
    const OpenWrite write{db, catalog_path, conn->number(), next_catalog_transaction_number()};
    auto opened = write_open_rows(write, setup, *project_id, run_id, now, marker, known_verdicts);
    if (!opened) return std::unexpected(opened.error());
    CatalogCardChoice& card = opened->card;
    const CameraAttributionSummary& attribution = opened->attribution;

    std::string tier0_id = tier0_destination_id_for_project(*project_id);
    auto drive_since = write_tier0_destination(db, catalog_path, conn->number(), *project_id, tier0_id,
                                               setup.destination_root, drive_id, now);
    guard->release();

    CatalogDb session{
        .conn = std::move(*conn),
        .catalog_path = catalog_path,
        .project_id = std::move(*project_id),
        .run_id = std::move(run_id),
        .tier0_destination_id = std::move(tier0_id),
        .cam_id = std::move(card.cam_id),
        .cam_name = card.cam_name,
        .card_id = std::move(card.card_id),
        .card_subfolder = card.card_subfolder,
        .date_folder = std::move(setup.date_folder),
        .layout_directories = setup.layout_directories,
        .include_cam_folder = setup.include_cam_folder,
        .include_card_folder = setup.include_card_folder,
        .dit_mode = setup.dit_mode,
        .remember_cards_automatically = config.remember_cards_automatically,
        .camera_serial = attribution.serial,
        .camera_model = attribution.model,
        .camera_lens = attribution.lens,
        .multi_camera_mismatch = attribution.multi_camera_mismatch,
        .clip_metadata = std::move(setup.clip_metadata),
        .card_proof = card.new_card ? CardProof::Weak : card.proof,
        .card_file_hashes = std::move(card_file_hashes),
        .card_copies = std::nullopt,
        .alive = std::move(*alive),
        .drive_copies_since = drive_since.value_or(std::nullopt),
        .files_planned = setup.candidates.size(),
    };
    if (!drive_since) {
        // The run row is committed already; without a finish it would show as running forever.
        session.finish_run_after_error(IngestResult{}, drive_since.error());
        return std::unexpected(drive_since.error());
    }
    return session;
}

sqlite::SqlStatus insert_ingest_run_locked(sqlite::Connection& connection, std::string_view run_id,
                                           std::string_view project_id, std::string_view cam_id,
                                           std::string_view card_id, const std::optional<std::string>& cam_display,
                                           const std::optional<std::string>& card_display,
                                           const std::optional<std::string>& destination_volumes_json,
                                           const std::optional<std::string>& source_volume_json,
                                           std::int64_t started_at) {
    return connection.execute(kRunInsertSql, {run_id, project_id, cam_id, card_id, cam_display, card_display,
                                              destination_volumes_json, source_volume_json, started_at});
}

sqlite::SqlStatus record_run_sidecar_codec_locked(sqlite::Connection& connection, std::string_view run_id,
                                                  const std::optional<std::string>& sidecar_codec) {
    if (!sidecar_codec) return {};
    return connection.execute(kRunSidecarCodecSql, {*sidecar_codec, run_id});
}

Status CatalogDb::note_destination_mounts(std::span<const DestinationMount> mounts) {
    if (mounts.empty()) return {};
    const std::uint64_t tx = next_catalog_transaction_number();
    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());
    sqlite::Connection& db = conn.connection();
    const auto write_error = [&](std::string_view operation, std::string_view statement, std::string text,
                                 SqliteError error) {
        return std::unexpected(catalog_write_error_with_context(
            catalog_path, CatalogWriteContext{conn.number(), tx, operation, statement}, std::move(text), error));
    };
    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) {
        return write_error("note_destination_mounts.begin_transaction", "BEGIN DEFERRED TRANSACTION",
                           "starting note_destination_mounts transaction", transaction.error());
    }
    for (const DestinationMount& mount : mounts) {
        auto root_text = catalog_project_id_for_master_path(mount.root);
        if (!root_text) return std::unexpected(root_text.error());
        if (auto noted = note_destination_mount_locked(db, catalog_path, *root_text, mount.depth); !noted) {
            return std::unexpected(noted.error());
        }
    }
    if (auto r = transaction->commit(); !r) {
        return write_error("note_destination_mounts.commit", "COMMIT", "committing note_destination_mounts transaction",
                           r.error());
    }
    return {};
}

Status CatalogDb::finish_run(const IngestResult& result) {
    const std::string_view status = run_status_name(result.status);
    const std::uint64_t tx = next_catalog_transaction_number();
    auto guard = acquire_catalog_write_guard(catalog_path);
    if (!guard) return std::unexpected(guard.error());
    sqlite::Connection& db = conn.connection();
    const auto write_error = [&](std::string_view operation, std::string_view statement, std::string text,
                                 SqliteError error) {
        return std::unexpected(catalog_write_error_with_context(
            catalog_path, CatalogWriteContext{conn.number(), tx, operation, statement}, std::move(text), error));
    };

    auto transaction = sqlite::Transaction::begin(db);
    if (!transaction) {
        return write_error("finish_run.begin_transaction", "BEGIN DEFERRED TRANSACTION",
                           "starting finish_run transaction", transaction.error());
    }
    const std::int64_t finished_at = now_unix_seconds();
    const std::string issues = integrity_issues_json(result.integrity_issues);
    const std::optional<std::string> warnings = run_warnings_json(result.warnings);

    if (auto r = db.execute(kRunFinishSql, {finished_at, status, clamp_to_i64(result.files_copied),
                                            clamp_to_i64(result.files_skipped), clamp_to_i64(result.files_failed),
                                            clamp_to_i64(result.files_filtered), clamp_to_i64(result.warnings.size()),
                                            clamp_to_i64(result.bytes_copied), issues, warnings, run_id});
        !r) {
        std::string probes = catalog_fk_probes_context(db, {{kRunFkProbe, {run_id}}});
        return write_error("finish_run.update_ingest_run", "UPDATE ingest_runs SET finished_at = ...",
                           std::move(probes), r.error());
    }
    if (auto r = record_run_skipped_files_locked(
            db, catalog_path, run_id, project_id, card_id, tier0_destination_id, skipped_files,
            CatalogWriteContext{conn.number(), tx, "finish_run.record_skipped_files",
                                "INSERT INTO run_file_states(...) SELECT"});
        !r) {
        return std::unexpected(r.error());
    }
    // A failed commit leaves the transaction open; the Transaction rolls it back before the guard goes.
    if (auto r = transaction->commit(); !r) {
        return write_error("finish_run.commit", "COMMIT", "committing finish_run transaction", r.error());
    }
    skipped_files.clear();
    return {};
}

void CatalogDb::finish_run_after_error(const IngestResult& reached, const QuivaneError& why) {
    IngestResult failed = reached;
    failed.status = RunStatus::Failed;
    const std::uint64_t accounted =
        saturating_add(saturating_add(failed.files_copied, failed.files_skipped), failed.files_failed);
    const std::uint64_t left = files_planned > accounted ? files_planned - accounted : 0;
    failed.files_not_copied = saturating_add(failed.files_not_copied, left);
    failed.warnings.push_back(run_stop_warning(failed.files_not_copied, why.display(), FileIssueReason::EngineError));
    (void)finish_run(failed);
}

}  // namespace quivane
