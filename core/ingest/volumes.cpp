#include "core/ingest/volumes.hpp"

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/eject.hpp"
#include "core/platform/facility.hpp"
#include "core/platform/file_system_id.hpp"
#include "core/platform/free_space.hpp"
#include "core/platform/volumes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

namespace fs = std::filesystem;

namespace quivane {

namespace {

namespace reason = classification_reason;

// Folders cameras and recorders create at the root of their cards.
constexpr std::array<const char*, 5> kCameraFolders = {"DCIM", "PRIVATE", "XDROOT", "CLIP", "CLIPS"};

std::string volume_name_of(const fs::path& mount_path) {
    fs::path name = mount_path.filename();
    if (name.empty() && mount_path.has_relative_path()) name = mount_path.parent_path().filename();  // "a/b/"
    const std::string& text = name.native();
    if (text.empty() || text == "." || text == ".." || !is_valid_utf8(text)) return "volume";
    return text;
}

bool starts_with_components(const fs::path& path, const fs::path& prefix) {
    auto it = path.begin();
    for (const fs::path& component : prefix) {
        if (it == path.end() || it->native() != component.native()) return false;
        ++it;
    }
    return true;
}

bool has_camera_structure(const fs::path& mount_path) {
    // stat follows symbolic links and leaves name matching to the file system (case-insensitive on FAT and exFAT).
    return std::ranges::any_of(kCameraFolders, [&](const char* name) {
        struct stat st {};
        return ::stat((mount_path / name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    });
}

// Whether the drive mounted at `mount_path` is the file system `destination` (canonical, perhaps not made yet) lies
// on, reached through another mount folder (a bind mount, the same device mounted twice): the same drive, whatever
// its folder is called. A folder that is no mount point is not compared: it is a folder of the disk beneath.
bool same_drive_as(const fs::path& mount_path, const fs::path& destination) {
    struct stat volume {};
    struct stat parent {};
    if (::stat(mount_path.c_str(), &volume) != 0 || ::stat((mount_path / "..").c_str(), &parent) != 0 ||
        volume.st_dev == parent.st_dev) {
        return false;
    }
    for (fs::path f = destination; f.has_relative_path(); f = f.parent_path()) {
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0) return st.st_dev == volume.st_dev;
    }
    return false;
}

void set_role(VolumeDevice& device, VolumeRole role, std::string_view why) {
    device.role = role;
    device.classification_reason = std::string(why);
    device.card_like = role == VolumeRole::SourceCard;
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::string_view volume_role_name(VolumeRole role) {
    switch (role) {
        case VolumeRole::SourceCard:
            return "source_card";
        case VolumeRole::DestinationCandidate:
            return "destination_candidate";
        case VolumeRole::AssignedDestination:
            return "assigned_destination";
        case VolumeRole::Ignored:
            return "ignored";
    }
    return "ignored";
}

namespace {

Result<VolumeDevice> classify_by_facts(const fs::path& mount_path, const std::optional<platform::VolumeFacts>& facts,
                                       const std::optional<fs::path>& assigned_destination) {
    VolumeDevice device;
    device.mount_path = mount_path;
    device.volume_name = volume_name_of(mount_path);
    if (facts && facts->filesystem && !facts->filesystem->empty()) device.filesystem = facts->filesystem;
    if (facts && facts->volume_uuid && !facts->volume_uuid->empty()) device.volume_uuid = facts->volume_uuid;

    if (assigned_destination) {
        auto volume = canonicalize_with_missing(mount_path);
        if (!volume) return std::unexpected(volume.error());
        auto destination = canonicalize_with_missing(*assigned_destination);
        if (!destination) return std::unexpected(destination.error());
        if (starts_with_components(*destination, *volume) || same_drive_as(*volume, *destination)) {
            set_role(device, VolumeRole::AssignedDestination, reason::kAssignedDestinationVolume);
            return device;
        }
    }

    const bool camera = has_camera_structure(mount_path);
    if (!facts) {
        // Nothing known beyond the folder itself (not a mount point, or no device behind it).
        if (camera) {
            set_role(device, VolumeRole::SourceCard, reason::kCameraStructure);
        } else {
            set_role(device, VolumeRole::DestinationCandidate, reason::kLocalVolumeCandidate);
        }
        return device;
    }
    if (camera && facts->is_removable()) {
        set_role(device, VolumeRole::SourceCard, reason::kCameraStructure);
        return device;
    }

    // Role and reason are decided by separate chains that test in different orders: a fixed external disk image
    // is ignored, yet its reason names the fixed external disk.
    VolumeRole role;
    if (facts->is_disk_image() || facts->is_read_only_volume()) {
        role = VolumeRole::Ignored;
    } else if (facts->is_removable() || facts->is_fixed_external()) {
        role = VolumeRole::DestinationCandidate;
    } else {
        role = VolumeRole::Ignored;
    }
    std::string_view why;
    if (facts->is_fixed_external()) {
        why = reason::kFixedExternalDisk;
    } else if (facts->is_disk_image()) {
        why = reason::kDiskImage;
    } else if (facts->is_read_only_volume()) {
        why = reason::kReadOnlyVolume;
    } else if (facts->is_removable()) {
        why = reason::kRemovableWithoutCameraStructure;
    } else {
        why = reason::kNotCardLike;
    }
    set_role(device, role, why);
    return device;
}

}  // namespace

Result<VolumeDevice> classify_volume(const fs::path& mount_path, const std::optional<fs::path>& assigned_destination) {
    const std::optional<platform::VolumeFacts> facts = platform::Facility<platform::Volumes>::get().facts(mount_path);
    auto device = classify_by_facts(mount_path, facts, assigned_destination);
    // A drive is listed by the identity every other answer gives it (its file system's UUID, else the id any user
    // can read), so the drive a folder was chosen on is found in the listing at whatever folder it is mounted now.
    // A card keeps its file system's own UUID alone: that is what its catalog rows were noted by.
    if (device && facts && device->role != VolumeRole::SourceCard) {
        device->volume_uuid = platform::drive_identity(mount_path, facts->volume_uuid);
    }
    return device;
}

namespace {

// The real folders directly under `volumes_root` (hidden names, symbolic links and files skipped), sorted by their
// bytes; nullopt when the root's metadata cannot be read.
Result<std::optional<std::vector<fs::path>>> list_volume_folders(const fs::path& volumes_root) {
    struct stat root_stat {};
    if (::stat(volumes_root.c_str(), &root_stat) != 0) return std::nullopt;

    int fd = ::open(volumes_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(QuivaneError::io_errno(volumes_root, errno));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        int code = errno;
        ::close(fd);
        return std::unexpected(QuivaneError::io_errno(volumes_root, code));
    }

    std::vector<fs::path> mount_paths;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(QuivaneError::io_errno(volumes_root, errno));
            break;
        }
        std::string_view name = entry->d_name;
        // Hidden entries (.Trashes, .fseventsd, . and ..) are never volumes.
        if (name.starts_with('.') && is_valid_utf8(name)) continue;
        fs::path path = volumes_root / name;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(QuivaneError::io_errno(path, errno));
        }
        // Symbolic links (the one to the start-up disk among them) and files are not volumes.
        if (S_ISDIR(st.st_mode)) mount_paths.push_back(std::move(path));
    }
    dir.reset();

    // Raw byte order (std::string compares as unsigned char), so the list is the same in every locale.
    std::ranges::stable_sort(mount_paths, [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return mount_paths;
}

bool vanished(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// How many times a scan lists the root when volumes keep vanishing while it classifies them.
constexpr int kScanAttempts = 3;

}  // namespace

Result<std::vector<VolumeDevice>> scan_volume_roles(const fs::path& volumes_root,
                                                    const std::optional<fs::path>& assigned_destination) {
    for (int attempt = 1;; ++attempt) {
        auto mount_paths = list_volume_folders(volumes_root);
        if (!mount_paths) return std::unexpected(mount_paths.error());
        if (!*mount_paths) return std::vector<VolumeDevice>{};
        std::vector<VolumeDevice> devices;
        devices.reserve((*mount_paths)->size());
        bool stale = false;
        for (const fs::path& path : **mount_paths) {
            auto device = classify_volume(path, assigned_destination);
            if (!device) return std::unexpected(device.error());
            // A folder that went while it was looked at (a card pulled, a volume renamed) was classified from
            // nothing: it would show up as an empty drive. The listing is out of date, so it is read again; the
            // last attempt leaves such a folder out.
            if (vanished(path)) {
                stale = true;
                continue;
            }
            devices.push_back(std::move(*device));
        }
        if (!stale || attempt == kScanAttempts) return devices;
    }
}

Result<std::vector<VolumeDevice>> scan_card_like_devices(const fs::path& volumes_root,
                                                         const std::optional<fs::path>& assigned_destination) {
    auto devices = scan_volume_roles(volumes_root, assigned_destination);
    if (!devices) return devices;
    std::erase_if(*devices, [](const VolumeDevice& d) { return d.role != VolumeRole::SourceCard; });
    return devices;
}

Result<std::optional<std::uint64_t>> available_space_bytes(const fs::path& path) {
    return platform::Facility<platform::FreeSpace>::get().available_bytes(path);
}

Result<std::optional<std::uint64_t>> destination_available_space_bytes(const fs::path& destination_root) {
    return available_space_bytes(destination_root);
}

Status eject_volume(const fs::path& mount_path, const fs::path& volumes_root) {
    // The text names what was run and why it failed ("umount failed: target is busy"), after the path the error
    // names once; a refusal before anything ran says so.
    const auto failed = [&](std::string_view command, std::string_view why) {
        const std::string what = command.empty() ? "eject refused" : std::string(command) + " failed";
        return std::unexpected(QuivaneError::io_message(mount_path, what + ": " + std::string(why)));
    };

    // The system would read a path holding a NUL byte as the shorter path before it: another volume than the one
    // the text names.
    if (auto r = reject_path_with_nul(mount_path); !r) return r;
    // Only a volume of the volumes root may be unmounted: the path comes from outside, and unmounting anything
    // else (a system mount, a link under the root pointing at the start-up disk) must never happen.
    std::error_code ec;
    fs::path volume = mount_path.is_absolute() ? fs::canonical(mount_path, ec) : fs::path();
    fs::path root = fs::canonical(volumes_root, ec);
    if (volume.empty() || root.empty() || volume.parent_path() != root || volume == root) {
        return failed({}, "not a volume under " + path_display(volumes_root));
    }

    auto ejected = platform::Facility<platform::Eject>::get().eject(volume);
    if (ejected) return {};
    if (ejected.error().start_error) return std::unexpected(QuivaneError::io(mount_path, *ejected.error().start_error));
    return failed(ejected.error().command, trim_unicode_white_space(lossy_utf8(ejected.error().error_output)));
}

}  // namespace quivane
