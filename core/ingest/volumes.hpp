// Mounted volumes: which are camera cards to offload, which are drives that could receive copies, which holds the
// assigned destination, which to ignore, and why; plus the free space under a path and ejecting a volume.
//
// Every function runs on the calling thread and keeps no state between calls. System facts come from the
// platform layer (core/platform/volumes.hpp, free_space.hpp, eject.hpp).
#pragma once

#include "core/base/errors.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quivane {

enum class VolumeRole : std::uint8_t {
    SourceCard = 0,
    DestinationCandidate = 1,
    AssignedDestination = 2,
    Ignored = 3,  // disk images, read-only volumes, volumes neither removable nor fixed external (internal disks)
};

// "source_card", "destination_candidate", "assigned_destination", "ignored".
std::string_view volume_role_name(VolumeRole role);

// Why a volume got its role, as stored in `VolumeDevice::classification_reason`.
namespace classification_reason {
inline constexpr std::string_view kAssignedDestinationVolume = "assigned_destination_volume";
inline constexpr std::string_view kCameraStructure = "camera_structure";
inline constexpr std::string_view kLocalVolumeCandidate = "local_volume_candidate";
inline constexpr std::string_view kFixedExternalDisk = "fixed_external_disk";
inline constexpr std::string_view kDiskImage = "disk_image";
inline constexpr std::string_view kReadOnlyVolume = "read_only_volume";
inline constexpr std::string_view kRemovableWithoutCameraStructure = "removable_without_camera_structure";
inline constexpr std::string_view kNotCardLike = "not_card_like";
}  // namespace classification_reason

// One classified volume. The engine knows nothing of cards here: the bridge pairs each source card with its
// `CardIdentity` (core/ingest/card_identity.hpp) and, when the catalog knows the card, the recognised card.
struct VolumeDevice {
    std::filesystem::path mount_path;       // as listed under the volumes root, not canonicalised
    std::string volume_name;                // last component of mount_path when UTF-8, else "volume"
    std::string classification_reason;      // one of classification_reason::*
    std::optional<std::string> filesystem;  // absent when the system reports none (or an empty one)
    // Likewise. A drive that is no card is listed by its identity (platform::drive_identity: the UUID, else the id
    // any user can read of an ext2/3/4 or btrfs file system); a card by its file system's UUID alone.
    std::optional<std::string> volume_uuid;
    bool card_like = false;  // exactly when role is SourceCard
    VolumeRole role = VolumeRole::Ignored;
    bool operator==(const VolumeDevice&) const = default;
};

// Classifies the volume mounted at `mount_path`. With `assigned_destination`, both paths are canonicalised
// (missing tails allowed) and a failure to do so is the error; nothing else fails. The volume holding the assigned
// destination is the one whose folder holds it, or a mount of the same file system at another folder.
Result<VolumeDevice> classify_volume(const std::filesystem::path& mount_path,
                                     const std::optional<std::filesystem::path>& assigned_destination);

// Classifies every real folder directly under `volumes_root` (hidden names, symbolic links and files skipped),
// sorted by the bytes of mount_path. A volumes root that does not exist gives an empty list; one that cannot be
// listed gives `Io` with its path; the first classification error ends the scan. A folder that is gone once it has
// been classified (pulled or renamed meanwhile) is not listed: the root is listed again, three times at most.
Result<std::vector<VolumeDevice>> scan_volume_roles(const std::filesystem::path& volumes_root,
                                                    const std::optional<std::filesystem::path>& assigned_destination);

// The source cards of `scan_volume_roles`, in the same order.
Result<std::vector<VolumeDevice>> scan_card_like_devices(
    const std::filesystem::path& volumes_root, const std::optional<std::filesystem::path>& assigned_destination);

// Bytes available to the user on the file system holding `path`. nullopt means the free space cannot be told
// (callers go on without it); an error means asking failed.
Result<std::optional<std::uint64_t>> available_space_bytes(const std::filesystem::path& path);
// The same for a destination root.
Result<std::optional<std::uint64_t>> destination_available_space_bytes(const std::filesystem::path& destination_root);

// Ejects the volume mounted at `mount_path`, which must be a folder directly under `volumes_root` and a mount
// point; anything else is refused without unmounting anything. A failed unmount is `Io` with mount_path and the
// message "<command> failed for <mount path>: <reason>", the command being what was run ("udisksctl unmount",
// "umount") and the reason its trimmed error output; a refusal before anything ran is "eject refused for <mount
// path>: <reason>"; a tool that cannot be started is `Io` with mount_path and the system error.
Status eject_volume(const std::filesystem::path& mount_path, const std::filesystem::path& volumes_root);

}  // namespace quivane
