// What the system reports about a mounted volume, and where removable volumes are mounted.
//
// A volumes root is a folder whose child folders are mounted volumes. Facts exist only for a path that is a real
// mount point of a block device; for any other folder (a test volumes root, a network share) there are none and
// the caller decides from the folder's contents alone.
#pragma once

#include "core/platform/facility.hpp"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quivane::platform {

// Facts about one mounted volume. An absent fact makes every predicate that needs it false.
struct VolumeFacts {
    std::optional<std::string> filesystem{};   // file-system type as the system names it ("vfat", "exfat", ...)
    std::optional<std::string> volume_uuid{};  // as the system names it ("1234-ABCD" for FAT, a UUID for others)
    std::optional<bool> removable_media{};     // true: removable medium; false: fixed
    std::optional<bool> external{};            // device location: true external, false internal
    bool disk_image = false;                   // backed by an image file rather than a device
    bool volume_read_only = false;             // mounted read-only
    bool media_read_only = false;              // the medium itself is write-protected

    bool is_removable() const { return removable_media == true; }
    bool is_disk_image() const { return disk_image; }
    bool is_fixed_external() const { return removable_media == false && external == true; }
    bool is_read_only_volume() const { return volume_read_only || media_read_only; }
    bool operator==(const VolumeFacts&) const = default;
};

class Volumes {
public:
    virtual ~Volumes() = default;
    // Facts about the volume mounted exactly at `mount_path` (after resolving symbolic links); nullopt when the
    // path is not a mount point, is not backed by a block device, or cannot be looked at. Never fails.
    virtual std::optional<VolumeFacts> facts(const std::filesystem::path& mount_path) = 0;
    // The UUID of the file system `folder` (links followed) lies on, wherever it is mounted: what tells one drive
    // from another that carries the same files (a clone made file by file, a drive formatted alike). nullopt where
    // the system reports none (tmpfs, a network share) or it cannot be read.
    virtual std::optional<std::string> file_system_uuid(const std::filesystem::path& /*folder*/) {
        return std::nullopt;
    }
};

// Where the desktop mounts removable volumes for the current user: /media/$USER when it exists, else
// /run/media/$USER.
std::filesystem::path default_volumes_root();

// The system files the Linux implementation reads; tests point them at a fake tree.
struct LinuxSystemPaths {
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path sys_dev_block = "/sys/dev/block";
    std::filesystem::path disk_by_uuid = "/dev/disk/by-uuid";
};

// The device nodes behind mounts, as the Linux volume facts read them: which block device a node is, and the UUID in
// the superblock of the file system on it. Linux asks the node itself and libblkid; tests answer from a table, so
// that no fact of theirs comes from a device of the machine they run on.
class BlockDevices {
public:
    virtual ~BlockDevices() = default;
    // The device number of the block device node `node`; nullopt when it is no block device or cannot be looked at.
    virtual std::optional<dev_t> device_number(const std::filesystem::path& node) = 0;
    // The UUID in the superblock of the file system on the block device node `node`; nullopt when it is no block
    // device, holds no UUID, or cannot be read (reading needs read access to the device).
    virtual std::optional<std::string> superblock_uuid(const std::filesystem::path& node) = 0;
};

class LinuxBlockDevices final : public BlockDevices {
public:
    std::optional<dev_t> device_number(const std::filesystem::path& node) override;
    std::optional<std::string> superblock_uuid(const std::filesystem::path& node) override;
};

// Linux: reads the mount table, the block device's sysfs attributes and the by-uuid links. A file system's UUID
// (in its facts and file_system_uuid alike) is its by-uuid name or, where udev keeps no such names (a container, a
// minimal system), read from the superblock of the block device behind the mount. Device nodes are read only
// through `devices`.
class LinuxVolumes final : public Volumes {
public:
    explicit LinuxVolumes(LinuxSystemPaths paths = {},
                          std::shared_ptr<BlockDevices> devices = std::make_shared<LinuxBlockDevices>())
        : paths_(std::move(paths)), devices_(std::move(devices)) {}
    std::optional<VolumeFacts> facts(const std::filesystem::path& mount_path) override;
    std::optional<std::string> file_system_uuid(const std::filesystem::path& folder) override;

private:
    LinuxSystemPaths paths_;
    std::shared_ptr<BlockDevices> devices_;
};

template <>
Volumes& default_instance<Volumes>();

}  // namespace quivane::platform
