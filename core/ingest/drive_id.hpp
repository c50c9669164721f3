// The identifier of the drive a destination root is on: a random UUID written once, never replaced, into
// "<root>/.quivane/drive-id", and read back by every later run into that root. A drive mounted at the same folder
// later (a shuttle drive of another day, one pre-sized by a stopped clone) has none, or another one, so the catalog
// can tell it from the drive its copies were recorded on (core/catalog/destination_drive.hpp). Unlike a file
// system's UUID it exists on every file system (tmpfs, FAT drives with their 32-bit serials, network shares) and is
// not shared by drives a camera or a clone formatted alike.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quivane {

// "<root>/.quivane/drive-id".
std::filesystem::path destination_drive_id_path(const std::filesystem::path& root);

// The identifier of the drive `root` is on: read from its file, or written there first when there is none. Nothing
// when it cannot be had: the root is missing, the drive refuses the write (read-only), or what lies at the file's
// name is not one of ours (a symbolic link, a folder, text that is no identifier). Never fails otherwise; nothing is
// reached through a symbolic link below the root.
std::optional<std::string> destination_drive_id(const std::filesystem::path& root);

// The same, only read: nothing when the root has no identifier yet. Writes nothing (for the plan preview).
std::optional<std::string> find_destination_drive_id(const std::filesystem::path& root);

}  // namespace quivane
