#include "core/offload/identity.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>
#include <sys/stat.h>
#include <xxhash.h>

#include "core/base/text.hpp"
#include "core/catalog/migrations.hpp"
#include "core/catalog/planning.hpp"
#include "core/catalog/pool.hpp"
#include "core/catalog/sqlite.hpp"
#include "core/catalog/session.hpp"
#include "core/offload/marker.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFingerprintTag = "quivane-fallback-card-identity-v1";

void append_le64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The last name of `root`, ignoring trailing separators and "." components; none for "/", "..", or a root made
// only of such components.
std::optional<std::string> last_component(const fs::path& root) {
    std::optional<std::string> last;
    for (const auto& part : root) {
        const std::string& name = part.native();
        if (name.empty() || name == ".") continue;
        last = name;
    }
    if (!last || *last == "/" || *last == "..") return std::nullopt;
    return last;
}

}  // namespace

namespace {

// The candidates a fingerprint is made of: the oldest by modification-time key, then by the raw bytes of the
// relative path, at most kFingerprintFileCount.
std::vector<const CandidateFile*> oldest_candidates(std::span<const CandidateFile> candidates) {
    struct Keyed {
        std::int64_t key;
        const CandidateFile* file;
    };
    std::vector<Keyed> order;
    order.reserve(candidates.size());
    for (const auto& c : candidates) order.push_back({mtime_key(c.modified), &c});
    // std::string's comparison is by unsigned bytes (char_traits<char>::compare is memcmp-like).
    std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.file->relative_path.native() < b.file->relative_path.native();
    });
    std::vector<const CandidateFile*> oldest;
    for (std::size_t i = 0; i < std::min(order.size(), kFingerprintFileCount); ++i)
        oldest.push_back(order[i].file);
    return oldest;
}

// The one card of the project whose catalogued files include one of the card's oldest files (same relative path,
// size and modification key within 2 s), when `accept` takes it; none for no such card or several. Each card is
// asked by its own indexed lookups.
Result<std::optional<CardResolution>> resolve_card_by_catalogued_files(sqlite::Connection& db,
                                                                       const fs::path& catalog_path,
                                                                       std::string_view project_id,
                                                                       std::span<const CandidateFile> candidates,
                                                                       const CardResolutionCheck& accept) {
    const std::vector<const CandidateFile*> oldest = oldest_candidates(candidates);
    if (oldest.empty()) return std::nullopt;
    auto cards = cards_of_project(db, catalog_path, project_id);
    if (!cards) return std::unexpected(cards.error());
    std::optional<CardResolution> holder;
    for (CardResolution& card : *cards) {
        bool holds = false;
        for (const CandidateFile* file : oldest) {
            auto entry = lookup_catalog_file(db, catalog_path, project_id, card.card_id, *file);
            if (!entry) return std::unexpected(entry.error());
            if (*entry) {
                holds = true;
                break;
            }
        }
        if (!holds) continue;
        if (holder) return std::nullopt;  // several cards hold them: nothing tells which one this is
        holder = std::move(card);
    }
    if (!holder) return std::nullopt;
    if (accept) {
        auto accepted = accept(*holder);
        if (!accepted) return std::unexpected(accepted.error());
        if (!*accepted) return std::nullopt;
    }
    return holder;
}

}  // namespace

std::string card_fingerprint(std::span<const CandidateFile> candidates) {
    std::string bytes(kFingerprintTag);
    for (const CandidateFile* file : oldest_candidates(candidates)) {
        bytes += file->relative_path.native();
        append_le64(bytes, file->size);
        append_le64(bytes, static_cast<std::uint64_t>(mtime_key(file->modified)));
    }
    return xxh64_hex(XXH64(bytes.data(), bytes.size(), 0));
}

CardIdentity identify_card(const fs::path& root, std::span<const CandidateFile> candidates) {
    CardIdentity identity;
    auto name = last_component(root);
    identity.volume_name = (name && is_valid_utf8(*name)) ? *name : "source";
    identity.fingerprint = card_fingerprint(candidates);
    return identity;
}

CatalogConfig with_content_fingerprint(CatalogConfig config, std::span<const CandidateFile> candidates) {
    if (config.card_identity.fingerprint.empty()) config.card_identity.fingerprint = card_fingerprint(candidates);
    return config;
}

Result<CardIdentity> identify_card_source(const fs::path& mount_path, const FilterPreset& filter) {
    auto report = scan_source_report(mount_path, filter, false);
    if (!report) return std::unexpected(report.error());
    return identify_card(mount_path, report->candidates);
}

Result<std::optional<CardResolution>> resolve_card_source(const fs::path& catalog_path, std::string_view project_id,
                                                          const fs::path& mount_path, const FilterPreset& filter) {
    // A card is never recognised without a catalog, and looking must not create one.
    struct stat st {};
    if (::stat(catalog_path.c_str(), &st) != 0) return std::nullopt;
    auto report = scan_source_report(mount_path, filter, false);
    if (!report) return std::unexpected(report.error());
    return resolve_identified_card(catalog_path, project_id, mount_path, identify_card(mount_path, report->candidates),
                                   report->candidates);
}

Result<std::optional<CardResolution>> resolve_identified_card(const fs::path& catalog_path, std::string_view project_id,
                                                              const fs::path& mount_path, const CardIdentity& identity,
                                                              std::span<const CandidateFile> candidates) {
    // A card is never recognised without a catalog, and looking must not create one.
    struct stat st {};
    if (::stat(catalog_path.c_str(), &st) != 0) return std::nullopt;

    auto conn = open_ready_catalog_connection(catalog_path);
    if (!conn) return std::unexpected(conn.error());
    sqlite::Connection& db = conn->connection();

    auto marker = read_card_marker(mount_path);
    if (!marker) return std::unexpected(marker.error());
    std::optional<std::string> marker_uuid;
    if (*marker && (*marker)->project_id == project_id) marker_uuid = (*marker)->marker_uuid;
    // A match counts only where nothing else the card carries says it is another card.
    const CardResolutionCheck not_contradicted = [&](const CardResolution& card) -> Result<bool> {
        auto contradicts = card_evidence_contradicts(db, catalog_path, project_id, card.card_id, marker_uuid, identity);
        if (!contradicts) return std::unexpected(contradicts.error());
        return !*contradicts;
    };
    if (marker_uuid) {
        auto found = resolve_card_marker(db, catalog_path, project_id, *marker_uuid, not_contradicted);
        if (!found || *found) return found;
    }
    auto found = resolve_card_identity_with_conn(db, catalog_path, project_id, identity, not_contradicted);
    if (!found || *found) return found;
    return resolve_card_by_catalogued_files(db, catalog_path, project_id, candidates, not_contradicted);
}

Result<std::optional<CardResolution>> resolve_card_source_in_project_path(const fs::path& catalog_path,
                                                                          const fs::path& destination_root,
                                                                          const fs::path& mount_path,
                                                                          const FilterPreset& filter) {
    auto project_id = catalog_project_id_for_master_path(destination_root);
    if (!project_id) return std::unexpected(project_id.error());
    return resolve_card_source(catalog_path, *project_id, mount_path, filter);
}

Result<std::optional<CardResolution>> resolve_identified_card_in_project_path(
    const fs::path& catalog_path, const fs::path& destination_root, const fs::path& mount_path,
    const CardIdentity& identity, std::span<const CandidateFile> candidates) {
    auto project_id = catalog_project_id_for_master_path(destination_root);
    if (!project_id) return std::unexpected(project_id.error());
    return resolve_identified_card(catalog_path, *project_id, mount_path, identity, candidates);
}

}  // namespace quivane
