// The names of a hash list's entries as a reader that takes them literally meets them on the drive.
//
// A name is listed in the spelling the drive holds: a drive that folds letter case (exFAT, FAT, NTFS) finds a copy
// made as "DCIM/é/X.JPG" in the folder "DCIM/É" that an earlier copy made, so a list naming the card's spelling
// would name a folder that is not there for a reader that compares names exactly. Each folder on the way is listed
// from the drive (once), and a name the folder does not hold as it is takes the spelling of the one entry there
// whose letters fold to the same.
//
// A name XML can hold is listed as it is; one it cannot hold takes an escaped form (hash_list_name_text,
// core/base/text.hpp), which must never be the real name of another entry of its folder: a literal reader would
// take that entry for the listed file. So a name's listed text depends on its folder's other entries. Both kinds of
// list (classic and ASC MHL, whose directory hashes name entries the same way) write names through here.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quivane {

class ListedNames {
public:
    // Names of entries below `root`, the folder the list's paths are relative to.
    explicit ListedNames(std::filesystem::path root) : root_(std::move(root)) {}

    // The listed text of the name `name` in the folder `folder` (its names as the drive holds them, relative to the
    // root, "" for the root itself).
    std::string name_text(const std::filesystem::path& folder, std::string_view name);

    // The listed text of a "/"-separated path below the root: each name in the drive's spelling as name_text gives
    // it in its folder, "." and empty names dropped.
    std::string path_text(std::string_view relative);
    // The same for a path already split into its names.
    std::string path_text(std::span<const std::string_view> names);

private:
    // One folder's entries on the drive; none when it cannot be listed.
    struct Folder {
        std::set<std::string, std::less<>> names;
        // Folded name -> its spelling, made at the first name not held as it is; none where two entries fold alike.
        std::optional<std::unordered_map<std::string, std::optional<std::string>>> folded;
    };
    Folder& folder_at(const std::string& folder);
    // The spelling `folder` holds `name` under: the name itself, or the one entry whose letters fold to the same.
    std::string_view held_spelling(Folder& folder, std::string_view name);
    // Appends the listed text of `name` in `folder` to `out` ("/" first unless `out` is empty), then the drive's
    // spelling of `name` to `folder`. Empty and "." names are passed over.
    void append_name(std::string& out, std::string& folder, std::string_view name);

    std::filesystem::path root_;
    std::map<std::string, Folder> folders_;
};

}  // namespace quivane
