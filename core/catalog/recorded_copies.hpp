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

private:
    // Whether the names below `folder` were read, by it or a folder around it.
    bool holds(std::string_view folder) const;

    std::vector<std::string> folders_;
    std::unordered_map<std::string, std::vector<Claim>> claims_;
};

// The text of `path` below `root`, as the catalog keeps a copy's destination path: its spelling after the root's when
// it is spelled below it, else its components below the root.
std::string name_below_root(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace quivane
