// The classic MHL v1.1 hash list: the document, its creator block, its time texts and its checksum texts.
//
// The engine only writes these lists. Every function here is pure except `mhl_creator_info` and
// `current_hostname`, which read the environment and the system's host name; none of them fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <expected>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/text.hpp"

namespace quivane {

// Who made a list, on which machine, with which tool and when.
struct MhlCreatorInfo {
    std::string name;        // username "@" hostname
    std::string username;
    std::string hostname;
    std::string tool;        // "Quivane 1.3.2"
    std::string startdate;   // ISO time text
    std::string finishdate;  // the same text as startdate
    bool operator==(const MhlCreatorInfo&) const = default;
};

// One listed file.
struct MhlEntry {
    std::string relative_path;                 // UTF-8, "/" between components, relative to the covered folder
    std::filesystem::path destination_path;    // absolute path of the copy, used to hash it again
    std::string catalog_xxh64;                 // the catalog's checksum after normalize_xxh64_hex
    std::string xxh64be;                       // 16 lowercase hex digits, most significant byte first
    std::uint64_t size = 0;                    // never 0 in a written list
    std::int64_t mtime_unix = 0;               // whole Unix seconds of the copy's modification time
    bool operator==(const MhlEntry&) const = default;
};

// The whole document, entries in the order given: UTF-8, LF line ends (the last line too), space indentation.
// `hash_date` is written into every entry's <hashdate>. All texts must be UTF-8.
std::string render_mhl_sidecar(const std::vector<MhlEntry>& entries, const MhlCreatorInfo& creator,
                               std::string_view hash_date);

// Replaces " & ' < > with their five predefined entities and the tab, line feed and carriage return with character
// references (&#9; &#10; &#13;); every other byte is copied unchanged.
std::string xml_escape(std::string_view text);

// The creator block for a list generated at `generation_time` (an ISO time text): user from USER, else LOGNAME
// (each taken when set and UTF-8, even when empty), else "unknown"; host from current_hostname().
MhlCreatorInfo mhl_creator_info(std::string_view generation_time);

// HOSTNAME when it is UTF-8 and holds something other than white space (returned untrimmed); else the system's
// host name, trimmed, when it is UTF-8 and not blank; else "unknown-host".
std::string current_hostname();

// UTC texts of whole Unix seconds on the proleptic Gregorian calendar: the ISO form "2026-06-20T14:03:09Z" and
// the file-name form "2026-06-20_140309". Years have at least four digits.
std::pair<std::string, std::string> mhl_time_strings(std::int64_t unix_seconds);
std::string format_mhl_datetime(std::int64_t unix_seconds);

// Trims Unicode white space and lowercases A-Z; the result must be exactly 16 hex digits. On anything else the
// error is "invalid xxh64 hex value: " followed by the text as it was handed in.
std::expected<std::string, std::string> normalize_xxh64_hex(std::string_view text);

// The error for malformed data met while making a list: an I/O error naming `path` whose text is `message`,
// displayed as "failed to access <path>: <message>".
QuivaneError mhl_invalid_data(const std::filesystem::path& path, std::string message);

}  // namespace quivane
