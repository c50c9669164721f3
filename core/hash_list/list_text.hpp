// The pieces of a hash list every format shares: the XML text of a value, checksum and time texts, the name part of
// a list's file name, the paths of catalog rows, and the error for malformed data met while making a list, and who
// makes it on which host. Pure but for `utf8_env` and `current_hostname`; none of them fails.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/errors.hpp"

namespace quivane {

// Replaces " & ' < > with their five predefined entities and the tab, line feed and carriage return with character
// references (&#9; &#10; &#13;); every other byte is copied unchanged.
std::string xml_escape(std::string_view text);
// The same text appended to `out`.
void append_xml_escaped(std::string& out, std::string_view text);

// UTC texts of whole Unix seconds on the proleptic Gregorian calendar: the ISO form "2026-06-20T14:03:09Z" and
// the file-name form "2026-06-20_140309". Years have at least four digits.
std::pair<std::string, std::string> mhl_time_strings(std::int64_t unix_seconds);
std::string format_mhl_datetime(std::int64_t unix_seconds);
// The ISO form appended to `out`.
void append_mhl_datetime(std::string& out, std::int64_t unix_seconds);

// Trims Unicode white space and lowercases A-Z; the result must be exactly 16 hex digits. On anything else the
// error is "invalid xxh64 hex value: " followed by the text as it was handed in.
std::expected<std::string, std::string> normalize_xxh64_hex(std::string_view text);

// The error for malformed data met while making a list: an I/O error naming `path` whose text is `message`,
// displayed as "failed to access <path>: <message>".
QuivaneError mhl_invalid_data(const std::filesystem::path& path, std::string message);

// The value of the environment variable `name` when it is set and valid UTF-8.
std::optional<std::string> utf8_env(const char* name);

// HOSTNAME when it is UTF-8 and holds something other than white space (returned untrimmed); else the system's
// host name, trimmed, when it is UTF-8 and not blank; else "unknown-host".
std::string current_hostname();

// Keeps ASCII letters, digits, "-", "." and "_"; every other Unicode character becomes one "_". `text` is UTF-8.
std::string sanitize_mhl_name(std::string_view text);

// The components of a catalog's relative path text when every one is a plain name ("." and empty ones dropped);
// none for an empty or absolute path, or one with ".." or a NUL byte.
std::optional<std::vector<std::string>> plain_catalog_path_components(std::string_view text);

// The same components as views into `text`, into `parts` (cleared first); false where the above gives none.
bool plain_catalog_path_views(std::string_view text, std::vector<std::string_view>& parts);

}  // namespace quivane
