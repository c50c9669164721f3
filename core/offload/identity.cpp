#include "core/offload/identity.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>
#include <sys/stat.h>
#include <xxhash.h>

#include "core/base/text.hpp"
#include "core/catalog/card_recognition.hpp"
#include "core/catalog/destination_drive.hpp"
#include "core/offload/marker.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFingerprintTag = "quivane-fallback-card-identity-v1";

void append_le64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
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
    for (const auto& c : candidates)
        order.push_back({mtime_key(c.modified), &c});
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

// The cards of the project whose catalogued files include one of the card's oldest files (same relative path, size
// and modification key within 2 s), each asked by its own indexed lookups, in id order.
Result<std::vector<CardResolution>> cards_holding_oldest_files(CardRecognitionReader& catalog,
                                                               std::string_view project_id,
                                                               std::span<const CandidateFile> candidates) {
    std::vector<CardResolution> holders;
    const std::vector<const CandidateFile*> oldest = oldest_candidates(candidates);
    if (oldest.empty()) return holders;
    auto cards = catalog.cards_of_project(project_id);
    if (!cards) return std::unexpected(cards.error());
    for (CardResolution& card : *cards) {
        for (const CandidateFile* file : oldest) {
            auto entry = catalog.recorded_copy(project_id, card.card_id, *file);
            if (!entry) return std::unexpected(entry.error());
            if (*entry) {
                holders.push_back(std::move(card));
                break;
            }
        }
    }
    return holders;
}

// Which of `cards` (weakly matched: a fingerprint, the names, a marker without the stored card's volume) the
// mounted card is, by its bytes against the XXH64 the catalog recorded for each of them. The card's files are read
// smallest first (empty ones last), each at most once, and only while a read can still tell something: a card whose
// recorded bytes a file contradicts drops out, one whose bytes it bears out is confirmed. The answer is the one card
// left confirmed; failing that, the one card left that has no catalogued file at all (an attempt that recorded
// nothing); otherwise none.
Result<std::optional<CardResolution>> card_proven_by_bytes(CardRecognitionReader& catalog, std::string_view project_id,
                                                           const fs::path& mount_path,
                                                           std::vector<CardResolution> cards,
                                                           std::span<const CandidateFile> candidates) {
    if (cards.empty()) return std::nullopt;
    struct Contender {
        CardResolution card;
        CatalogCardCopies copies;
        bool confirmed = false;
        bool dropped = false;
    };
    std::vector<Contender> contenders;
    for (CardResolution& card : cards) {
        auto copies = catalog.card_copies(project_id, card.card_id);
        if (!copies) return std::unexpected(copies.error());
        contenders.push_back(Contender{std::move(card), std::move(*copies)});
    }
    std::vector<const CandidateFile*> by_size;
    for (const CandidateFile& candidate : candidates)
        by_size.push_back(&candidate);
    // Smallest first, but an empty file last: any two are equal.
    std::ranges::stable_sort(by_size, [](const CandidateFile* a, const CandidateFile* b) {
        if ((a->size == 0) != (b->size == 0)) return b->size == 0;
        if (a->size != b->size) return a->size < b->size;
        return a->relative_path.native() < b->relative_path.native();
    });
    CardFileHashes hashes;
    for (const CandidateFile* file : by_size) {
        auto key = catalog_file_key(*file);
        if (!key) continue;  // a file the catalog cannot hold proves nothing
        // The recorded copy of this file for every card still in the running.
        std::vector<std::pair<Contender*, const CatalogCopyRow*>> rows;
        for (Contender& contender : contenders) {
            if (contender.dropped) continue;
            if (const CatalogCopyRow* row = contender.copies.find(*key)) rows.emplace_back(&contender, row);
        }
        if (rows.empty()) continue;
        // A file all confirmed cards recorded alike cannot tell them apart.
        const bool tells_nothing = std::ranges::all_of(rows, [&](const auto& r) {
            return r.first->confirmed && ascii_iequals(trim_unicode_white_space(r.second->entry.xxh64),
                                                       trim_unicode_white_space(rows.front().second->entry.xxh64));
        });
        if (tells_nothing) continue;
        read_card_file(hashes, mount_path, *file);
        for (auto& [contender, row] : rows) {
            switch (card_file_bytes(hashes, *file, row->entry)) {
                case CardFileBytes::Equal:
                    contender->confirmed = true;
                    break;
                case CardFileBytes::Different:
                    contender->dropped = true;
                    break;
                case CardFileBytes::NotRead:
                case CardFileBytes::Unreadable:
                    break;
            }
        }
        const auto left = std::ranges::count_if(contenders, [](const Contender& c) { return !c.dropped; });
        if (left == 0) return std::nullopt;
        if (left == 1) {
            const auto last = std::ranges::find_if(contenders, [](const Contender& c) { return !c.dropped; });
            if (last->confirmed) return std::move(last->card);
        }
    }
    std::vector<Contender*> confirmed;
    std::vector<Contender*> unrecorded;
    for (Contender& contender : contenders) {
        if (contender.dropped) continue;
        if (contender.confirmed) confirmed.push_back(&contender);
        if (contender.copies.empty()) unrecorded.push_back(&contender);
    }
    if (confirmed.size() == 1) return std::move(confirmed.front()->card);
    if (confirmed.empty() && unrecorded.size() == 1) return std::move(unrecorded.front()->card);
    return std::nullopt;
}

// `card`, when `accept` takes it.
Result<std::optional<CardResolution>> accepted(std::optional<CardResolution> card, const CardResolutionCheck& accept) {
    if (!card) return card;
    auto taken = accept(*card);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return std::nullopt;
    return card;
}

// The cards of `cards` that `accept` takes.
Result<std::vector<CardResolution>> all_accepted(std::vector<CardResolution> cards, const CardResolutionCheck& accept) {
    std::vector<CardResolution> kept;
    for (CardResolution& card : cards) {
        auto taken = accept(card);
        if (!taken) return std::unexpected(taken.error());
        if (*taken) kept.push_back(std::move(card));
    }
    return kept;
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

    auto catalog = CardRecognitionReader::open(catalog_path);
    if (!catalog) return std::unexpected(catalog.error());

    auto marker = read_card_marker(mount_path);
    if (!marker) return std::unexpected(marker.error());
    std::optional<std::string> marker_uuid;
    if (*marker && (*marker)->project_id == project_id) marker_uuid = (*marker)->marker_uuid;
    // How the card's evidence stands against a stored card.
    const auto evidence = [&](const CardResolution& card) {
        return catalog->evidence_match(project_id, card.card_id, marker_uuid, identity);
    };
    // A match counts only where nothing else the card carries says it is another card.
    const CardResolutionCheck not_contradicted = [&](const CardResolution& card) -> Result<bool> {
        auto match = evidence(card);
        if (!match) return std::unexpected(match.error());
        return *match != CardEvidenceMatch::Different;
    };
    const auto by_bytes = [](std::optional<CardResolution> card) {
        // Known only as far as a few of its files go: the run proves every file it skips.
        if (card) card->identity_method = "fingerprint";
        return card;
    };
    // A card the marker or a volume value names is that card, by that method, when the evidence proves it and the
    // card's own files do not say it is another one (a byte copy of its image, shot on); otherwise it is only the
    // one card its bytes are tested against.
    CardFileHashes named_hashes;
    const auto proven_or_tested = [&](const CardResolution& card) -> Result<std::optional<CardResolution>> {
        auto match = evidence(card);
        if (!match) return std::unexpected(match.error());
        if (*match == CardEvidenceMatch::Marker || *match == CardEvidenceMatch::VolumeUuid ||
            *match == CardEvidenceMatch::VolumeSerial) {
            auto confirmed = catalog->confirm_named_card(project_id, card.card_id, fs::path(project_id), mount_path,
                                                         candidates, named_hashes);
            if (!confirmed) return std::unexpected(confirmed.error());
            if (*confirmed == ContentProof::Different) return std::optional<CardResolution>();
            return std::optional(card);
        }
        auto tested = card_proven_by_bytes(*catalog, project_id, mount_path, {card}, candidates);
        if (!tested) return tested;
        return by_bytes(std::move(*tested));
    };

    if (marker_uuid) {
        auto named = catalog->card_of_marker(project_id, *marker_uuid, not_contradicted);
        if (!named) return std::unexpected(named.error());
        if (*named) return proven_or_tested(**named);
    }
    for (const auto& [value, query] : {std::pair{identity.volume_uuid, CardMatchQuery::VolumeUuid},
                                       std::pair{identity.volume_serial, CardMatchQuery::VolumeSerial}}) {
        if (!value) continue;
        auto rows = catalog->matching_cards(query, project_id, *value);
        if (!rows) return std::unexpected(rows.error());
        if (rows->size() != 1) continue;  // a value shared by several cards tells nothing
        auto named = accepted(std::move(rows->front()), not_contradicted);
        if (!named) return std::unexpected(named.error());
        if (!*named) continue;
        auto found = proven_or_tested(**named);
        if (!found || *found) return found;
    }
    // Weak evidence: every card of the fingerprint, then every card holding some of the card's oldest files, tested
    // by the card's bytes until one group gives an answer.
    auto printed = catalog->matching_cards(CardMatchQuery::Fingerprint, project_id, identity.fingerprint);
    if (!printed) return std::unexpected(printed.error());
    auto by_print = all_accepted(std::move(*printed), not_contradicted);
    if (!by_print) return std::unexpected(by_print.error());
    auto found = card_proven_by_bytes(*catalog, project_id, mount_path, *by_print, candidates);
    if (!found || *found) return found ? by_bytes(std::move(*found)) : found;
    auto holders = cards_holding_oldest_files(*catalog, project_id, candidates);
    if (!holders) return std::unexpected(holders.error());
    auto by_files = all_accepted(std::move(*holders), not_contradicted);
    if (!by_files) return std::unexpected(by_files.error());
    std::erase_if(*by_files, [&](const CardResolution& card) {
        return std::ranges::any_of(*by_print,
                                   [&](const CardResolution& tried) { return tried.card_id == card.card_id; });
    });
    found = card_proven_by_bytes(*catalog, project_id, mount_path, std::move(*by_files), candidates);
    if (!found) return found;
    return by_bytes(std::move(*found));
}

Result<std::optional<CardResolution>> resolve_card_source_in_project_path(const fs::path& catalog_path,
                                                                          const fs::path& destination_root,
                                                                          const fs::path& mount_path,
                                                                          const FilterPreset& filter) {
    auto project_id = destination_project_id(catalog_path, destination_root);
    if (!project_id) return std::unexpected(project_id.error());
    return resolve_card_source(catalog_path, *project_id, mount_path, filter);
}

Result<std::optional<CardResolution>> resolve_identified_card_in_project_path(
    const fs::path& catalog_path, const fs::path& destination_root, const fs::path& mount_path,
    const CardIdentity& identity, std::span<const CandidateFile> candidates) {
    auto project_id = destination_project_id(catalog_path, destination_root);
    if (!project_id) return std::unexpected(project_id.error());
    return resolve_identified_card(catalog_path, *project_id, mount_path, identity, candidates);
}

}  // namespace quivane
