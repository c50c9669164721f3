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
#include "core/base/errors.hpp"
#include "core/base/time.hpp"
#include "core/ingest/scan.hpp"

namespace quivane {

namespace sqlite {
class Connection;
}

// Files that make up a fingerprint: the oldest ones by modification-time key.
inline constexpr std::size_t kFingerprintFileCount = 5;

// The card's volume name (the last component of `root`, or "source" when it has none or it is not UTF-8) and the
// fingerprint of `candidates`; no volume UUID, serial number or file system. Never fails.
CardIdentity identify_card(const std::filesystem::path& root, std::span<const CandidateFile> candidates);

// XXH64 (seed 0) as 16 lower-case hex digits of "quivane-fallback-card-identity-v1" followed by, for each of the
// five oldest candidates (by mtime_key, then by the raw bytes of the relative path), its relative path bytes, its
// size (u64 little-endian) and its mtime_key (i64 little-endian). A card without candidates hashes the tag alone.
std::string card_fingerprint(std::span<const CandidateFile> candidates);

// Scans `mount_path` with `filter` (the filter applies) and identifies the card; the scan's error otherwise.
Result<CardIdentity> identify_card_source(const std::filesystem::path& mount_path, const FilterPreset& filter);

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

// The one card of the project carrying this marker UUID; none for no card or several.
Result<std::optional<CardResolution>> resolve_card_marker(sqlite::Connection& connection,
                                                          const std::filesystem::path& catalog_path,
                                                          std::string_view project_id, std::string_view marker_uuid);

// The one card matching the identity's volume UUID (when it has one), else its volume serial (when it has one),
// else its fingerprint (always asked, even when empty). A value shared by several cards falls through to the next
// method; the first error is returned.
Result<std::optional<CardResolution>> resolve_card_identity_with_conn(sqlite::Connection& connection,
                                                                      const std::filesystem::path& catalog_path,
                                                                      std::string_view project_id,
                                                                      const CardIdentity& identity);

// Recognises the card mounted at `mount_path` in the project `project_id` of the catalog: none, without creating
// anything, when the catalog file cannot be looked at; otherwise through a pooled connection (schema brought up to
// date) by the card's marker of this project, then by `identify_card_source` with `filter`. Errors of the pool,
// the schema, reading the marker, the scan and the queries are returned. The calling thread must not hold a
// pooled connection of this catalog.
Result<std::optional<CardResolution>> resolve_card_source(const std::filesystem::path& catalog_path,
                                                          std::string_view project_id,
                                                          const std::filesystem::path& mount_path,
                                                          const FilterPreset& filter);

// resolve_card_source with the project id of a destination root (its canonical form as catalog text; Io when it
// has none).
Result<std::optional<CardResolution>> resolve_card_source_in_project_path(
    const std::filesystem::path& catalog_path, const std::filesystem::path& destination_root,
    const std::filesystem::path& mount_path, const FilterPreset& filter);

}  // namespace quivane
