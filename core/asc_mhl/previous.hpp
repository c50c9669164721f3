// Reading back the file hashes of an earlier ASC MHL v2.0 generation, so a new generation can mark unchanged
// files "verified" and refuse to silently replace a changed hash.
//
// This is a small tolerant scanner for the manifests this application writes, not an XML parser: plain,
// case-sensitive substring searches find the root start tag and, of every <hash> element, the <path> text and the
// <xxh64> start tag and value. Comments, CDATA sections and prefixed names are not recognised; everything else in
// the file is skipped. Entities are decoded in the path only. All functions are pure.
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

// Whether an element name that ends before `pos` is complete: XML white space or ">" follows it.
bool xml_name_complete_at(std::string_view text, std::size_t pos);

// The start tag of the first <{name}> element in `body` ("<" to ">" inclusive). A "<{name}" counts only when
// XML white space or ">" follows it. Errors: "missing ASC MHL element <{name}>", "unterminated ASC MHL element
// <{name}>".
std::expected<std::string_view, ManifestParseError> xml_element_start_tag(std::string_view body, std::string_view name,
                                                                          const std::filesystem::path& manifest_path);

// The raw text between that start tag and the next "</{name}>" (entities not decoded, white space kept). Adds
// the error "missing ASC MHL element </{name}>".
std::expected<std::string_view, ManifestParseError> xml_element_text(std::string_view body, std::string_view name,
                                                                     const std::filesystem::path& manifest_path);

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
