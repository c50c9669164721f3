// The identifier of the drive a destination root is on: a random UUID written once, never replaced, into
// "<root>/.quivane/drive-id", and read back by every later run into that root. A drive mounted at the same folder
// later (a shuttle drive of another day, one pre-sized by a stopped clone) has none, or another one, so the catalog
// can tell it from the drive its copies were recorded on (core/catalog/destination_drive.hpp). Unlike a file
// system's UUID it exists on every file system (tmpfs, FAT drives with their 32-bit serials, network shares) and is
// not shared by drives a camera or a clone formatted alike.
//
// A file is copied with everything else by a clone made file by file (rsync, cp, a copier), so the identifier alone
// would take such a clone for the drive it was made from. A drive is therefore known by its identifier together
// with the UUID of its file system, where the system reports one: the clone is another file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quivane {

// Which drive a destination root is on, as the catalog notes it.
struct DriveIdentity {
    std::string id;                               // the identifier in "<root>/.quivane/drive-id"
    std::optional<std::string> file_system_uuid;  // the UUID of the file system holding the root, where known

    bool operator==(const DriveIdentity&) const = default;
};

// "<root>/.quivane/drive-id".
std::filesystem::path destination_drive_id_path(const std::filesystem::path& root);

// The identifier of the drive `root` is on: read from its file, or written there first when there is none. Nothing
// when it cannot be had: the root is missing, the drive refuses the write (read-only), or what lies at the file's
// name is not one of ours (a symbolic link, a folder, text that is no identifier). Never fails otherwise; nothing is
// reached through a symbolic link below the root.
std::optional<std::string> destination_drive_id(const std::filesystem::path& root);

// The same, only read: nothing when the root has no identifier yet. Writes nothing (for the plan preview).
std::optional<std::string> find_destination_drive_id(const std::filesystem::path& root);

// A drive's mark as an identity, written where a file system's UUID would be: "drive-id:" and the identifier in the
// root's "<root>/.quivane/drive-id". What a root's drive is known by when nothing of its file system can be read (a
// tmpfs; FAT and exFAT drives where udev keeps no names and the device is root's to read).
std::string drive_mark_identity(std::string_view id);
// The identifier a mark identity names; nothing for any other identity (a UUID, a file-system id).
std::optional<std::string_view> drive_mark_of(std::string_view identity);

// The drive `root` is on: destination_drive_id (written when missing) with its file system's UUID. Nothing when
// there is no identifier.
std::optional<DriveIdentity> destination_drive_identity(const std::filesystem::path& root);
// The same, only read (find_destination_drive_id).
std::optional<DriveIdentity> find_destination_drive_identity(const std::filesystem::path& root);

}  // namespace quivane
