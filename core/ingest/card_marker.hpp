// Reading the card marker: the small text file a clean ingest leaves at a card's root so the card is known when it
// returns (written by core/offload/marker.hpp). Reading sits below the catalog so that opening a catalog session
// can tell a returning card from another card carrying the same names.
//
// Card content is untrusted: a marker is read only from a regular file of at most kCardMarkerMaxBytes, without
// following a symbolic link; anything else there is "no marker".
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.hpp"

namespace quivane {

inline constexpr std::string_view kCardMarkerFileName = ".quivane-card-marker";
inline constexpr std::string_view kCardMarkerProjectKey = "project_id=";
inline constexpr std::string_view kCardMarkerUuidKey = "marker_uuid=";
// A real marker is three short lines; anything larger is not one of ours.
inline constexpr std::size_t kCardMarkerMaxBytes = 64 * 1024;

// The two values of a marker file, as found in it (not trimmed or checked).
struct CardMarker {
    std::string project_id;
    std::string marker_uuid;
    bool operator==(const CardMarker&) const = default;
};

// root / ".quivane-card-marker"
std::filesystem::path card_marker_path(const std::filesystem::path& root);

// Reads lines split at line feeds (a carriage return before one is dropped). The last "project_id=" and the last
// "marker_uuid=" line give the values (keys match exactly, at the start of the line); other lines are ignored.
// None unless both keys were found.
std::optional<CardMarker> parse_card_marker(std::string_view text);

// The marker at `root`. None when nothing is there, or what is there is not a regular file (a symbolic link, a
// device, ...), is larger than kCardMarkerMaxBytes, or lacks a key. Io naming the marker path when a file or folder
// is there but cannot be read, or its content is not UTF-8.
Result<std::optional<CardMarker>> read_card_marker(const std::filesystem::path& root);

}  // namespace quivane
