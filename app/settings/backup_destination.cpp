/*
 * Turns the four stored safety-backup settings into a backup destination, and sorts the engine's
 * listed volumes into drives a backup can go to. storedBackupDrive reads the settings into a
 * ConfiguredBackupDrive value on the settings' thread. backupDrivesAmong and tellStoredBackupDrive
 * then ask the bridge, dropping listed folders the engine does not confirm and giving the stored
 * drive the identity it was stored by. After that, backupCandidateMatches can find it by text, and
 * backupDestinationOnDrive builds the folder on it. Only those two bridge calls block; everything
 * else computes from values.
 */
#include "app/settings/backup_destination.hpp"

#include <QDir>

#include <algorithm>

#include "app/base/path_text.hpp"
#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

std::optional<BackupDestination> backupDestinationForDisplay(bool enabled, const QString& rootPath,
                                                             const QString& displayName, const QString& volumeUuid) {
    const QString root = rootPath.trimmed();
    const QString uuid = volumeUuid.trimmed();
    // A safety backup is shown when it is identified: by its volume, or by its folder when the volume has no UUID.
    if (!enabled || (uuid.isEmpty() && root.isEmpty())) return std::nullopt;
    QString name = displayName.trimmed();
    // Display name fallback, e.g. a blank name with root "/media/u/Backup" shows "Backup"; with no
    // root, the UUID itself is shown.
    if (name.isEmpty()) name = root.isEmpty() ? uuid : lastPathComponent(root);
    return BackupDestination{name.toStdString(), root.toStdString(),
                             uuid.isEmpty() ? std::nullopt : std::optional(uuid.toStdString()), std::nullopt};
}

std::optional<BackupDestination> backupDestinationOnDrive(const std::vector<VolumeCandidate>& candidates,
                                                          const ConfiguredBackupDrive& drive,
                                                          const std::string& destinationRoot) {
    const auto found = std::ranges::find_if(candidates, [&](const VolumeCandidate& candidate) {
        return backupCandidateMatches(candidate, drive.volumeUuid, drive.rootPath);
    });
    // The stored drive is not among the candidates, so there is no destination even though the
    // settings name one.
    if (found == candidates.end()) return std::nullopt;
    // The copy lands in a folder named like the destination at the top of the backup drive. The name is taken from
    // the cleaned path, so a root ending in ".." cannot lead the copy out of the drive.
    const QString folder = lastPathComponent(QDir::cleanPath(QString::fromStdString(destinationRoot)));
    if (folder == QLatin1String("..") || folder == QLatin1String(".")) return std::nullopt;
    const QString mount = QString::fromStdString(found->mountPath);
    // A name still holding a slash, or a blank one, puts the backup at the drive's mount folder
    // itself.
    const QString root =
        folder.contains(u'/') || folder.trimmed().isEmpty() ? mount : QDir::cleanPath(mount + u'/' + folder);
    QString displayName = drive.displayName.trimmed();
    // Without a stored name, the drive is shown by the last folder of its mount path, e.g. "Disk".
    if (displayName.isEmpty()) displayName = lastPathComponent(mount);
    const QString uuid = drive.volumeUuid.trimmed();
    return BackupDestination{displayName.toStdString(), root.toStdString(),
                             uuid.isEmpty() ? std::nullopt : std::optional(uuid.toStdString()), std::nullopt};
}

std::vector<VolumeCandidate> backupDrivesAmong(BridgeOperations& bridge, std::vector<VolumeCandidate> listed) {
    std::erase_if(listed, [&bridge](const VolumeCandidate& candidate) {
        // A candidate with a non-blank UUID is kept without asking the engine; only UUID-less
        // folders cost a bridge call.
        if (candidate.volumeUuid && !QString::fromStdString(*candidate.volumeUuid).trimmed().isEmpty()) return false;
        const BridgeResult<DestinationDrive> drive =
            bridge.destinationDrive(DestinationDriveQuery{candidate.mountPath, std::nullopt, std::nullopt, {}});
        // Dropped when the call fails, the engine says no drive is mounted, or it names a mount
        // point other than the listed path.
        return !drive || !drive->driveMounted || drive->mountPoint != candidate.mountPath;
    });
    return listed;
}

bool backupCandidateMatches(const VolumeCandidate& candidate, const QString& volumeUuid, const QString& rootPath) {
    const QString uuid = volumeUuid.trimmed();
    // With a stored UUID only an exact text match counts, so a candidate without a UUID never
    // matches here.
    if (!uuid.isEmpty()) return candidate.volumeUuid && *candidate.volumeUuid == uuid.toStdString();
    const QString root = rootPath.trimmed();
    if (root.isEmpty() || candidate.mountPath != root.toStdString()) return false;
    // A folder-stored drive matches only a candidate with no usable UUID, so a drive with a UUID
    // mounted at the same path is not taken for it.
    return !candidate.volumeUuid || QString::fromStdString(*candidate.volumeUuid).trimmed().isEmpty();
}

std::optional<ConfiguredBackupDrive> storedBackupDrive(const platform::DefaultsStore& defaults) {
    namespace keys = settings::keys;
    // Goes through the table read, so an absent or unconvertible value counts as off.
    if (!settings::readBoolSetting(defaults, keys::BackupEnabled)) return std::nullopt;
    ConfiguredBackupDrive drive{defaults.stringValue(keys::BackupVolumeUuid).value_or(QString()).trimmed(),
                                defaults.stringValue(keys::BackupRootPath).value_or(QString()).trimmed(),
                                defaults.stringValue(keys::BackupDisplayName).value_or(QString()).trimmed()};
    // A drive without a volume UUID is known by its folder, and only while a drive is mounted there.
    if (drive.volumeUuid.isEmpty() && drive.rootPath.isEmpty()) return std::nullopt;
    return drive;
}

void tellStoredBackupDrive(BridgeOperations& bridge, std::vector<VolumeCandidate>& drives,
                           const BackupDriveQuestion& question) {
    const ConfiguredBackupDrive& stored = question.drive;
    const QString uuid = stored.volumeUuid.trimmed();
    if (!uuid.isEmpty()) {
        // A candidate already carries the stored UUID as text, so no engine call is needed.
        if (std::ranges::any_of(drives, [&](const VolumeCandidate& c) { return backupCandidateMatches(c, uuid, {}); }))
            return;
        for (VolumeCandidate& candidate : drives) {
            // Each candidate is asked whether the stored UUID names the drive at its mount folder.
            // The first mounted answer wins and later candidates are not asked.
            const BridgeResult<DestinationDrive> answer = bridge.destinationDrive(
                DestinationDriveQuery{candidate.mountPath, uuid.toStdString(), candidate.mountPath, {}});
            if (answer && answer->driveMounted) {
                // Overwriting the listed UUID lets backupCandidateMatches find this drive by text
                // afterwards.
                candidate.volumeUuid = uuid.toStdString();
                return;
            }
        }
        return;
    }
    // With no destination there is no backup folder where a run's mark could be, so the list is
    // left as it is.
    if (question.destinationRoot.empty()) return;
    const auto at = std::ranges::find_if(
        drives, [&](const VolumeCandidate& c) { return backupCandidateMatches(c, {}, stored.rootPath); });
    // No drive is mounted at the stored folder, so there is nothing to check.
    if (at == drives.end()) return;
    // Reuses the destination rule on a one-element list to get the backup folder this drive would
    // hold.
    const std::optional<BackupDestination> backup = backupDestinationOnDrive({*at}, stored, question.destinationRoot);
    if (!backup) return;
    const BridgeResult<DestinationDrive> answer =
        bridge.destinationDrive(DestinationDriveQuery{backup->rootPath, std::nullopt, at->mountPath, {}});
    // Only a definite "not mounted" answer removes the drive; a failed call leaves the list
    // unchanged. `at` is still valid here because nothing changed the vector since it was found.
    if (answer && !answer->driveMounted) drives.erase(at);
}

}  // namespace quivane::app
