// Telling a mounted card apart from every other card, and finding it again in a project's catalog.
//
// A card's identity is its volume name and a fingerprint of its five oldest candidate files. Recognition asks the
// catalog, in this order, for the card named by the card's marker file, then for the card with the identity's volume
// UUID, volume serial number and fingerprint; a value shared by several catalogued cards never counts as a match.
// Everything runs on the calling thread; the catalog is only read (apart from bringing its schema up to date).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/base/card_identity.hpp"
#include "core/base/catalog_config.hpp"
#include "core/base/errors.hpp"
#include "core/base/time.hpp"
#include "core/catalog/cards.hpp"
#include "core/ingest/scan.hpp"

namespace quivane {

// Files that make up a fingerprint: the oldest ones by modification-time key.
inline constexpr std::size_t kFingerprintFileCount = 5;

// The card's volume name (the last component of `root`, or "source" when it has none or it is not UTF-8) and the
// fingerprint of `candidates`; no volume UUID, serial number or file system. Never fails.
CardIdentity identify_card(const std::filesystem::path& root, std::span<const CandidateFile> candidates);

// XXH64 (seed 0) as 16 lower-case hex digits of "quivane-fallback-card-identity-v1" followed by, for each of the
// five oldest candidates (by mtime_key, then by the raw bytes of the relative path), its relative path bytes, its
// size (u64 little-endian) and its mtime_key (i64 little-endian). A card without candidates hashes the tag alone.
std::string card_fingerprint(std::span<const CandidateFile> candidates);

// `config` with, when its card identity carries no fingerprint (a folder source, or a card listed before its files
// were looked at), the fingerprint of the card's own files: a card is known by its contents, never by its path.
CatalogConfig with_content_fingerprint(CatalogConfig config, std::span<const CandidateFile> candidates);

// Scans `mount_path` with `filter` (the filter applies) and identifies the card; the scan's error otherwise.
Result<CardIdentity> identify_card_source(const std::filesystem::path& mount_path, const FilterPreset& filter);

// Recognises the card mounted at `mount_path` in the project `project_id` of the catalog: none, without creating
// anything, when the catalog file cannot be looked at; otherwise through a pooled connection (schema brought up to
// date) by the card's marker of this project, then by `identify_card_source` with `filter`. Errors of the pool,
// the schema, reading the marker, the scan and the queries are returned. The calling thread must not hold a
// pooled connection of this catalog.
Result<std::optional<CardResolution>> resolve_card_source(const std::filesystem::path& catalog_path,
                                                          std::string_view project_id,
                                                          const std::filesystem::path& mount_path,
                                                          const FilterPreset& filter);

// resolve_card_source in the project a destination root's runs are filed under (destination_project_id; Io when the
// root has no canonical form).
Result<std::optional<CardResolution>> resolve_card_source_in_project_path(const std::filesystem::path& catalog_path,
                                                                          const std::filesystem::path& destination_root,
                                                                          const std::filesystem::path& mount_path,
                                                                          const FilterPreset& filter);

// resolve_card_source with the identity and the files the caller has found already (the card's scan, with its
// volume's own UUID, serial and file system), so the card is not scanned again. A card is known by its evidence
// when that proves it (`match_card_evidence`): this project's marker on a card row whose volume UUID or serial is
// the card's, or the one card row with its volume UUID or serial (and no marker the card lacks), unless the card's
// own files say it is another card (`confirm_named_card_by_content` against the destination root the project id
// names: a file exactly as recorded proves it without a read; otherwise the first catalogued file read tells). Weaker
// evidence only names the cards the card's bytes are tested against (a few of its files, smallest first, against the
// catalog's XXH64 of them): the card row its marker names, the one its volume value names, every card of its
// fingerprint, then every card whose catalogued files include some of its five oldest (a card whose fingerprint
// changed since). Of twins that share a fingerprint the one whose recorded files the card's bytes are is found; a
// card whose bytes are none of theirs is not recognised; a card row that recorded no file at all (an attempt
// that failed before its first copy) is taken when it is the only one left. Such a card is reported with the method
// "fingerprint": the run proves every file it skips. A card whose other evidence contradicts a match (its volume UUID
// or serial differs from the stored one, or it carries another card's marker of this project) is passed over.
Result<std::optional<CardResolution>> resolve_identified_card(const std::filesystem::path& catalog_path,
                                                              std::string_view project_id,
                                                              const std::filesystem::path& mount_path,
                                                              const CardIdentity& identity,
                                                              std::span<const CandidateFile> candidates);

// resolve_identified_card in the project a destination root's runs are filed under (destination_project_id; Io when
// the root has no canonical form).
Result<std::optional<CardResolution>> resolve_identified_card_in_project_path(
    const std::filesystem::path& catalog_path, const std::filesystem::path& destination_root,
    const std::filesystem::path& mount_path, const CardIdentity& identity, std::span<const CandidateFile> candidates);

}  // namespace quivane
