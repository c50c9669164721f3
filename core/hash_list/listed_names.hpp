// The names of a hash list's entries as a reader that takes them literally meets them on the drive.
//
// A name XML can hold is listed as it is; one it cannot hold takes an escaped form (hash_list_name_text,
// core/base/text.hpp), which must never be the real name of another entry of its folder: a literal reader would
// take that entry for the listed file. So a name's listed text depends on its folder's other entries, which are
// listed from the drive, each folder once and only when one of its entries needs the escaped form. Both kinds of
// list (classic and ASC MHL, whose directory hashes name entries the same way) write names through here.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace quivane {

class ListedNames {
public:
    // Names of entries below `root`, the folder the list's paths are relative to.
    explicit ListedNames(std::filesystem::path root) : root_(std::move(root)) {}

    // The listed text of the name `name` in the folder `folder` (relative to the root, "" for the root itself).
    std::string name_text(const std::filesystem::path& folder, std::string_view name);

    // The listed text of a "/"-separated path below the root: each name as name_text gives it in its folder, "."
    // and empty names dropped.
    std::string path_text(std::string_view relative);
    // The same for a path already split into its names.
    std::string path_text(std::span<const std::string_view> names);

private:
    // The names in `folder` (its text relative to the root) on the drive; none when it cannot be listed.
    const std::set<std::string>& names_in(const std::string& folder);
    // Appends the listed text of `name` in `folder` to `out` ("/" first unless `out` is empty), then `name` to
    // `folder`. Empty and "." names are passed over.
    void append_name(std::string& out, std::string& folder, std::string_view name);

    std::filesystem::path root_;
    std::map<std::string, std::set<std::string>> folders_;
};

}  // namespace quivane
