// The drive a destination was chosen on, as the request names it.
//
// Linux leaves a volume's mount folder behind when the volume is unmounted (or the desktop removes it), so a
// destination path alone does not tell whether its drive is there: a run must know which drive was chosen to refuse
// writing into the folder left behind, onto the system disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quivane {

struct ChosenDrive {
    // The folder the volume is mounted on (a volume under the volumes root); unset for a folder chosen elsewhere,
    // which may be on the system disk.
    std::optional<std::filesystem::path> mount_point;
    // The UUID of the volume's file system, when the caller knows it.
    std::optional<std::string> volume_uuid;
    // Where the root's drive was mounted when a run last found the root on it, for a root the request names no
    // volume for: while no drive is mounted at that folder, the root is the folder the drive left behind. Another
    // drive mounted there, or one mounted deeper on the root's path, is a drive, not a missing one.
    std::optional<std::filesystem::path> last_mount_point;

    bool operator==(const ChosenDrive&) const = default;
};

}  // namespace quivane
