// Paths as the engine compares and stores them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"

namespace quivane {

// The canonical absolute form of a path that may not exist yet: the deepest existing ancestor is canonicalised
// and the missing names are appended unchanged.
Result<std::filesystem::path> canonicalize_with_missing(const std::filesystem::path& path);

// The path's bytes as catalog text; a path that is not UTF-8 cannot be stored.
std::expected<std::string, CopyError> path_to_catalog_text(const std::filesystem::path& path);
Result<std::string> path_to_catalog_text_result(const std::filesystem::path& path);

}  // namespace quivane
