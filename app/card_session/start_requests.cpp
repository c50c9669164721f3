// What a row's preview and start ask the engine for, and the safety backup a start takes.
#include "app/card_session/start_requests.hpp"

#include <QUuid>
#include <algorithm>

#include "app/card_session/destination_candidates.hpp"
#include "app/card_session/preview_plans.hpp"
#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

namespace keys = settings::keys;

StartRequests::StartRequests(const CardSessionServices& services, const DestinationVolumes& volumes, Hooks hooks)
    : services_(services), volumes_(volumes), hooks_(std::move(hooks)) {}

std::optional<PreviewRequest> StartRequests::previewRequest(const CardRow& row) const {
    return makePreviewRequest(row, *services_.defaults);
}

std::function<BackupDriveListing()> StartRequests::backupDriveListing(bool allowPrimaryOnly,
                                                                      const std::string& destinationRoot) const {
    const std::optional<ConfiguredBackupDrive> drive = configuredBackupDrive();
    if (allowPrimaryOnly || !drive) return {};
    return [factory = services_.bridgeFactory, backup = BackupDriveQuestion{*drive, destinationRoot},
            sources = hooks_.sourcePaths()] { return listBackupDrives(factory, backup, sources); };
}

BackupDriveListing listBackupDrives(const BridgeClientFactory& factory, const BackupDriveQuestion& backup,
                                    const std::vector<std::string>& sources) {
    BackupDriveListing listing;
    BridgeResult<std::vector<VolumeCandidate>> listed =
        listDestinationCandidatesOnce(factory, sources, std::nullopt, backup);
    if (!listed) return listing;
    const auto isTheDrive = [&](const VolumeCandidate& candidate) {
        return backupCandidateMatches(candidate, backup.drive.volumeUuid, backup.drive.rootPath);
    };
    // The engine leaves out a drive that holds a source (by what the folders are, not by their paths): a drive
    // missing from the list is asked for once more with nothing left out, to tell a drive read from a drive gone.
    if (!sources.empty() && std::ranges::none_of(*listed, isTheDrive)) {
        const BridgeResult<std::vector<VolumeCandidate>> all =
            listDestinationCandidatesOnce(factory, {}, std::nullopt, backup);
        listing.driveHoldsSource = all && std::ranges::any_of(*all, isTheDrive);
    }
    listing.drives = std::move(*listed);
    return listing;
}

std::optional<StartRequestBuildResult> StartRequests::startRequest(const CardRow& row, bool allowPrimaryOnly,
                                                                   const BackupDrives& drives) const {
    const std::optional<PreviewRequest> preview = previewRequest(row);
    if (!preview) return std::nullopt;
    const std::optional<BackupDestination> configured = configuredBackupDestination();
    std::optional<BackupDestination> backup;
    if (!allowPrimaryOnly) {
        backup = mountedBackupDestination(preview->destinationRoot, drives);
        if (configured && !backup) {
            return StartRequestBuildResult{
                BackupUnavailablePrompt{QUuid::createUuid(), row.id, configured->displayName, backupDriveIsASource()}};
        }
    }
    StartIngestRequest request;
    CardPlanRequestFields& fields = request;
    fields = *preview;
    // Folder sources are never remembered, whatever the preview carried.
    request.rememberCardsAutomatically = preview->rememberCardsAutomatically && !row.isFolderSource;
    request.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    request.uiSlotId = row.id;
    request.backupDestination = backup;
    request.destinationVolumes = startDestinationVolumes(preview->destinationRoot, backup, row.destinationDrive);
    const QString sourceVolumeName =
        services_.volumeFacts != nullptr
            ? services_.volumeFacts->volumeDisplayName(QString::fromStdString(preview->sourcePath))
            : QString();
    request.sourceVolume = SourceVolume{sourceVolumeName.toStdString(), preview->sourcePath};
    // The run copies what its plan counted.
    request.ascMhlDitModeEnabled = preview->ascMhlDitModeEnabled;
    request.copyCameraSidecarFiles = preview->copyCameraSidecarFiles;
    return StartRequestBuildResult{std::move(request)};
}

// ---- safety backup -----------------------------------------------------------------------------------------------

std::optional<BackupDestination> StartRequests::configuredBackupDestination() const {
    const platform::DefaultsStore& defaults = *services_.defaults;
    return backupDestinationForDisplay(settings::readBoolSetting(defaults, keys::BackupEnabled),
                                       defaults.stringValue(keys::BackupRootPath).value_or(QString()),
                                       defaults.stringValue(keys::BackupDisplayName).value_or(QString()),
                                       defaults.stringValue(keys::BackupVolumeUuid).value_or(QString()));
}

std::optional<ConfiguredBackupDrive> StartRequests::configuredBackupDrive() const {
    return storedBackupDrive(*services_.defaults);
}

std::optional<BackupDestination> StartRequests::mountedBackupDestination(const std::string& destinationRoot,
                                                                         const BackupDrives& drives) const {
    const std::optional<ConfiguredBackupDrive> drive = configuredBackupDrive();
    if (!drive || !drives) return std::nullopt;
    return backupDestinationOnDrive(*drives, *drive, destinationRoot);
}

bool StartRequests::backupDriveIsASource() const {
    const std::optional<ConfiguredBackupDrive> drive = configuredBackupDrive();
    if (!drive) return false;
    if (hooks_.backupDriveHoldsSource && hooks_.backupDriveHoldsSource()) return true;
    return hooks_.rows && backupDriveIsARow(hooks_.rows(), *drive);
}

bool backupDriveIsARow(const std::vector<CardRow>& rows, const ConfiguredBackupDrive& drive) {
    const QString uuid = drive.volumeUuid.trimmed();
    const std::string root = drive.rootPath.trimmed().toStdString();
    return std::ranges::any_of(rows, [&](const CardRow& row) {
        if (row.isVerifyOnly || !row.mountPath) return false;
        // The drive's UUID as the engine read it from the row's file system; a drive named by no UUID is the one
        // mounted at its folder, and a row read from that folder reads the drive.
        if (!uuid.isEmpty()) return row.volumeUuid && QString::fromStdString(*row.volumeUuid).trimmed() == uuid;
        return !root.empty() && *row.mountPath == root;
    });
}

std::vector<DestinationVolume> StartRequests::startDestinationVolumes(const std::string& destinationRoot,
                                                                      const std::optional<BackupDestination>& backup,
                                                                      std::uint64_t destinationDrive) const {
    QString primaryName;
    if (services_.volumeFacts != nullptr) {
        primaryName = services_.volumeFacts->volumeDisplayName(QString::fromStdString(destinationRoot));
    }
    // The volume noted when the row was given its destination, so a drive put in its place is refused.
    const std::optional<std::string> primaryUuid = volumes_.notedVolumeUuid(destinationDrive, destinationRoot);
    std::vector<DestinationVolume> volumes{{"primary", primaryName.toStdString(), destinationRoot, primaryUuid}};
    if (backup) {
        volumes.push_back({"backup", backup->displayName, backup->rootPath});
    }
    return volumes;
}

}  // namespace quivane::app
