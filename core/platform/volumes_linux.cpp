#include "core/platform/volumes.hpp"

#include "core/base/text.hpp"
#include "core/platform/facility.hpp"
#include "core/platform/file_system_id.hpp"
#include "core/platform/file_systems.hpp"
#include "core/platform/mount_table.hpp"

#include <blkid.h>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace quivane::platform {

template <>
Volumes& default_instance<Volumes>() {
    static LinuxVolumes* const instance = new LinuxVolumes;
    return *instance;
}

namespace {

std::string current_user_name() {
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return {};
}

std::optional<std::string> attribute(const fs::path& path) {
    auto text = read_system_file(path);
    if (!text) return std::nullopt;
    return std::string(trim_unicode_white_space(*text));
}

bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The sysfs folder of the block device behind the mount, resolved to its place under /sys/devices.
std::optional<fs::path> block_device_dir(const LinuxSystemPaths& paths, BlockDevices& devices,
                                         const MountEntry& mount) {
    std::error_code ec;
    const auto resolve = [&](unsigned major, unsigned minor) -> std::optional<fs::path> {
        fs::path link = paths.sys_dev_block / (std::to_string(major) + ":" + std::to_string(minor));
        fs::path real = fs::canonical(link, ec);
        if (ec) return std::nullopt;
        return real;
    };
    if (auto dir = resolve(mount.major, mount.minor)) return dir;
    // Some file systems (btrfs) report an anonymous device number; the mount source still names the device.
    if (mount.source.starts_with("/dev/")) {
        if (auto number = devices.device_number(mount.source)) return resolve(major(*number), minor(*number));
    }
    return std::nullopt;
}

// External when a device on the way up calls itself removable from the machine (USB ports, Thunderbolt), or
// when the device hangs off a USB or FireWire bus; devices with no hardware behind them have no location.
std::optional<bool> device_is_external(const fs::path& disk_dir) {
    bool virtual_device = false;
    bool on_external_bus = false;
    for (const fs::path& part : disk_dir) {
        const std::string& name = part.native();
        if (name == "virtual") virtual_device = true;
        const bool firewire_node = name.size() > 2 && name.starts_with("fw") && name[2] >= '0' && name[2] <= '9';
        if (name.starts_with("usb") || name.starts_with("firewire") || firewire_node) on_external_bus = true;
    }
    if (virtual_device) return std::nullopt;
    // Walk from the device that owns the block folder up to /sys/devices, skipping the block folders whose own
    // "removable" attribute means a removable medium, not a removable device.
    for (fs::path dir = disk_dir.parent_path(); dir.has_relative_path() && dir.filename() != "devices";
         dir = dir.parent_path()) {
        if (dir.filename() == "block") continue;
        if (attribute(dir / "removable") == "removable") return true;
    }
    return on_external_bus;
}

std::optional<std::string> uuid_of(const fs::path& by_uuid_dir, const std::string& kernel_name) {
    std::error_code ec;
    fs::directory_iterator it(by_uuid_dir, ec);
    if (ec) return std::nullopt;
    std::optional<std::string> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code link_ec;
        fs::path target = fs::read_symlink(it->path(), link_ec);
        if (link_ec || target.filename() != kernel_name) continue;
        std::string name = it->path().filename().native();
        // Directory order is arbitrary; pick the same name every time should a device carry two.
        if (!found || name < *found) found = std::move(name);
    }
    return found;
}

// The UUID of the file system on the block device whose sysfs folder is `device_dir`, mounted as `mount`: its
// by-uuid name or, without udev's names, its superblock: the device node the mount names, else the kernel's name
// for it.
std::optional<std::string> device_uuid(const LinuxSystemPaths& paths, BlockDevices& devices, const MountEntry& mount,
                                       const fs::path& device_dir) {
    std::optional<std::string> named = uuid_of(paths.disk_by_uuid, device_dir.filename().native());
    if (named && !named->empty()) return named;
    const fs::path device =
        mount.source.starts_with("/dev/") ? fs::path(mount.source) : fs::path("/dev") / device_dir.filename();
    return devices.superblock_uuid(device);
}

}  // namespace

std::optional<dev_t> LinuxBlockDevices::device_number(const fs::path& node) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    return st.st_rdev;
}

// Read by libblkid.
std::optional<std::string> LinuxBlockDevices::superblock_uuid(const fs::path& device) {
    if (!device_number(device)) return std::nullopt;
    blkid_probe probe = ::blkid_new_probe_from_filename(device.c_str());
    if (probe == nullptr) return std::nullopt;
    std::string uuid;
    ::blkid_probe_enable_superblocks(probe, 1);
    ::blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
    const char* value = nullptr;
    std::size_t length = 0;
    if (::blkid_do_safeprobe(probe) == 0 && ::blkid_probe_lookup_value(probe, "UUID", &value, &length) == 0 &&
        value != nullptr) {
        uuid = std::string(trim_unicode_white_space(std::string_view(value, ::strnlen(value, length))));
    }
    ::blkid_free_probe(probe);
    if (uuid.empty()) return std::nullopt;
    return uuid;
}

fs::path default_volumes_root() {
    std::string user = current_user_name();
    fs::path media = fs::path("/media") / user;
    std::error_code ec;
    if (!user.empty() && fs::is_directory(media, ec)) return media;
    return fs::path("/run/media") / user;
}

std::optional<VolumeFacts> LinuxVolumes::facts(const fs::path& mount_path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(mount_path, ec);
    if (ec) return std::nullopt;
    std::optional<MountEntry> mount = find_mount(read_mount_table(paths_.mountinfo), canonical);
    if (!mount) return std::nullopt;
    std::optional<fs::path> device_dir = block_device_dir(paths_, *devices_, *mount);
    if (!device_dir) return std::nullopt;

    VolumeFacts facts;
    if (!mount->filesystem.empty()) facts.filesystem = mount->filesystem;
    facts.volume_read_only =
        has_mount_option(mount->mount_options, "ro") || has_mount_option(mount->super_options, "ro");

    // A partition's folder sits inside its disk's folder; the medium's attributes belong to the disk.
    fs::path disk_dir = path_exists(*device_dir / "partition") ? device_dir->parent_path() : *device_dir;
    facts.media_read_only = attribute(*device_dir / "ro") == "1" || attribute(disk_dir / "ro") == "1";
    facts.disk_image = disk_dir.filename().native().starts_with("loop");

    // SD cards in a built-in reader report a fixed disk, yet the card is as removable as any.
    std::optional<std::string> removable = attribute(disk_dir / "removable");
    if (attribute(disk_dir / "device" / "type") == "SD" || removable == "1") {
        facts.removable_media = true;
    } else if (removable == "0") {
        facts.removable_media = false;
    }
    facts.external = device_is_external(disk_dir);

    facts.volume_uuid = device_uuid(paths_, *devices_, *mount, *device_dir);
    return facts;
}

std::optional<std::string> LinuxVolumes::file_system_uuid(const fs::path& folder) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(folder, ec);
    struct stat st {};
    if (ec || ::stat(canonical.c_str(), &st) != 0) return std::nullopt;
    // A btrfs file system answers for itself, to any user, whatever subvolume the mount shows.
    if (auto uuid = btrfs_file_system_uuid(canonical)) return uuid;
    const auto mount = mount_entry_for(read_mount_table(paths_.mountinfo), canonical, st.st_dev);
    if (!mount) return std::nullopt;
    const std::optional<fs::path> device_dir = block_device_dir(paths_, *devices_, *mount);
    if (!device_dir) return std::nullopt;
    return device_uuid(paths_, *devices_, *mount, *device_dir);
}

}  // namespace quivane::platform
