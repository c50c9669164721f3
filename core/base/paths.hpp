// Paths as the engine compares and stores them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/candidate.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"

namespace quivane {

// The canonical absolute form of a path that may not exist yet: the deepest existing ancestor is canonicalised
// and the missing names are appended unchanged.
Result<std::filesystem::path> canonicalize_with_missing(const std::filesystem::path& path);

// Whether `path` is `folder` or lies beneath it, name by name (both absolute and in the same form; nothing is
// resolved).
bool path_at_or_beneath(const std::filesystem::path& path, const std::filesystem::path& folder);

// A card file's path relative to its card or to a destination root, as the catalog stores it: its bytes as they
// are. A name that is not UTF-8 (a card written by another system, or mounted with another character set) is
// stored with its exact bytes, so the same file finds its row again when the card returns; what shows it as text
// escapes it (escaped_name_text, core/base/text.hpp). UTF-8 names are stored as they always were.
std::string relative_path_catalog_text(const std::filesystem::path& relative);
// The same for a card file's path: its text, without making a path of it.
inline std::string relative_path_catalog_text(const CardPath& relative) { return relative.native(); }

// A path as catalog text, for roots and other paths that are also identities: a UTF-8 path is its bytes. An absolute
// path that is not UTF-8 (a drive mounted at a folder named in Latin-1) is its escaped form (escaped_name_text) with
// the leading "/" written "\x2f" as well: no path's own text begins so, so it never names another path, and a
// UTF-8 path is stored as it always was. A relative path that is not UTF-8 cannot be stored.
std::expected<std::string, CopyError> path_to_catalog_text(const std::filesystem::path& path);
Result<std::string> path_to_catalog_text_result(const std::filesystem::path& path);
// The path a catalog text names (the inverse of path_to_catalog_text): the text itself but for the escaped form.
std::filesystem::path path_from_catalog_text(std::string_view text);
// A catalog path text as a message or a reply shows a folder: as the engine lists a path (escaped_name_text of its
// bytes, beginning "/"), the form a request sends it back in. A UTF-8 path shows as it is unless it holds what that
// form escapes (a backslash that would read as an escape, a control character, an invisible mark).
std::string catalog_path_display(std::string_view text);

}  // namespace quivane
