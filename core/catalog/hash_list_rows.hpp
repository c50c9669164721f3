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

// One row of MhlCatalogRows, its texts viewed where the rows hold them: good while the rows live.
struct MhlCatalogRowView {
    std::optional<std::string_view> root_path;
    std::uint32_t root = 0;  // the index of `root_path` among the rows' roots (meaningless without one)
    std::string_view dest_rel_path;
    std::int64_t size = 0;
    std::string_view xxh64;
    std::int64_t file_id = 0;
};

// The rows a hash list is made from, kept compactly: a card's list may be made from hundreds of thousands of rows,
// all held at once at the end of its run. Each distinct root text is kept once, every row's relative path and
// checksum text side by side in large blocks, and the rest in fixed-size records, so a row costs its texts and 40
// bytes; neither blocks nor records move once made, and growing never copies what is held. Once filled, the rows
// may be read from several threads at once.
class MhlCatalogRows {
public:
    MhlCatalogRows() = default;
    explicit MhlCatalogRows(std::span<const MhlCatalogRow> rows);
    MhlCatalogRows(MhlCatalogRows&&) noexcept = default;
    MhlCatalogRows& operator=(MhlCatalogRows&&) noexcept = default;
    MhlCatalogRows(const MhlCatalogRows&) = delete;
    MhlCatalogRows& operator=(const MhlCatalogRows&) = delete;

    void push_back(std::optional<std::string_view> root_path, std::string_view dest_rel_path, std::int64_t size,
                   std::string_view xxh64, std::int64_t file_id);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    MhlCatalogRowView operator[](std::size_t i) const;
    // The distinct root texts of the rows, in the order first met; a row's `root` indexes them.
    const std::vector<std::string>& roots() const { return roots_; }

private:
    struct Record {
        const char* text = nullptr;  // the relative path, then the checksum
        std::uint32_t path_length = 0;
        std::uint32_t xxh64_length = 0;
        std::int64_t size = 0;
        std::int64_t file_id = 0;
        std::uint32_t root = 0;  // kNoRoot when the row has none
    };
    static constexpr std::uint32_t kNoRoot = UINT32_MAX;
    static constexpr std::size_t kRecordsPerBlock = 4096;
    static constexpr std::size_t kTextBlock = 256 * 1024;

    std::uint32_t root_index(std::string_view root_path);
    const char* keep_text(std::string_view path, std::string_view xxh64);

    std::vector<std::string> roots_;
    std::vector<std::unique_ptr<Record[]>> records_;
    std::vector<std::unique_ptr<char[]>> texts_;
    char* free_text_ = nullptr;  // the room left in the last block of `texts_`
    std::size_t free_length_ = 0;
    std::size_t count_ = 0;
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
    Result<MhlCatalogRows> verified_rows_at_roots(std::span<const std::string> root_texts);

    // The legacy `files` rows of the project named by `project_id`, by relative path and copy time.
    Result<MhlCatalogRows> legacy_file_rows(std::string_view project_id);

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
