// Whether a file on a destination is a copy the catalog records, asked by the clean-up of temporary files: a copy
// whose name happens to end like a temporary file's (a card file named "X.MOV.qvpart") must never be taken for one;
// and the names a destination records copies at, asked by collision planning.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/errors.hpp"
#include "core/catalog/sqlite.hpp"

namespace quivane {

// True when some project's destination state, or file row, places its copy at `file` (an absolute path): its
// destination root (for a file row, its project's folder) joined with its relative path names `file`. The file's
// folder is canonicalised first, as roots are stored; a folder that cannot be gives false. Catalog error naming
// `catalog_path` on a failed query.
Result<bool> catalog_records_copy_at(sqlite::Connection& connection, const std::filesystem::path& catalog_path,
                                     const std::filesystem::path& file);

// The names a project's primary destination records copies at, below its root, for collision planning: a name
// recorded as one file's copy is never given to another file, whatever lies at it on the drive now (its folder moved
// away and made again, the copy gone), unless every copy recorded there has that file's bytes. Read from the
// catalog before planning, a folder at a time (with everything below it), and told of the names this run gives its
// own files as it plans them. One thread only: the run's planning.
//
// A run gives a name to each of its files, so the names it gives are kept compactly (a card of 100,000 files would
// otherwise hold a map node, a claim list and two strings per file): each in one array, its texts in one buffer, the
// name mostly as its folder (kept once) followed by the card path or its file name, found through a table of name
// hashes whose every match is compared in full.
class RecordedNames {
public:
    // One file's claim on a name.
    struct Claim {
        std::int64_t file_id = 0;            // its files row; 0 for a name this run gave
        std::string card_path;               // the card file this run gave the name to; empty for a row read
        std::optional<std::uint64_t> xxh64;  // unknown for a copy this run planned and has not read
        bool verified = false;               // the row's state is "verified" (a name this run gave: false)
    };

    // Reads the rows of `destination_id` in `folder` (text below the root; empty: the root) and below it, unless a
    // folder around it was read. Catalog error naming `catalog_path`.
    Status read(sqlite::Connection& connection, const std::filesystem::path& catalog_path, std::string_view project_id,
                std::string_view destination_id, std::string folder);
    // The claims on `name` of files other than the one asking: its files row (when it has one) and its card path.
    std::vector<Claim> others(const std::string& name, std::optional<std::int64_t> file_id,
                              std::string_view card_path) const;
    // Notes that this run gives `name` to the card file at `card_path`, with the copy's XXH64 when it is known.
    void give(const std::string& name, std::string card_path, std::optional<std::uint64_t> xxh64);
    // Makes room for the names of `files` card files at once, so the run does not hold two copies of its entries
    // while they grow.
    void expect(std::size_t files);

private:
    // A name this run gave: the card path's text at `card_at` in `text_`, the name folders_given_[folder] + "/" + the
    // card path's last `name_size` bytes, or, when it is not spelled so, its own text right after the card path's.
    struct Given {
        std::uint64_t xxh64 = 0;
        std::uint32_t name_hash = 0;  // the low bits of the name's hash
        std::uint32_t card_at = 0;
        std::uint32_t card_size = 0;
        std::uint32_t folder = 0;
        std::uint32_t name_size = 0;
        bool known = false;
    };
    static constexpr std::uint32_t kOwnName = 0xffffffff;

    // Whether the names below `folder` were read, by it or a folder around it.
    bool holds(std::string_view folder) const;
    std::string_view text(std::uint32_t at, std::uint32_t size) const { return {text_.data() + at, size}; }
    bool names(const Given& given, std::string_view name) const;
    // The given entry of `card_path` at `name` (hashed `hash`), or null.
    Given* find_given(std::uint64_t hash, std::string_view name, std::string_view card_path);
    // Keeps the texts of a new given name; false when the buffer cannot address them.
    bool keep_given(std::uint64_t hash, std::string_view name, std::string_view card_path,
                    std::optional<std::uint64_t> xxh64);
    void index_given(std::uint32_t entry);
    void place(std::uint32_t entry);

    std::vector<std::string> folders_;
    // Rows read from the catalog, and a name given in a way the compact entries do not hold.
    std::unordered_map<std::string, std::vector<Claim>> claims_;
    std::vector<Given> given_;
    std::string text_;
    std::vector<std::string> folders_given_;
    std::unordered_map<std::string, std::uint32_t> folder_ids_;
    std::uint32_t last_folder_ = kOwnName;
    // Open addressing over given_: each slot an entry's index + 1, 0 when free; at most half full.
    std::vector<std::uint32_t> slots_;
    bool given_outside_ = false;  // some name given is held in claims_
};

// The text of `path` below `root`, as the catalog keeps a copy's destination path: its spelling after the root's when
// it is spelled below it, else its components below the root.
std::string name_below_root(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace quivane
