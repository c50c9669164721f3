/*
 * Answers from statfs, statvfs and /proc/self/mountinfo what a copy needs to know of a folder's
 * file system: how it stores names, whether it is read-only or its user-space driver has stopped,
 * and which block device a FUSE driver reads. For FUSE the folder is resolved, its device number
 * is matched to a mount by mount_entry_for, and the mount's source is used when it is a block
 * device. That device's type comes from udev's record first and from a libblkid probe second.
 */
#include "core/platform/file_systems.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <blkid.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/base/paths.hpp"

namespace quivane::platform {

namespace fs = std::filesystem;

namespace {

// statfs's magic number of every FUSE file system (fuse and fuseblk).
constexpr long kFuseSuperMagic = 0x65735546;

// statfs's magic numbers of the file systems that store names as UTF-16 when the kernel serves them.
constexpr long kMsdosSuperMagic = 0x4d44;      // vfat, msdos
constexpr long kExfatSuperMagic = 0x2011BAB0;  // exfat
constexpr long kNtfsSuperMagic = 0x5346544e;   // ntfs
constexpr long kNtfs3SuperMagic = 0x7366746e;  // ntfs3

// Gives a udev or libblkid type name the rules name_rules_of gives the kernel's own driver of that
// type; any other name, unknown ones included, takes the defaults.
NameRules rules_of_type(std::string_view type) {
    if (type == "exfat" || type == "vfat" || type == "msdos" || type == "fat") return {true, true, true};
    if (type == "ntfs" || type == "ntfs3") return {true, false};
    return {};
}

// The file-system type udev recorded for the block device `major`:`minor` ("E:ID_FS_TYPE=exfat"): readable by
// every user, where udev runs.
std::optional<std::string> udev_file_system_type(unsigned major, unsigned minor) {
    // Major 8, minor 1 reads /run/udev/data/b8:1; with no record the caller probes the device
    // instead.
    auto record = read_system_file("/run/udev/data/b" + std::to_string(major) + ":" + std::to_string(minor));
    if (!record) return std::nullopt;
    constexpr std::string_view kKey = "E:ID_FS_TYPE=";
    std::string_view rest = *record;
    while (!rest.empty()) {
        // A last line without a newline makes find give npos, which is clamped to the rest's size;
        // the removal is clamped too, so it never passes the end.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        if (line.starts_with(kKey)) return std::string(line.substr(kKey.size()));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return std::nullopt;
}

// The file-system type in the superblock of the block device `device`, read by libblkid (which needs read access to
// the device).
std::optional<std::string> probed_file_system_type(const fs::path& device) {
    blkid_probe probe = ::blkid_new_probe_from_filename(device.c_str());
    if (probe == nullptr) return std::nullopt;
    std::optional<std::string> type;
    ::blkid_probe_enable_superblocks(probe, 1);
    ::blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_TYPE);
    const char* value = nullptr;
    std::size_t length = 0;
    if (::blkid_do_safeprobe(probe) == 0 && ::blkid_probe_lookup_value(probe, "TYPE", &value, &length) == 0 &&
        value != nullptr) {
        // strnlen stops at the first zero, so a terminator counted in length is not copied.
        type = std::string(value, ::strnlen(value, length));
    }
    ::blkid_free_probe(probe);
    return type;
}

// The type of the device a FUSE file system at `canonical` (device `st_dev`) is served from.
std::optional<std::string> fuse_device_type(const fs::path& canonical, dev_t st_dev) {
    const auto mount = mount_entry_for(read_mount_table("/proc/self/mountinfo"), canonical, st_dev);
    // Only a /dev/ source that stat shows to be a block device has a type to read.
    if (!mount || !mount->source.starts_with("/dev/")) return std::nullopt;
    struct stat device {};
    if (::stat(mount->source.c_str(), &device) != 0 || !S_ISBLK(device.st_mode)) return std::nullopt;
    if (auto type = udev_file_system_type(::major(device.st_rdev), ::minor(device.st_rdev))) return type;
    return probed_file_system_type(mount->source);
}

}  // namespace

NameRules name_rules_of(const fs::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return {};
    // Kernel-served types answer at once; FUSE falls through to the device it reads; anything else
    // takes the defaults.
    switch (static_cast<long>(info.f_type)) {
        case kMsdosSuperMagic:
        case kExfatSuperMagic:
            return {true, true, true};
        case kNtfsSuperMagic:
        case kNtfs3SuperMagic:
            return {true, false};
        case kFuseSuperMagic:
            break;
        default:
            return {};
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    struct stat st {};
    if (ec || ::stat(canonical.c_str(), &st) != 0) return {};
    const auto type = fuse_device_type(canonical, st.st_dev);
    return type ? rules_of_type(*type) : NameRules{};
}

std::optional<MountEntry> mount_entry_for(const std::vector<MountEntry>& table, const fs::path& canonical,
                                          dev_t device) {
    std::optional<MountEntry> found;
    std::size_t found_depth = 0;
    for (const MountEntry& entry : table) {
        // Mounts of other devices are passed over before their mount points are compared.
        if (entry.major != ::major(device) || entry.minor != ::minor(device)) continue;
        if (!path_at_or_beneath(canonical, entry.mount_point)) continue;
        // Depth counts path components: /media/u/card (4, the root included) beats / (1) for a
        // path beneath the card.
        const auto depth = static_cast<std::size_t>(std::distance(entry.mount_point.begin(), entry.mount_point.end()));
        // The later of two mounts at one folder is the one in view.
        if (!found || depth >= found_depth) {
            found = entry;
            found_depth = depth;
        }
    }
    return found;
}

ReadBackRoute read_back_route(const fs::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0 || info.f_type != kFuseSuperMagic) return {};
    // Every return after this keeps user_space_driver true, so a missing device leaves
    // ready_read_from_medium false.
    ReadBackRoute route{.user_space_driver = true, .block_device = std::nullopt};
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    struct stat st {};
    if (ec || ::stat(canonical.c_str(), &st) != 0) return route;
    const auto mount = mount_entry_for(read_mount_table("/proc/self/mountinfo"), canonical, st.st_dev);
    if (!mount || !mount->source.starts_with("/dev/")) return route;
    struct stat device {};
    if (::stat(mount->source.c_str(), &device) == 0 && S_ISBLK(device.st_mode)) route.block_device = mount->source;
    return route;
}

bool mounted_read_only(const fs::path& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return false;
    if ((vfs.f_flag & ST_RDONLY) != 0) return true;
    // ext4 that stopped writing after an error it found says so only among its mount's options ("emergency_ro"):
    // its statvfs flags stay those of a drive mounted for writing, and every write fails.
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    struct stat st {};
    if (ec || ::stat(canonical.c_str(), &st) != 0) return false;
    const auto mount = mount_entry_for(read_mount_table("/proc/self/mountinfo"), canonical, st.st_dev);
    // Either option among the super options counts; a folder whose mount cannot be found counts as
    // writable.
    return mount &&
           (has_mount_option(mount->super_options, "emergency_ro") || has_mount_option(mount->super_options, "ro"));
}

bool read_only_after_error(const fs::path& folder, std::chrono::milliseconds settle) {
    if (mounted_read_only(folder)) return true;
    struct statfs info {};
    // Memory file systems are not waited on; a folder statfs cannot reach gives false at once.
    if (::statfs(folder.c_str(), &info) != 0 || info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC) return false;
    constexpr auto kPoll = std::chrono::milliseconds(10);
    // Each check follows a 10 ms sleep, so a 50 ms settle gives about five; a zero settle checks
    // only once, before the loop.
    const auto give_up = std::chrono::steady_clock::now() + settle;
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(kPoll);
        if (mounted_read_only(folder)) return true;
    }
    return false;
}

bool kept_in_memory(int fd) {
    struct statfs info {};
    return ::fstatfs(fd, &info) == 0 && (info.f_type == TMPFS_MAGIC || info.f_type == RAMFS_MAGIC);
}

int driver_stopped_error(const fs::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) == 0) return 0;
    // Any other errno, such as for a missing folder, is not a stopped driver and gives 0.
    return errno == ENOTCONN || errno == ECONNABORTED ? errno : 0;
}

SysResult<void> drop_device_cache(const fs::path& device) {
    auto& io = file_io();
    auto fd = io.open(device, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::unexpected(fd.error());
    // Only the open decides the result; what advise and close return is not looked at.
    io.advise(*fd, Advice::DontNeed);
    (void)io.close(*fd);
    return {};
}

bool ready_read_from_medium(const ReadBackRoute& route) {
    if (!route.user_space_driver) return true;
    // The read comes from the medium only when the device is named and could be opened to drop its
    // cache.
    return route.block_device && drop_device_cache(*route.block_device).has_value();
}

}  // namespace quivane::platform
