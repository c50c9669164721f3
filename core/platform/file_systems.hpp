// The file system a folder lies on, as a copy's read-back needs it.
//
// A file system served by a user-space driver (FUSE: exFAT through exfat-fuse, NTFS through ntfs-3g) is read by its
// driver from the block device through that device's own page cache. Dropping the cached pages of a copy (as every
// read-back does) then only empties the kernel's cache of the FUSE file: the driver serves the read-back from the
// device's cached blocks, which hold what was written, not what the medium holds. So on such a drive the device's
// cached pages are dropped as well before a copy is read back; where the process may not open the device, the
// read-back cannot prove the medium and the caller says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/file_io.hpp"
#include "core/platform/mount_table.hpp"

namespace quivane::platform {

// The visible mount of the table whose device is `device` and whose mount point is the longest one `canonical`
// (a path with links resolved) lies at or beneath; nullopt when there is none.
std::optional<MountEntry> mount_entry_for(const std::vector<MountEntry>& table, const std::filesystem::path& canonical,
                                          dev_t device);

// How a copy written into a folder can be read back from the medium.
struct ReadBackRoute {
    // The file system is served by a user-space driver, which reads its device through that device's cache.
    bool user_space_driver = false;
    // The block device it reads, whose cached pages must be dropped before a read-back (unset when there is none
    // to name: the read-back then goes through the driver's cache whatever is done).
    std::optional<std::filesystem::path> block_device;
};

// The route of the file system `folder` lies on (links followed). A folder that cannot be looked up, or one on a
// file system the kernel serves itself, has nothing to add to a read-back.
ReadBackRoute read_back_route(const std::filesystem::path& folder);

// How the file system a folder lies on stores the names of its files.
struct NameRules {
    // Names are stored as UTF-16 (exFAT, FAT, NTFS, whichever driver serves them): a name whose bytes are not valid
    // UTF-8 has no form there. Some drivers take such a name and cannot list the folder afterwards.
    bool utf16 = false;
    // The characters "*:<>?\| and the control characters are refused (exFAT and FAT; NTFS drivers take them).
    bool windows_characters_refused = false;
    // Names are compared with letter case folded (exFAT, FAT): "ASCMHL" and "ascmhl" name one entry of a folder.
    bool folds_case = false;
    bool operator==(const NameRules&) const = default;
};

// The name rules of the file system `folder` (links followed) lies on: from its type where the kernel serves it,
// from the type of the device a user-space driver (FUSE) serves it from, as udev recorded it or as its superblock
// reads. A folder that cannot be looked up, or a file system whose type cannot be told, takes every name the system
// does (the default rules).
NameRules name_rules_of(const std::filesystem::path& folder);

// Whether the file system `folder` (links followed) lies on is mounted read-only: the drive was mounted so, the
// system remounted it so after errors (ext4 says that among its mount's options alone: "emergency_ro"), or it is of a
// type this machine can only read. False when it cannot be told.
bool mounted_read_only(const std::filesystem::path& folder);

// Whether the file system `folder` lies on is read-only after a write there failed (mounted_read_only), asked again
// for up to `settle` while it is not. A drive that finds an error stops writing at once (ext4 fails every write under
// way with EIO) but shows itself read-only only once it has recorded the error on the medium, which under load takes
// a while. A file system kept in memory never turns read-only on its own and is asked once.
bool read_only_after_error(const std::filesystem::path& folder, std::chrono::milliseconds settle);

// Whether the file system `folder` lies on still answers: the errno (ENOTCONN, ECONNABORTED) when its user-space
// driver has stopped (crashed or was killed, its mount left in place), else 0. Asks the file system itself, which a
// stopped driver cannot answer from the kernel's caches as it can a lookup of a name it has seen.
int driver_stopped_error(const std::filesystem::path& folder);

// Drops the clean cached pages of the block device `device` (opened read-only through the file seam), so the next
// read of its blocks comes from the medium. The errno of the open when the process may not open it.
SysResult<void> drop_device_cache(const std::filesystem::path& device);

// Readies the next read of a file on a drive with `route` to come from the medium, as every read-back of a copy and
// every verification of one does: on a drive served by a user-space driver, its device's cached blocks are dropped.
// False when the read will come through the driver's cache all the same (there is no device to name, or the process
// may not open it), for the caller to say so; true on any other drive.
bool ready_read_from_medium(const ReadBackRoute& route);

// Whether the file open as `fd` lies on a file system that keeps its files in memory (tmpfs, ramfs): there is no
// medium to read ahead from, and hints to read it into the cache do nothing. False when it cannot be told.
bool kept_in_memory(int fd);

}  // namespace quivane::platform
