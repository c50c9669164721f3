// The safety-backup drive as the four safety-backup settings describe it. Pure apart from backupDrivesAmong and
// tellStoredBackupDrive, which ask the engine; any thread.
//
// A drive is known by its volume UUID, matched by the engine's rule. A drive without one (tmpfs, a network share,
// many FUSE mounts, any drive of a system that names none) is known by its folder instead: the stored root path, only
// while the engine names that folder as a drive's own mount folder, so an empty folder left behind by an unmounted
// drive is never taken for it, and, once a run backed up to it, only while the mark that run left is there.
#pragma once

#include "app/bridge_client/bridge_operations.hpp"
#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/requests.hpp"
#include "app/platform/defaults_store.hpp"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace quivane::app {

// The safety-backup destination as the rows show it, from the four safety-backup settings: none unless enabled
// with a volume UUID or, without one, a root path (blank counts as none). Display name: the trimmed name, else the
// last component of the trimmed root path, else the UUID. Root path and UUID are trimmed; the UUID is none when
// blank; there is no relative path.
std::optional<BackupDestination> backupDestinationForDisplay(bool enabled, const QString& rootPath,
                                                             const QString& displayName, const QString& volumeUuid);

// The drives among the destination candidates the engine listed (`listed`) that a safety backup can be written to: a
// volume the system names by its UUID is mounted where it was listed; one without a UUID only while the engine names
// its folder as the mount folder of the drive holding it (qv_destination_drive_json), which a folder the engine lists
// under the volumes folder that no drive is mounted on (the one an unmounted drive leaves behind) is not. A folder
// the engine cannot be asked about is left out. Blocks on the bridge: call it off the main thread.
std::vector<VolumeCandidate> backupDrivesAmong(BridgeOperations& bridge, std::vector<VolumeCandidate> listed);

// Whether a volume of backupDrivesAmong is the stored safety-backup drive: with a stored UUID (trimmed, not blank),
// the volume carrying it; without one, the volume without a UUID mounted at the stored root path (trimmed). The
// identities are compared as text: tellStoredBackupDrive first gives the stored drive, however it was listed, the
// identity it was stored by.
bool backupCandidateMatches(const VolumeCandidate& candidate, const QString& volumeUuid, const QString& rootPath);

// The stored safety-backup drive as the settings name it, read where the settings are (the main thread) and handed
// on as a value: its volume UUID, else its root path, and the name it is shown by (all trimmed).
struct ConfiguredBackupDrive {
    QString volumeUuid;
    QString rootPath;
    QString displayName;
    bool operator==(const ConfiguredBackupDrive&) const = default;
};

// Where the safety backup of `destinationRoot` goes when the stored drive is among `candidates` (backupDrivesAmong;
// backupCandidateMatches): a folder named like the destination's last folder at the top of that drive (the drive's
// own folder when the destination has no usable name). None when the drive is not listed, or the name would lead
// out of the drive ("." or ".."). Display name: the stored one, else the drive's last folder name.
std::optional<BackupDestination> backupDestinationOnDrive(const std::vector<VolumeCandidate>& candidates,
                                                          const ConfiguredBackupDrive& drive,
                                                          const std::string& destinationRoot);

// The stored safety-backup drive as `defaults` hold it: none unless the safety backup is on and names its drive by a
// volume UUID or a root path (each trimmed).
std::optional<ConfiguredBackupDrive> storedBackupDrive(const platform::DefaultsStore& defaults);

// The stored safety-backup drive to be told among listed drives (tellStoredBackupDrive), and the destination whose
// safety backup it would take (empty when there is none yet).
struct BackupDriveQuestion {
    ConfiguredBackupDrive drive;
    std::string destinationRoot;
    bool operator==(const BackupDriveQuestion&) const = default;
};

// Tells the stored drive among `drives` (backupDrivesAmong) by the engine's rule, never by comparing identities as
// text, so backupCandidateMatches finds it:
// - stored by an identity (its UUID, the id another user reads of the same drive, a run's mark): unless a drive is
//   listed by that very text, each drive is asked for by it at its own mount folder (qv_destination_drive_json);
//   the first the engine calls that drive carries the stored identity from then on. One user reads an ext4 drive by
//   its UUID, another by the id the kernel folds it to: both name one drive;
// - stored by its folder (nothing of the drive could be read when it was chosen): the drive mounted there is asked
//   for at the folder the safety backup of `question.destinationRoot` takes on it, where runs left their mark; a
//   drive the engine finds without that mark (another drive mounted at the same folder) is left out.
// A question the engine cannot answer changes nothing. Blocks on the bridge: call it off the main thread.
void tellStoredBackupDrive(BridgeOperations& bridge, std::vector<VolumeCandidate>& drives,
                           const BackupDriveQuestion& question);

}  // namespace quivane::app
