// The reply records of the bridge commands.
//
// fromJson() reads one record by the rules of json_read.hpp and throws JsonDecodeError at the first field that
// fails; a list reply is all or nothing. Codes the engine sends as words (roles, states, statuses, identity
// methods) never fail a reply: identity methods stay plain text, and roles and backup states are kept as they came
// beside the value the application decides by (engine_words.hpp). Records compare field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_client/engine_words.hpp"
#include "app/bridge_client/json_read.hpp"
#include "app/bridge_client/report_warnings.hpp"
#include "app/bridge_client/requests.hpp"

namespace quivane::app {

// The catalog's earlier knowledge of a card.
struct RecognizedCard {
    std::string camId;
    std::string camName;
    std::string cardId;
    std::string cardSubfolder;
    std::string identityMethod;                // "marker", "volume_uuid", "volume_serial" or "fingerprint"
    std::optional<std::int64_t> lastSeenAt{};  // when the card was last offloaded, Unix seconds

    Json toJson() const;
    static RecognizedCard fromJson(const Json& object);
    bool operator==(const RecognizedCard&) const = default;
};

// A mounted volume as the engine reports it; identity: mountPath. toJson() leaves out fields that hold nothing.
struct VolumeDevice {
    std::string mountPath;
    std::string volumeName;
    std::optional<std::string> filesystem;
    std::optional<std::string> volumeUuid;
    VolumeRoleWord role;  // as the engine sent it
    std::string classificationReason;
    CardIdentity cardIdentity;  // required, possibly without any material
    std::optional<RecognizedCard> recognizedCard;

    const std::string& id() const { return mountPath; }
    Json toJson() const;
    static VolumeDevice fromJson(const Json& object);
    bool operator==(const VolumeDevice&) const = default;
};

// One volume of the destination-candidate list; the card keys the list also carries are not read.
struct VolumeCandidate {
    std::string mountPath;
    std::string volumeName;
    std::optional<std::string> filesystem;
    std::optional<std::string> volumeUuid;
    VolumeRoleWord role;  // as the engine sent it
    std::string classificationReason;

    static VolumeCandidate fromJson(const Json& object);
    bool operator==(const VolumeCandidate&) const = default;
};

struct DestinationStatus {
    bool exists = false;
    bool isDirectory = false;
    bool writable = false;
    std::optional<std::uint64_t> freeBytes;
    std::optional<std::string> message;
    // The catalog project the engine files a run at this root under: the history's and the run lists' project.
    // Nothing for a root the engine cannot resolve (blank, say), under which no run is filed.
    std::optional<std::string> projectId;

    static DestinationStatus fromJson(const Json& object);
    bool operator==(const DestinationStatus&) const = default;
};

// Whether a folder chosen as a destination is on the drive it was chosen on now, as the engine decides it;
// `message` says why not (the folder its drive left behind, on the system disk). While it is there, the drive holding
// it: the folder that drive is mounted on and its UUID. `overlaps`: the first of the query's apartFrom folders the
// folder is, holds or lies in, as the query gave it, and which of the three (`overlapsAs`). `rel`: where the folder
// (links followed) lies below `mountPoint`, given with it. `movedTo`: for a query with a volume UUID and `rel`, that
// folder on that drive mounted at another folder now, when the queried folder is not on it.
enum class FolderOverlap { same, holds, inside };
struct DestinationDrive {
    bool driveMounted = true;
    std::optional<std::string> message;
    std::optional<std::string> mountPoint;
    std::optional<std::string> volumeUuid;
    std::optional<std::string> overlaps;
    std::optional<FolderOverlap> overlapsAs;
    std::optional<std::string> rel = {};
    std::optional<std::string> movedTo = {};

    static DestinationDrive fromJson(const Json& object);
    bool operator==(const DestinationDrive&) const = default;
};

struct PlanPreview {
    std::int64_t filesScanned = 0;
    std::int64_t filesNew = 0;
    std::int64_t filesAlreadyOffloaded = 0;
    std::int64_t filesFiltered = 0;
    std::uint64_t bytesToCopy = 0;
    std::uint64_t bytesAlreadyOffloaded = 0;
    std::vector<std::string> layoutDirectories;
    std::vector<std::string> warnings;  // "<reason word>: <message>"
    std::int64_t filesHidden = 0;       // hidden files the run leaves on the card (0 when the engine says none)
    // Of the already offloaded files, those the run reads and compares before it skips them: not yet proven.
    std::int64_t filesToCheck = 0;
    // The folder below the destination root the card's files go to (date, camera and card folders); absent from
    // an engine that does not tell.
    std::optional<std::string> destinationFolder{};
    // Already offloaded files the safety backup asked about does not hold proven yet (0 when none was asked about).
    std::int64_t filesNeedingBackup = 0;
    std::int64_t filesNameRefused = 0;          // new files whose names the destination drive refuses: they will fail
    std::int64_t filesNameRefusedByBackup = 0;  // new files whose names the backup drive refuses: not backed up
    // Where the card's files go instead when the run, reading them, finds it another card than the one it is taken
    // for (a twin); absent or empty when the card is not taken on its files alone.
    std::optional<std::string> otherCardFolder{};
    // What a start would find of the drives: the safety backup on the destination's own drive or on a read-only one
    // (the run copies without it), a read-only destination, or one short of the room for the new files with the
    // share a run keeps free (the run fails before it copies). False and absent from an engine that does not tell.
    bool backupOnDestinationDrive = false;
    bool destinationReadOnly = false;
    bool backupReadOnly = false;
    std::optional<DriveRoom> destinationShortOfRoom{};

    static PlanPreview fromJson(const Json& object);
    bool operator==(const PlanPreview&) const = default;
};

// One row of the run history; identity: id.
struct IngestRunRow {
    std::string id;
    std::optional<std::string> projectId;
    std::int64_t startedAt = 0;
    std::optional<std::int64_t> finishedAt;
    std::optional<std::int64_t> durationSeconds;
    std::string camId;
    std::string camName;
    std::string cardId;
    std::string cardSubfolder;
    std::string status;  // a run status word, or "running"
    std::int64_t filesCopied = 0;
    std::int64_t filesSkipped = 0;
    std::int64_t filesFailed = 0;
    std::int64_t filesFiltered = 0;
    std::int64_t warnings = 0;
    std::uint64_t bytesCopied = 0;
    std::string logPath;
    std::optional<std::string> integrityIssuesJson;  // read with decodeFileIntegrityIssues (events.hpp)
    std::optional<std::string> kind;                 // nothing for an ingest, "verify" for a verification
    std::optional<std::int64_t> filesVerified;
    std::optional<std::string> projectPath;
    std::int64_t filesNotCopied = 0;                 // files a stopped run never attempted: neither copied nor failed
    std::optional<std::string> verifiedDestination;  // the drive a verification read, by its volume name
    // What stopped the run, as a reason code ("source_disconnected": the card was removed); empty when nothing did.
    std::string stopReason{};
    // For a run a full drive stopped: the room it lacked, as the stop says it; absent otherwise.
    std::optional<DriveRoom> stopRoom{};
    // What the run backed up of files it did not copy to its primary (a start that completes a backup); 0 when none.
    std::int64_t filesBackedUp = 0;
    std::uint64_t bytesBackedUp = 0;

    static IngestRunRow fromJson(const Json& object);
    bool operator==(const IngestRunRow&) const = default;
};

// One destination of a receipt; identity: destinationId.
struct RunReceiptDestination {
    std::string destinationId;
    std::string displayName;
    std::uint32_t tier = 0;  // 0 the primary destination, 1 or more a safety backup
    std::string rootPath;
    std::int64_t verified = 0;
    std::int64_t total = 0;
    bool notStarted = false;  // a backup the run was given and never began: none of its files are there
    // The engine's word on whether every file the run was to put here has a proven copy here; none from a receipt
    // that does not say.
    std::optional<bool> complete{};

    static RunReceiptDestination fromJson(const Json& object);
    bool operator==(const RunReceiptDestination&) const = default;
};

struct RunReceipt {
    std::string runId;
    std::string projectId;
    std::string cardId;
    std::int64_t newCopied = 0;
    std::int64_t alreadyOffloaded = 0;
    std::int64_t totalForRun = 0;
    std::int64_t filtered = 0;
    std::int64_t failed = 0;
    std::int64_t warnings = 0;
    std::uint64_t bytesCopied = 0;
    std::string status;
    std::vector<RunReceiptDestination> destinations;
    std::optional<std::string> integrityIssuesJson;
    std::int64_t notCopied = 0;  // files a stopped run never attempted: neither copied nor failed
    // Only in a receipt asked with the run's warnings ("warningGroups"): the warnings by reason in the order each
    // reason first appears, with each reason's count and its first kReceiptWarningDetailsShown details; none
    // otherwise, or when the run stored none.
    std::optional<std::vector<ReportWarningGroup>> warningGroups;
    // The card's files its runs copied up to and including this one, each once (a copy made again is no new file);
    // 0 from an engine that does not say.
    std::int64_t cardFilesCopied = 0;
    std::string stopReason{};              // as in IngestRunRow
    std::optional<DriveRoom> stopRoom{};   // as in IngestRunRow
    std::vector<RunCopyNote> copyNotes{};  // what later verifications found of the run's copies
    std::int64_t filesBackedUp = 0;        // as in IngestRunRow
    std::uint64_t bytesBackedUp = 0;
    // The engine's word on whether the card's files as the run saw them all have a proven copy on every drive of the
    // run; none from a receipt that does not say.
    std::optional<bool> complete{};

    static RunReceipt fromJson(const Json& object);
    bool operator==(const RunReceipt&) const = default;
};

struct ClearIngestRunsResult {
    std::int64_t clearBefore = 0;  // Unix seconds of the new clear mark
    std::int64_t visibleRowsCleared = 0;
    std::int64_t rowsDeleted = 0;

    static ClearIngestRunsResult fromJson(const Json& object);
    bool operator==(const ClearIngestRunsResult&) const = default;
};

struct BackupStatus {
    std::optional<std::string> destinationId;
    std::string displayName;
    std::string rootPath;
    BackupStateWord state;  // as the engine sent it
    std::int64_t totalFiles = 0;
    std::int64_t verifiedFiles = 0;
    std::int64_t pendingFiles = 0;
    std::int64_t copyingFiles = 0;
    std::int64_t queuedFiles = 0;
    std::int64_t failedFiles = 0;
    std::int64_t inProgressFiles = 0;
    bool primaryAvailable = false;
    bool retryEnabled = false;
    std::optional<std::string> lastError;
    // Files the card's ended offload never tried to back up: they wait for its next offload.
    std::int64_t notCopiedFiles = 0;

    static BackupStatus fromJson(const Json& object);
    bool operator==(const BackupStatus&) const = default;
};

// The video format MediaInfo reports for one file; every field may hold nothing.
struct MediaInfoVideoFormat {
    std::optional<std::string> format;
    std::optional<std::string> formatProfile;
    std::optional<double> frameRate;
    std::optional<std::int64_t> bitDepth;
    std::optional<std::string> chromaSubsampling;
    std::optional<std::string> codecId;

    Json toJson() const;
    static MediaInfoVideoFormat fromJson(const Json& object);
    bool operator==(const MediaInfoVideoFormat&) const = default;
};

// The error envelope of a failed call; both keys are required.
struct BridgeErrorEnvelope {
    std::string code;
    std::string message;

    static BridgeErrorEnvelope fromJson(const Json& object);
};

// Reads a JSON list reply whose every element is a T.
template <class T>
std::vector<T> listFromJson(const Json& value) {
    return listValue(value, "the list", [](const Json& element) { return T::fromJson(element); });
}

}  // namespace quivane::app
