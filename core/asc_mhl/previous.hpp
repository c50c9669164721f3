// Reading back the file hashes of an earlier ASC MHL v2.0 generation, so a new generation can mark unchanged
// files "verified" and refuse to silently replace a changed hash.
//
// The manifest is parsed as XML (pugixml); only the root's namespace and version and, of every <hash> element
// below the root, its <path> text and its <xxh64> value and action attribute are read. Entities in the path are
// decoded here, by the rules of `decode_xml_entities`, so every entity form gets a precise message. All functions
// are pure.
#pragma once

#include "core/asc_mhl/manifest.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quivane::asc_mhl::manifest {

struct ManifestParseError {
    ManifestParseError(std::filesystem::path manifest_path, std::string text)
        : path(std::move(manifest_path)), message(std::move(text)) {}

    std::filesystem::path path;
    std::string message;

    // "ASC MHL prior-manifest parse failure at {path}: {message}"
    std::string display() const;
};

// One entry per path (normalised, "/"-joined), sorted by path bytes; hashes as 16 lowercase hex digits. A path
// listed twice must carry the same hash. A manifest without any file hash is an error.
std::expected<std::vector<PreviousHash>, ManifestParseError> parse_previous_hashes(
    std::string_view text, const std::filesystem::path& manifest_path);

// Decodes lt gt amp quot apos, "#x" hexadecimal and "#" decimal character references in raw element text. The
// error is the message ("unterminated XML entity", "unsupported XML entity &nbsp;", ...). Also used for the chain
// file's paths.
std::expected<std::string, std::string> decode_xml_entities(std::string_view raw);

// An unsigned integer in `base` (2..36) no larger than `max`, with an optional leading "+". The error is the
// parser's text: "cannot parse integer from empty string", "invalid digit found in string" or
// "number too large to fit in target type".
std::expected<std::uint64_t, std::string> parse_unsigned_integer(std::string_view text, unsigned base,
                                                                 std::uint64_t max);

}  // namespace quivane::asc_mhl::manifest
