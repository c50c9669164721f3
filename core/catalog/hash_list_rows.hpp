// The verified copies a hash list names, as the catalog holds them.
#pragma once

#include <cstdint>
#include <memory>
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

// The catalog as a run's hash lists read it: one reader over a connection, the session's own (borrowed) or a
// read-only one of its own (owned, for a list written on another thread). Every read fails with a Catalog error
// naming the catalog file. A reader is used on one thread at a time.
class HashListRows {
public:
    // Reads through `connection`, which must outlive the reader.
    HashListRows(sqlite::Connection& connection, std::filesystem::path catalog_path);
    // A reader over a read-only connection of its own to the catalog at `catalog_path`.
    static Result<HashListRows> open_read_only(const std::filesystem::path& catalog_path);

    HashListRows(HashListRows&& other) noexcept;
    HashListRows& operator=(HashListRows&&) = delete;
    HashListRows(const HashListRows&) = delete;
    HashListRows& operator=(const HashListRows&) = delete;
    ~HashListRows();

    const std::filesystem::path& catalog_path() const { return catalog_path_; }

    // Whether the catalog holds destination tables (a catalog of an old shape lists its legacy `files` rows).
    Result<bool> has_destination_tables();

    // The distinct roots of the enabled destinations, as stored (NULL roots left out).
    Result<std::vector<std::string>> enabled_destination_roots();

    // Every verified state at an enabled destination whose stored root is one of `root_texts`, by tier, relative
    // path and verification time: a hash list reads only its own destination's rows, however many other
    // destinations and projects the catalog holds. None for an empty `root_texts`. A NULL path, size or checksum
    // fails.
    Result<std::vector<MhlCatalogRow>> verified_rows_at_roots(std::span<const std::string> root_texts);

    // The legacy `files` rows of the project named by `project_id`, by relative path and copy time.
    Result<std::vector<MhlCatalogRow>> legacy_file_rows(std::string_view project_id);

    // The catalogued root of the project's destination; none for a missing or disabled destination or a NULL root.
    Result<std::optional<std::string>> destination_root_text(std::string_view project_id,
                                                             std::string_view destination_id);

    // The card's verified copies at one enabled destination whose relative path lies under `scope`
    // ("<scope>/..."), by relative path, verification time and file id; a row's root is absent when stored NULL.
    Result<std::vector<MhlCatalogRow>> card_verified_rows_under(std::string_view project_id, std::string_view card_id,
                                                                std::string_view destination_id,
                                                                std::string_view scope);

    // Whether the files row `file_id` is a file of the card in the project.
    Result<bool> file_of_card(std::int64_t file_id, std::string_view project_id, std::string_view card_id);

private:
    HashListRows(std::unique_ptr<sqlite::Connection> owned, std::filesystem::path catalog_path);

    std::unique_ptr<sqlite::Connection> owned_;
    sqlite::Connection* connection_;
    std::filesystem::path catalog_path_;
};

}  // namespace quivane
