// Blank texts: the bridge tests texts for blankness but passes a text that is not blank on exactly as given. Paths
// the engine lists: written in the lossless escaped form and read back from it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/text.hpp"

namespace quivane::bridge {

// Nothing but Unicode white space.
inline bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// A folder the engine listed (a card's mount folder), as a reply carries it: its name's bytes in the escaped form of
// escaped_name_text, so a folder whose name is not UTF-8 (a card mounted at "CAM\xc9RA") keeps its real bytes.
inline std::string listed_path_text(const std::filesystem::path& path) { return escaped_name_text(path.native()); }

// The folder a request names by that form (a card's or a folder source's path, as the application sends it back):
// its real bytes. A text whose escapes would give a NUL byte, which no path holds and which the system would read
// as the end of a shorter path, is taken as it is.
inline std::filesystem::path requested_path(std::string_view text) {
    std::string bytes = name_bytes_from_escaped_text(text);
    if (bytes.find('\0') != std::string::npos) bytes = std::string(text);
    return std::filesystem::path(std::move(bytes));
}

}  // namespace quivane::bridge
