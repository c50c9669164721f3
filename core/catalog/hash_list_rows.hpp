// The verified copies a hash list names, as the catalog holds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

// One catalog row of a verified copy. `root_path` is the destination's root as the catalog stores it (rows of the
// destination tables); it is absent for legacy `files` rows, which belong to the root by their project.
struct MhlCatalogRow {
    std::optional<std::string> root_path;
    std::string dest_rel_path;  // relative to the root, date folder included
    std::int64_t size = 0;
    std::string xxh64;
    std::int64_t file_id = 0;  // the files row of the copy
};

// The distinct roots of the enabled destinations, as stored (NULL roots left out). Catalog naming `catalog_path` on
// failure.
Result<std::vector<std::string>> read_enabled_destination_roots(sqlite::Connection& connection,
                                                                const std::filesystem::path& catalog_path);

// Every verified state at an enabled destination whose stored root is one of `root_texts`, by tier, relative path
// and verification time: a hash list reads only its own destination's rows, however many other destinations and
// projects the catalog holds. None for an empty `root_texts`. Catalog naming `catalog_path` on failure or a NULL
// path, size or checksum.
Result<std::vector<MhlCatalogRow>> read_verified_destination_rows_at_roots(sqlite::Connection& connection,
                                                                           const std::filesystem::path& catalog_path,
                                                                           std::span<const std::string> root_texts);

// The legacy `files` rows of the project named by `project_id`, by relative path and copy time; errors as above.
Result<std::vector<MhlCatalogRow>> read_legacy_file_rows(sqlite::Connection& connection,
                                                         const std::filesystem::path& catalog_path,
                                                         std::string_view project_id);

// The catalogued root of the project's destination; none for a missing or disabled destination or a NULL root.
Result<std::optional<std::string>> read_destination_root_text(sqlite::Connection& connection,
                                                              const std::filesystem::path& catalog_path,
                                                              std::string_view project_id,
                                                              std::string_view destination_id);

// The card's verified copies at one enabled destination whose relative path lies under `scope` ("<scope>/..."),
// by relative path, verification time and file id; a row's root is absent when stored NULL. Catalog naming
// `catalog_path` on failure.
Result<std::vector<MhlCatalogRow>> read_card_verified_rows_under(sqlite::Connection& connection,
                                                                 const std::filesystem::path& catalog_path,
                                                                 std::string_view project_id, std::string_view card_id,
                                                                 std::string_view destination_id,
                                                                 std::string_view scope);

// Whether the files row `file_id` is a file of the card in the project. Catalog naming `catalog_path` on failure.
Result<bool> catalog_file_of_card(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                  std::int64_t file_id, std::string_view project_id, std::string_view card_id);

}  // namespace quivane
