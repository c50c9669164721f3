// Putting paths from outside input under a base folder safely, and the names a copy takes when its planned
// destination is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/ingest/errors.hpp"

namespace quivane {

// True when `path` is not empty and every component is a plain name or "." (no root, no "..", no NUL byte).
bool is_safe_relative_path(const std::filesystem::path& path);

// The one join for paths that come from requests, the catalog or the card: `base` joined with `relative`, which
// must pass is_safe_relative_path. An absolute or escaping `relative` (which operator/ would let replace or leave
// the base) is refused with Io naming `base`.
Result<std::filesystem::path> checked_join(const std::filesystem::path& base, const std::filesystem::path& relative);

// Refuses (Io naming `error_path`) a value that is to become exactly one folder name: empty, ".", "..", or holding
// "/" or a NUL byte. `field` names the setting in the message.
Status check_folder_name(const std::filesystem::path& error_path, std::string_view field, std::string_view value);

// The first 8 of the 16 lower-case hex digits of an XXH64 value (its upper 32 bits, zero-padded).
std::string collision_suffix(std::uint64_t xxh64);

// `planned`'s folder joined with <stem>_<suffix> and, when the planned name has one, "." and its extension.
// A name without a stem (or not UTF-8) uses "file"; a non-UTF-8 extension counts as none.
std::filesystem::path suffixed_collision_path(const std::filesystem::path& planned, std::string_view suffix);

}  // namespace quivane
