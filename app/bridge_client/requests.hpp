// The request records the application sends to the bridge, and the configuration of a new context.
//
// Every record is a plain aggregate made with all its fields at once. toJson() writes every field, in the order
// declared here, under a key equal to the field's name, with one exception: an optional field that holds nothing
// is left out, never written as null. A Bool is always written, so the bridge's defaults for absent booleans never
// apply to requests from the application. An empty list is a value and is written as [].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_client/json_read.hpp"

namespace quivane::app {

// The identity material of a card volume. It travels both ways: the bridge reports it for every volume and the
// application sends it back inside preview and start requests. An identity without material is written as {}.
struct CardIdentity {
    std::optional<std::string> volumeUuid;
    std::optional<std::string> volumeSerial;
    std::optional<std::string> fingerprint;
    std::optional<std::string> volumeName;
    std::optional<std::string> filesystem;

    Json toJson() const;
    static CardIdentity fromJson(const Json& object);  // throws JsonDecodeError
    bool operator==(const CardIdentity&) const = default;
};

// Shoot-date folder settings. Built only through validatedDateFolderOrganization (date_folders.hpp); read back
// from saved projects, where all three keys are required.
struct DateFolderOrganization {
    bool enabled = false;
    std::string selectedFormatPreset;
    std::string customFormat;

    Json toJson() const;
    static DateFolderOrganization fromJson(const Json& object);  // throws JsonDecodeError
    bool operator==(const DateFolderOrganization&) const = default;
};

// The safety backup of one start. The application never sets relativePath.
struct BackupDestination {
    std::string displayName;
    std::string rootPath;
    std::optional<std::string> volumeUuid;
    std::optional<std::string> relativePath;

    Json toJson() const;
    bool operator==(const BackupDestination&) const = default;
};

struct DestinationVolume {
    std::string role;
    std::string volumeName;
    std::string rootPath;
    // The UUID of the volume the destination was chosen on, when known: the engine refuses another drive there.
    std::optional<std::string> volumeUuid = std::nullopt;

    Json toJson() const;
    bool operator==(const DestinationVolume&) const = default;
};

struct SourceVolume {
    std::string volumeName;
    std::string rootPath;

    Json toJson() const;
    bool operator==(const SourceVolume&) const = default;
};

// The card, layout and filter fields a preview and a start both carry, declared once: a start made from a preview
// takes them in one assignment (`CardPlanRequestFields& fields = start; fields = preview;`).
struct CardPlanRequestFields {
    std::string sourcePath;
    std::string destinationRoot;
    DateFolderOrganization dateFolderOrganization;
    std::optional<std::string> catalogPath;
    std::string projectId;
    std::string camId;
    std::string camName;
    std::string cardId;
    std::string cardSubfolder;
    bool includeCamFolder = true;
    bool includeCardFolder = true;
    std::optional<std::string> camDisplay;
    std::optional<std::string> cardDisplay;
    CardIdentity cardIdentity;
    bool rememberCardsAutomatically = false;
    std::string filterPreset;
    std::vector<std::string> customExtensions;

    // Writes the fields, in the order declared, into `o`.
    void putInto(Json& o) const;
    bool operator==(const CardPlanRequestFields&) const = default;
};

// Written as the shared fields, then "ascMhlDitModeEnabled" and "copyCameraSidecarFiles": both decide which files
// a run copies, so a plan counts what the run will copy only with them.
struct PreviewRequest : CardPlanRequestFields {
    bool ascMhlDitModeEnabled = false;
    bool copyCameraSidecarFiles = false;
    // The safety backup a start would make, written as "mirrorDestination" when present: the plan then counts the
    // already offloaded files it lacks.
    std::optional<BackupDestination> backupDestination;

    Json toJson() const;
    bool operator==(const PreviewRequest&) const = default;
};

// Written as "sessionId", "uiSlotId", the shared fields, then "mirrorDestination", "destinationVolumes" and
// "sourceVolume" when present, "ascMhlDitModeEnabled" and "copyCameraSidecarFiles".
struct StartIngestRequest : CardPlanRequestFields {
    std::string sessionId;
    std::string uiSlotId;
    std::optional<BackupDestination> backupDestination;
    std::optional<std::vector<DestinationVolume>> destinationVolumes;
    std::optional<SourceVolume> sourceVolume;
    bool ascMhlDitModeEnabled = false;
    bool copyCameraSidecarFiles = false;

    Json toJson() const;
    bool operator==(const StartIngestRequest&) const = default;
};

struct VerifyRunDestinationRequest {
    std::string sessionId;
    std::string uiSlotId;
    std::string runId;
    std::string destinationRoot;

    Json toJson() const;
    bool operator==(const VerifyRunDestinationRequest&) const = default;
};

struct BackupStatusRequest {
    std::string projectId;
    std::string destinationRoot;
    std::string cardId;
    std::string backupRoot;
    std::string displayName;

    Json toJson() const;
};

struct DeviceWatchRequest {
    std::string destinationRoot;
    std::optional<std::string> catalogPath;
    std::string projectId;
    std::string filterPreset;
    std::vector<std::string> customExtensions;

    Json toJson() const;
    bool operator==(const DeviceWatchRequest&) const = default;
};

// Which drive holds a folder chosen as a destination, and whether it is the one it was chosen on
// (qv_destination_drive_json).
struct DestinationDriveQuery {
    std::string rootPath;
    std::optional<std::string> volumeUuid;  // of the drive the folder was chosen on, when known
    std::optional<std::string> mountPoint;  // the folder that drive was mounted on then, when known
    // Folders the folder must not be, hold or lie in (cards, folder sources), as the engine listed them.
    std::vector<std::string> apartFrom;
    // Where the folder lay below its drive's mount point when it was chosen: with `volumeUuid`, a folder not on that
    // drive now is looked for on it wherever it is mounted (DestinationDrive::movedTo).
    std::optional<std::string> rel = {};

    Json toJson() const;
    bool operator==(const DestinationDriveQuery&) const = default;
};

// The configuration of qv_context_create.
struct BridgeContextConfiguration {
    std::optional<std::string> appSupportDir;
    std::optional<std::string> volumesRoot;
    std::optional<std::uint64_t> deviceWatchPollMillis;

    Json toJson() const;
};

// The argument object of each command. Session and watch commands wrap their request in the single key
// "request"; the others take a flat object.
namespace arguments {
Json listDevices(const std::optional<std::string>& destinationRoot);
// The destination-candidate list: "sourcePaths" (only when there are any) names the folders read from.
Json listDestinationCandidates(const std::vector<std::string>& sourcePaths,
                               const std::optional<std::string>& destinationRoot = std::nullopt);
Json listIngestRuns(const std::optional<std::string>& projectId);
Json clearIngestRuns(const std::string& projectId);
// The clear request that sets aside an unreadable catalog instead: {"projectId":"","setAsideUnreadableCatalog":true}.
Json setAsideUnreadableCatalog();
// With the run's warnings: "warningDetails", the number of each reason's details the receipt shows
// (kReceiptWarningDetailsShown).
Json runReceipt(const std::string& projectId, const std::string& runId, bool withWarningDetails = false);
Json reportDataForRun(const std::string& runId);
Json destinationStatus(const std::string& destinationRoot);
Json destinationDrive(const DestinationDriveQuery& query);
Json ejectVolume(const std::string& mountPath);
Json cancelSession(const std::string& sessionId);
Json mediaInfoVideoFormat(const std::string& path);
Json stopDeviceWatch();  // {}
Json previewSource(const PreviewRequest& request);
Json startIngest(const StartIngestRequest& request);
Json verifyRunDestination(const VerifyRunDestinationRequest& request);
Json backupStatus(const BackupStatusRequest& request);
Json startDeviceWatch(const DeviceWatchRequest& request);
}  // namespace arguments

}  // namespace quivane::app
