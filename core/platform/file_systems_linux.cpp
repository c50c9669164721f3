#include "core/platform/file_systems.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <system_error>

#include "core/base/paths.hpp"

namespace quivane::platform {

namespace fs = std::filesystem;

namespace {

// statfs's magic number of every FUSE file system (fuse and fuseblk).
constexpr long kFuseSuperMagic = 0x65735546;

}  // namespace

std::optional<MountEntry> mount_entry_for(const std::vector<MountEntry>& table, const fs::path& canonical,
                                          dev_t device) {
    std::optional<MountEntry> found;
    std::size_t found_depth = 0;
    for (const MountEntry& entry : table) {
        if (entry.major != ::major(device) || entry.minor != ::minor(device)) continue;
        if (!path_at_or_beneath(canonical, entry.mount_point)) continue;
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

SysResult<void> drop_device_cache(const fs::path& device) {
    auto& io = file_io();
    auto fd = io.open(device, O_RDONLY | O_NONBLOCK);
    if (!fd) return std::unexpected(fd.error());
    io.advise(*fd, Advice::DontNeed);
    (void)io.close(*fd);
    return {};
}

}  // namespace quivane::platform
