// The id the kernel gives a mounted file system (statvfs's f_fsid), which any user can read without a right to the
// device behind it, and a drive's identity made of it and its file system's UUID.
//
// Where udev keeps no names for file systems (a container, a minimal system), a file system's UUID is read only from
// its device, which only root may open; an ordinary user would then know no drive at all. The kernel derives the
// f_fsid of ext2/3/4 from the superblock's UUID (the two halves of it folded together) and of btrfs from its UUID
// too, so it tells such drives apart and finds one again at another folder. Other file systems report their device
// number there (FAT, exFAT, XFS), which another drive takes on at the next plug, a number made anew at each mount
// (tmpfs), or nothing (FUSE): those ids are no identity.
#pragma once

#include "core/platform/facility.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quivane::platform {

class FileSystemIds {
public:
    virtual ~FileSystemIds() = default;
    // The f_fsid of the file system `folder` (links followed) lies on, when it identifies that file system (ext2/3/4,
    // btrfs): nullopt for any other file system, for none (0), or when it cannot be read. Never fails.
    virtual std::optional<std::uint64_t> file_system_id(const std::filesystem::path& folder) = 0;
};

// Linux: statfs of the folder (its type and its id).
class LinuxFileSystemIds final : public FileSystemIds {
public:
    std::optional<std::uint64_t> file_system_id(const std::filesystem::path& folder) override;
};

template <>
FileSystemIds& default_instance<FileSystemIds>();

// A file-system id as an identity is written where a UUID would be: "fsid:" and 16 lowercase hex digits.
std::string file_system_id_text(std::uint64_t id);

// Whether two identities, each a file system's UUID or a file_system_id_text, name one file system: equal without
// regard to letter case, or a UUID of 16 bytes whose halves, folded as the kernel folds an ext2/3/4 UUID, give the
// other's id.
bool same_drive_identity(std::string_view first, std::string_view second);

// The UUID of the btrfs file system `folder` (links followed) lies on, as its superblock and libblkid give it
// (lower-case, 8-4-4-4-12): one for every subvolume of it, whatever subvolume a mount shows, where the device number
// and f_fsid of each subvolume are its own. Asked of the file system itself, so any user who can open the folder
// reads it. Nothing for a folder on any other file system, or one that cannot be opened.
std::optional<std::string> btrfs_file_system_uuid(const std::filesystem::path& folder);

// Whether the folders `first` and `second` (both existing; links followed) lie on one file system: one device
// number, or, on btrfs, whose subvolumes each have a device number of their own, one file system UUID
// (btrfs_file_system_uuid).
bool on_one_file_system(const std::filesystem::path& first, dev_t first_device, const std::filesystem::path& second,
                        dev_t second_device);

// What tells the drive `folder` (links followed) lies on from any other, read as the user running the program can:
// its file system's UUID (Volumes::file_system_uuid) where it can be read, else file_system_id_text. Nothing when
// neither can be had.
std::optional<std::string> drive_identity(const std::filesystem::path& folder);
// The same, where the file system's UUID is already known (`uuid`, as a mount's facts give it; nothing or blank when
// it cannot be read): that UUID, else file_system_id_text of the file system `folder` lies on.
std::optional<std::string> drive_identity(const std::filesystem::path& folder, const std::optional<std::string>& uuid);

// Whether the drive `folder` lies on has the identity `identity` (same_drive_identity against its UUID and its id,
// each as far as it can be read): nullopt when neither can be read (the drive is not told apart by identity), false
// when what can be read is another identity. A blank identity is nullopt.
std::optional<bool> drive_has_identity(const std::filesystem::path& folder, std::string_view identity);

}  // namespace quivane::platform
