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
// start. Which drive was chosen is what the request names (a volume under the volumes root, a volume UUID) and,
// wherever the root lies (in fstab under /mnt, reached through a link), where the catalog found a drive mounted
// that holds it (core/catalog/destination_drive.hpp): the root's own drive, or the drive of any root beside it.
// This is the one place that decides which drive holds a folder and makes a destination's or a backup's root; the
// C interface only passes on what a request names.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Which drive holds a path: the file system its nearest existing folder lies on (links resolved), known by its device
// number (two paths on one file system are one drive, whatever folders it is mounted at or reached through), the
// folder that file system is mounted on, and its identity as the user running the program can read it
// (platform::drive_identity: its own UUID, udev's names where the system keeps them, else the superblock; else the
// id the kernel derives from it; nothing for one that has neither).
struct DriveOfPath {
    dev_t device = 0;
    std::filesystem::path mount_point;
    std::optional<std::string> volume_uuid;
    // Where the path (links resolved) lies in its file system, from the file system's top: below `mount_point` for a
    // drive mounted whole (empty for the mount point itself), with the folder the mount shows before it for one that
    // shows a folder of it (a btrfs subvolume, a bound folder). With the UUID, what finds the folder again once the
    // drive is mounted at another folder or by another of its folders (drive_folder_by_uuid).
    std::filesystem::path below_mount;
    bool operator==(const DriveOfPath&) const = default;
};

// The drive `path` lies on (or will, once made below its nearest existing folder); nothing when no folder of it can
// be looked up. Reads the disk; any thread.
std::optional<DriveOfPath> drive_of(const std::filesystem::path& path);

// The folder `below_mount` (DriveOfPath::below_mount: a relative path from the file system's top without "." or ".."
// names; empty for the top) on the drive whose file system has the identity `volume_uuid` (as drive_of reads it,
// platform::drive_has_identity), wherever that drive is mounted now and by whichever of its folders: through its
// latest mount in view that shows the folder (its whole tree, or a btrfs subvolume or bound folder holding it), when
// a folder is there and lies on that file system with links followed (a link on the drive that leads off it is not
// the folder). Nothing for a blank UUID, a path that would leave the top, or a drive not mounted so as to show it.
// Reads the mount table and the disk; any thread.
std::optional<std::filesystem::path> drive_folder_by_uuid(std::string_view volume_uuid,
                                                          const std::filesystem::path& below_mount);

// How two folders lie to each other by what they are, not by how their paths are spelled: each existing folder by
// its device and inode (links resolved, a bind mount or a link leading to the same folder), a folder not made yet as
// the names it would be made with below its nearest existing folder; and a folder holds what a mount below it shows
// (a drive mounted inside it, or a folder bound there), whatever that folder's own parents are.
enum class FolderOverlap { Apart, Same, FirstInsideSecond, SecondInsideFirst };
FolderOverlap folder_overlap(const std::filesystem::path& first, const std::filesystem::path& second);

// Refuses a run from `source` into `destination` (a primary or a backup root) where the destination is the source or
// lies in it: by path (reject_destination_inside_source), and by what the folders are, so a drive mounted (or a
// folder bound) below a folder source that holds the destination is refused as the drive question refuses it
// (folder_overlap). DestinationInsideSource naming both; the errors of reject_destination_inside_source.
Status reject_destination_in_source(const std::filesystem::path& source, const std::filesystem::path& destination);

// The text a safety backup is refused with when it is on the destination's own drive.
inline constexpr std::string_view kBackupOnDestinationDrive = "the backup is on the same drive as the destination";

// Why the folder `backup` cannot hold a second copy of what the destination root `primary` holds: it lies on the
// same file system (one device, or one btrfs file system whose subvolumes each have a device of their own:
// platform::on_one_file_system), or one folder is, holds or lies inside the other (folder_overlap), so
// one physical copy would be counted as two (backup_on_destination_drive, kBackupOnDestinationDrive). Nothing when they
// are apart, or when either cannot be looked up (the run's own checks say why).
std::optional<CopyError> backup_on_destination_drive(const std::filesystem::path& backup,
                                                     const std::filesystem::path& primary);

// Why a destination root cannot be on the drive it was chosen on now, before anything is made: the chosen volume
// folder is not a mount point, the nearest existing folder of the root (links resolved) lies outside that volume or
// on another mount, the folder its drive was last mounted on is no mount point now or the root no longer lies
// beneath it, or the file system there has another identity than the chosen one (platform::drive_has_identity: its
// UUID, or the id any user can read of it; for a mark, root_has_drive_identity), or neither can be read there: then no
// mounted file system has the chosen identity at all (the drive is not mounted), or the one that has it is elsewhere.
// Nothing when the root may be made (a folder chosen on the system disk names no drive and always may).
std::optional<CopyError> chosen_drive_missing(const std::filesystem::path& root, const ChosenDrive& chosen);

// The drive a root was chosen on, as a request names it: every folder under `volumes_root` is a volume's mount
// folder, so a root below it names the first of them, also when the root reaches it through a link (its nearest
// existing folder is resolved first); a root elsewhere, or a relative one, names none (it may be on the system disk).
// `volume_uuid` is the UUID the request gives for that volume, trimmed; a blank one is none.
ChosenDrive chosen_drive_for(const std::filesystem::path& root, const std::filesystem::path& volumes_root,
                             const std::optional<std::string>& volume_uuid);

// `chosen`, with the folder a drive was found mounted on that holds the root, as its last mount point: of the mount
// points the catalog at `catalog_path` noted for any root (core/catalog/destination_drive.hpp), the deepest one the
// root lies at or beneath. A root is then refused as missing while no drive is mounted at that folder (or the root's
// real path leaves it), whether or not the root itself was ever seen, as one chosen under the volumes root is.
// Another drive mounted there is a drive, not a missing one: its copies are read before any counts. A root beneath
// no noted mount point keeps `chosen` as it is.
ChosenDrive with_recorded_mount(ChosenDrive chosen, const std::filesystem::path& catalog_path,
                                const std::filesystem::path& root);

// `chosen`, named by the mark of the drive runs found holding `root` (recorded_drive_identity in the catalog at
// `catalog_path`) when the request names no identity and what runs noted is a mark (drive_mark_of): a drive of which
// nothing can be read is the one chosen only while the mark left in the root is there. A UUID or file-system id noted
// is left to the request. Reads the catalog; writes nothing.
ChosenDrive with_recorded_mark(ChosenDrive chosen, const std::filesystem::path& catalog_path,
                               const std::filesystem::path& root);

// Whether the drive holding `root` has the identity `identity`, as a run tells it: a mark (drive_mark_of) by the
// identifier in the root's own drive-id file (a root without one, or with another, is on another drive, or is the
// folder a drive left); any other identity by platform::drive_has_identity. Nothing when nothing can be told.
std::optional<bool> root_has_drive_identity(const std::filesystem::path& root, std::string_view identity);

// The identity a run notes for the drive holding its root `root`: platform::drive_identity, else (nothing of its file
// system can be read) its mark, the root's drive-id written first where it has none. Nothing when neither can be had.
std::optional<std::string> run_root_identity(const std::filesystem::path& root);

// Why the folder `root`, chosen as a destination, is not on its drive now, as a run would find it before making
// anything: the drive named by the request (chosen_drive_for over `volumes_root`, with `volume_uuid`, and, for a
// root outside the volumes folder, `mount_point`: the folder its drive was mounted on when it was chosen) and by
// where the catalog at `catalog_path` found drives mounted (with_recorded_mount) is missing (chosen_drive_missing;
// the reason dest_disconnected). Nothing when the folder is on its drive, or names none (a folder on the system
// disk). Reads the disk and the catalog; writes nothing.
std::optional<CopyError> destination_drive_missing(const std::filesystem::path& root,
                                                   const std::filesystem::path& volumes_root,
                                                   const std::optional<std::string>& volume_uuid,
                                                   const std::filesystem::path& catalog_path,
                                                   const std::optional<std::filesystem::path>& mount_point = {});

// Whether `volume`, a drive's mount folder, holds one of `sources` (a card, or a folder added as a source; links
// resolved): such a drive is a source, never a destination or a safety-backup drive.
bool volume_holds_a_source(const std::filesystem::path& volume, std::span<const std::filesystem::path> sources);

// The folder the drive holding `path` (links resolved) is mounted on; nothing when it cannot be looked up.
std::optional<std::filesystem::path> drive_mount_point(const std::filesystem::path& path);

// The drive a card is: the mount its folder lay on when the engine listed it as a card. Linux leaves the folder of a
// card that is pulled (a lazy unmount, a desktop that takes the mount away late) on the disk beneath, empty; a path
// alone would then read as a card that holds no files.
struct SourceDrive {
    std::filesystem::path folder;  // the card's folder as listed
    platform::MountIdentity mount;
    bool operator==(const SourceDrive&) const = default;
};

// The mount `folder` (links followed) lies on now; nothing when it cannot be looked up.
std::optional<SourceDrive> source_drive_of(const std::filesystem::path& folder);

// Why the source folder `source` cannot be read as the card (or folder) it was planned as: it is no folder now, or,
// for a card's folder or one beneath it, it lies on another mount than the one `listed` (the folder a pulled card
// left behind, or another drive mounted there) (source_disconnected, "the source is not there: <source>"). Nothing
// while it is there.
std::optional<CopyError> source_not_there(const std::filesystem::path& source,
                                          const std::optional<SourceDrive>& listed);

// Why the card (or folder) a run is reading, found on `drive` when the run began, is gone now: source_not_there,
// or its folder is left behind empty (source_root_gone). Asked when a read of the card fails, so a card whose mount
// went while its folder stayed (empty, or holding files of the disk beneath) ends the run as a card removed rather
// than failing each later file on its own (source_disconnected, "the source is not there: <source>"). Nothing while
// it is there.
std::optional<CopyError> source_gone_during_run(const std::filesystem::path& source,
                                                const std::optional<SourceDrive>& drive);

// The drives of the cards the engine listed, by their folders: each listing notes the cards it found, and a start
// asks which card's drive its source lies on. Safe to use from several threads.
class ListedSourceDrives {
public:
    // Notes the drive `folder`, listed as a card now, lies on (in place of what an earlier listing noted there).
    void note(const std::filesystem::path& folder);
    // The drive of the listed card `source` lies at or beneath (compared by path, as listed); nothing when no card
    // listed holds it.
    std::optional<SourceDrive> for_source(const std::filesystem::path& source) const;
    // The folder of a listed card that the folder `source` holds, by what the folders are (the card's folder, or a
    // drive mounted or a folder bound below the source that shows it): such a source would file the card's files a
    // second time under a folder name. Nothing for a source that lies at or beneath a listed card's folder (the card
    // itself), or holds none. Reads the disk.
    std::optional<std::filesystem::path> card_held_by(const std::filesystem::path& source) const;

private:
    mutable std::mutex mutex_;
    std::vector<SourceDrive> drives_;
};

// Why a run from the folder `source` is refused when it holds the listed card at `card`
// (ListedSourceDrives::card_held_by).
QuivaneError source_holds_a_card(const std::filesystem::path& source, const std::filesystem::path& card);

// What a run says of a drive mounted read-only (platform::mounted_read_only), where it would write.
inline constexpr std::string_view kDestinationDriveReadOnly = "the destination drive is read-only";
inline constexpr std::string_view kBackupDriveReadOnly = "the backup drive is read-only";

// Whether the drive that holds `root`, or would hold it (its nearest existing folder), is mounted read-only
// (platform::mounted_read_only). False when nothing of it is there or it cannot be told.
bool drive_read_only(const std::filesystem::path& root);

// The folders making a root made: `folders`, below `beneath` (the nearest folder of the root's path that was there).
struct MadeRoot {
    std::filesystem::path beneath;
    std::vector<std::filesystem::path> folders;
};

// Makes `root` (and the folders above it that are missing, each made durable in its parent, none of them through a
// symbolic link), records its drive, and syncs every folder above the root up to that drive's mount point, so the
// root is on the medium before anything inside it is recorded. When the chosen drive is missing
// (chosen_drive_missing), or the drive that would hold the root is mounted read-only (dest_read_only,
// kDestinationDriveReadOnly), nothing is made and the record is gone from the start. Errors: Io naming the folder
// that could not be made or synced. The folders it made go into `made`, when given.
Result<DriveRecord> make_root_and_record_drive(const std::filesystem::path& root, const ChosenDrive& chosen = {},
                                               MadeRoot* made = nullptr);

// The same for a safety backup's root, made as the primary's is (every missing folder up to the drive's mount point
// made and synced): its drive's record, or why the backup cannot be had now, with nothing made: dest_disconnected for
// a chosen drive that is missing or a path of which nothing is there ("the drive or folder that should hold the
// safety backup is missing"); dest_read_only for a drive mounted read-only (kBackupDriveReadOnly); dest_write_error for
// a file at the root ("the safety backup path is not a folder") or a folder that cannot be made or synced ("the safety
// backup folder cannot be created: <error>").
std::expected<DriveRecord, CopyError> make_backup_root_and_record_drive(const std::filesystem::path& root,
                                                                        const ChosenDrive& chosen = {},
                                                                        MadeRoot* made = nullptr);

}  // namespace quivane
