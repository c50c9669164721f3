// The drive a run's destination root lies on, recorded once, where the run makes or finds the root.
//
// A folder under the volumes root can be mounted on and unmounted from while it stays: when a drive leaves, Linux
// takes its mount point away or leaves the empty folder of the disk beneath, and a path into it then leads onto the
// system disk; another drive may even be mounted at the same folder with the same device number (tmpfs, FUSE, loop
// devices, a USB disk that gets the same sdX). A root therefore counts as its drive's only while it lies on the
// mount recorded when the run made or found it: the device and the kernel's id of that mount, held open for the
// record's life so neither can be given to another mount meanwhile. A drive that leaves during any part of the run
// is seen as gone, never taken for the folder it left behind or for the drive that took its place.
//
// A root whose chosen drive is not mounted when the run starts is not made at all: its record is gone from the
// start. Which drive was chosen is what the request names (a volume under the volumes root, a volume UUID) or,
// wherever else the root lies (in fstab under /mnt, reached through a link), where the catalog last found the root's
// drive mounted (core/catalog/destination_drive.hpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/base/chosen_drive.hpp"
#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/platform/mount_table.hpp"

namespace quivane {

class DriveRecord {
public:
    // Records the mount `root` lies on now, holding the root open. A root that cannot be looked up now is
    // recorded as gone.
    static DriveRecord of(std::filesystem::path root);
    // A record of a root whose drive is missing: gone() is always `why`.
    static DriveRecord missing(std::filesystem::path root, CopyError why);

    const std::filesystem::path& root() const { return root_; }
    // How many folders the root lies below the mount point of its drive (0: the root is the mount point), as found
    // when it was recorded; nothing for a root that could not be looked up.
    std::optional<std::uint32_t> mount_depth() const { return mount_depth_; }

    // Why the root can no longer be written: it cannot be looked up, its drive's user-space driver stopped
    // answering, it lies on another mount or device than the one recorded, its path leads to another folder than the
    // one recorded (a root chosen through a link is held as the folder it led to), or that device has left the
    // system (dest_disconnected, "failed to write <root>: <error>"). Nothing while it is where it was.
    std::optional<CopyError> gone() const;

private:
    struct Held;
    DriveRecord(std::filesystem::path root, std::optional<dev_t> device, std::optional<platform::MountIdentity> mount,
                std::shared_ptr<const Held> held, int error)
        : root_(std::move(root)), device_(device), mount_(mount), held_(std::move(held)), error_(error) {}

    std::filesystem::path root_;
    std::optional<dev_t> device_;
    ino_t folder_ = 0;  // the root folder itself, held as the folder the run started in
    std::optional<platform::MountIdentity> mount_;
    std::shared_ptr<const Held> held_;  // the root held open, so its mount and device stay its own
    int error_ = 0;                     // why the root could not be looked up when it was recorded
    std::optional<std::uint32_t> mount_depth_;
    std::optional<CopyError> missing_;  // the chosen drive was not there at the start
};

// Why a destination root cannot be on the drive it was chosen on now, before anything is made: the chosen volume
// folder is not a mount point, the nearest existing folder of the root (links resolved) lies outside that volume or
// on another mount, the folder its drive was last mounted on is no mount point now or the root no longer lies
// beneath it, or the file system there has another UUID than the chosen one (where the system can tell it).
// Nothing when the root may be made (a folder chosen on the system disk names no drive and always may).
std::optional<CopyError> chosen_drive_missing(const std::filesystem::path& root, const ChosenDrive& chosen);

// `chosen`, with the folder the root's drive was mounted on when a run last found it there (noted in the catalog at
// `catalog_path`) as its last mount point, when `chosen` names no volume: a drive mounted outside the volumes root
// is then refused as missing while no drive is mounted at that folder (or the root's real path leaves it), as one
// chosen under the volumes root is. Another drive mounted there is a drive, not a missing one: its copies are read
// before any counts. A root the catalog has never seen keeps `chosen` as it is.
ChosenDrive with_recorded_mount(ChosenDrive chosen, const std::filesystem::path& catalog_path,
                                const std::filesystem::path& root);

// Makes `root` (and the folders above it that are missing, each made durable in its parent, none of them through a
// symbolic link) and records its drive. When the chosen drive is missing (chosen_drive_missing), nothing is made and
// the record is gone from the start. Errors: Io naming the folder that could not be made or synced.
Result<DriveRecord> make_root_and_record_drive(const std::filesystem::path& root, const ChosenDrive& chosen = {});

}  // namespace quivane
