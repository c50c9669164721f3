// The kernel's mount table (/proc/self/mountinfo) as the volume facts and the eject need it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quivane::platform {

struct MountEntry {
    std::uint64_t id = 0;  // the mount table's id of the mount (its line's first field)
    unsigned major = 0;    // device number of the mounted file system
    unsigned minor = 0;
    std::filesystem::path mount_point;  // octal escapes (\040 and the like) decoded
    // The folder of the file system that appears at the mount point: "/" for its whole tree, the folder for a bind
    // mount of one (octal escapes decoded).
    std::filesystem::path root;
    std::string mount_options;  // per-mount options, comma separated
    std::string filesystem;
    std::string source;         // "/dev/sdb1", "tmpfs", ...
    std::string super_options;  // per-file-system options, comma separated
};

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The entry mounted last (the one visible) exactly at `mount_point`, which must already be canonical.
std::optional<MountEntry> find_mount(const std::vector<MountEntry>& table, const std::filesystem::path& mount_point);

// Reads and parses the mount table file; empty when it cannot be read.
std::vector<MountEntry> read_mount_table(const std::filesystem::path& mountinfo);

// The whole content of a small system file (mount table, sysfs attribute); nullopt when it cannot be read.
std::optional<std::string> read_system_file(const std::filesystem::path& path);

// True when the comma-separated option list holds exactly `option`.
bool has_mount_option(std::string_view options, std::string_view option);

// Which mount a path lies on: the device of its file system and the kernel's id of the mount. The id is the one the
// kernel never gives out again while the system runs where it has one (Linux 6.8 and later), else the mount table's,
// which a later mount may reuse once this one is gone (holding a descriptor beneath the mount keeps it alive).
struct MountIdentity {
    dev_t device = 0;
    std::uint64_t mount_id = 0;
    bool operator==(const MountIdentity&) const = default;
};

// The mount of `path` (links followed), or the errno of the failed lookup.
std::expected<MountIdentity, int> mount_identity(const std::filesystem::path& path);
// The mount of an open descriptor (an O_PATH one too).
std::expected<MountIdentity, int> mount_identity(int fd);

// Whether two identities are of one mount: by the kernel's mount id where both have one (a btrfs mount shows each
// subvolume below its top with a device number of its own, yet it is one mount), else by device and id alike.
bool one_mount(const MountIdentity& first, const MountIdentity& second);

// The mount table's id (MountEntry::id) of the mount `path` (links followed) lies on now; nothing when it cannot be
// told.
std::optional<std::uint64_t> mount_table_id(const std::filesystem::path& path);

// Whether `folder` (links followed) is the root of a mount now. A folder that cannot be looked up is not.
bool is_mount_point(const std::filesystem::path& folder);

}  // namespace quivane::platform
