// What a row's preview and start ask the engine for: the preview request, the start request with its destination
// volumes, and the safety backup as the settings configure it and as a start finds its drive mounted. Reads the
// settings, the volume facts and the destinations' noted volumes; changes nothing. Main thread, apart from the
// listing of the drives that backupDriveListing hands out, which blocks and runs on a worker.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_client/requests.hpp"
#include "app/card_session/card_row.hpp"
#include "app/card_session/card_session_services.hpp"
#include "app/card_session/destination_volumes.hpp"
#include "app/settings/backup_destination.hpp"

namespace quivane::app {

// The destination candidates a start listed to find its safety backup's drive among; none when not listed or when
// the listing failed.
using BackupDrives = std::optional<std::vector<VolumeCandidate>>;

// What a listing of the drives found of the configured safety-backup drive: the destination candidates (none when
// the listing failed), and whether the drive is mounted but was left out of them because it holds a folder a row
// reads from.
struct BackupDriveListing {
    BackupDrives drives;
    bool driveHoldsSource = false;
    bool operator==(const BackupDriveListing&) const = default;
};

// Lists the destination candidates through short-lived clients of `factory`, a drive holding one of `sources` left
// out, with the stored drive told among them by the engine (tellStoredBackupDrive over `backup`); when that drive is
// not among them, lists again with no source left out to tell whether it is mounted but holds a source. Blocks its
// thread while the bridge works: call it off the main thread.
BackupDriveListing listBackupDrives(const BridgeClientFactory& factory, const BackupDriveQuestion& backup,
                                    const std::vector<std::string>& sources);

// Whether the configured safety-backup drive is one of the cards the rows read: a mounted row on that very drive (its
// volume UUID the drive's; for a drive known without one, mounted at the drive's folder). A drive read from takes no
// backup, and the window says it is a source rather than calling it unplugged.
bool backupDriveIsARow(const std::vector<CardRow>& rows, const ConfiguredBackupDrive& drive);

class StartRequests {
public:
    struct Hooks {
        // The folders the rows read from: a drive holding one takes no backup.
        std::function<std::vector<std::string>()> sourcePaths;
        // The rows, in display order.
        std::function<const std::vector<CardRow>&()> rows;
        // Whether the last listing of the drives found the backup's drive holding a folder a row reads from.
        std::function<bool()> backupDriveHoldsSource;
    };

    // The services' pointers and `volumes` must outlive this.
    StartRequests(const CardSessionServices& services, const DestinationVolumes& volumes, Hooks hooks);

    // The preview of `row` (makePreviewRequest with the stored settings).
    std::optional<PreviewRequest> previewRequest(const CardRow& row) const;
    // What a start lists off the main thread before it asks for its request (listBackupDrives), when a safety backup
    // is configured and the start is not primary-only; nothing to list otherwise. Blocks its thread.
    // `destinationRoot`: the row's, whose safety backup the start takes.
    std::function<BackupDriveListing()> backupDriveListing(bool allowPrimaryOnly,
                                                           const std::string& destinationRoot) const;
    // See CardSessionModel::makeStartRequest.
    std::optional<StartRequestBuildResult> startRequest(const CardRow& row, bool allowPrimaryOnly,
                                                        const BackupDrives& drives = {}) const;
    // See CardSessionModel::configuredBackupDestination, configuredBackupDrive, mountedBackupDestination and
    // startDestinationVolumes.
    std::optional<BackupDestination> configuredBackupDestination() const;
    std::optional<ConfiguredBackupDrive> configuredBackupDrive() const;
    std::optional<BackupDestination> mountedBackupDestination(const std::string& destinationRoot,
                                                              const BackupDrives& drives) const;
    // Whether the configured drive is one a row reads from: backupDriveIsARow for the rows now, or the last listing
    // found it holding a folder a row reads from; false without a configured drive.
    bool backupDriveIsASource() const;
    std::vector<DestinationVolume> startDestinationVolumes(const std::string& destinationRoot,
                                                           const std::optional<BackupDestination>& backup,
                                                           std::uint64_t destinationDrive = 0) const;

private:
    const CardSessionServices& services_;
    const DestinationVolumes& volumes_;
    Hooks hooks_;
};

}  // namespace quivane::app
