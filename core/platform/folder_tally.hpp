// How many files a folder holds, and how many bytes, wherever it lies: also a folder whose path is longer than the
// system takes in one call (a card whose folders nest deeper than that), reached one folder at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quivane::platform {

struct FolderTally {
    std::uint64_t files = 0;  // regular files at any depth beneath the folder
    std::uint64_t bytes = 0;  // their sizes (saturating)
};

// The regular files beneath `folder` (an absolute path, links resolved) and their bytes, symbolic links neither
// followed nor counted; a regular file at `folder` holds itself. The folder is reached one component at a time, so
// the length of its path does not matter. Nothing when it, or any folder beneath it, cannot be opened or read: the
// tally would not be the whole of it.
std::optional<FolderTally> tally_folder(const std::filesystem::path& folder);

}  // namespace quivane::platform
