// Whether a file on a destination is a copy the catalog records, asked by the clean-up of temporary files: a copy
// whose name happens to end like a temporary file's (a card file named "X.MOV.qvpart") must never be taken for one.
#pragma once

#include <filesystem>

#include "core/base/errors.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

// True when some project's destination state, or file row, places its copy at `file` (an absolute path): its
// destination root (for a file row, its project's folder) joined with its relative path names `file`. The file's
// folder is canonicalised first, as roots are stored; a folder that cannot be gives false. Catalog error naming
// `catalog_path` on a failed query.
Result<bool> catalog_records_copy_at(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                     const std::filesystem::path& file);

}  // namespace quivane
