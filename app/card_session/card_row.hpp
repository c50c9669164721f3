// One row of the main window: a mounted camera card, a folder added as a source, or a past run being verified again.
// `CardRow` holds everything the window shows for the row and everything the card session model needs to drive
// it. Only the model creates and changes rows; views read them. Texts are UTF-8.
#pragma once

#include <QUuid>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge_client/reason_words.hpp"
#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/requests.hpp"

namespace quivane::app {

// What a row shows. Copying and verifying are the states of a running session; empty rows are skipped by starts,
// previews and the identity collision tests.
enum class CardRowState { empty, detected, scanning, ready, copying, verifying, done, warning };

enum class IssueTone { info, warning, failed, cancelled };

struct RowProgress {
    double percent = 0;  // 0 to 100
    std::int64_t filesDone = 0;
    std::int64_t filesTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
    std::optional<double> throughputMbps;     // MiB/s as the session reports it
    std::optional<std::uint64_t> etaSeconds;  // time remaining as shown
    std::int64_t filesToCheck = 0;            // copies of earlier runs the session proves, apart from filesTotal
    std::int64_t filesChecked = 0;

    bool operator==(const RowProgress&) const = default;
};

// The footer's three counts.
struct RowStatusCounts {
    std::int64_t copying = 0;
    std::int64_t safe = 0;
    std::int64_t failed = 0;

    bool operator==(const RowStatusCounts&) const = default;
};

// Raised when a start needs the configured safety-backup drive and it is not mounted, or a row reads from it.
struct BackupUnavailablePrompt {
    QUuid id;
    std::string rowID;           // the row that was to start
    std::string displayName;     // the drive
    bool driveIsSource = false;  // mounted, but a row reads from it (a drive read from takes no backup)

    bool operator==(const BackupUnavailablePrompt&) const = default;
};

// Raised when a finished run reports footage of another camera on the card.
struct CameraMismatchPrompt {
    QUuid id;

    bool operator==(const CameraMismatchPrompt& other) const { return id == other.id; }
};

struct CardRow {
    std::string id;  // stable row id; the model finds a row by the first match
    CardRowState state = CardRowState::detected;
    std::string camId;            // sent to the engine
    std::string camName;          // used in the destination layout ("Cam A")
    std::string cardId;           // sent to the engine
    std::string cardSubfolder;    // used in the destination layout ("Card 1")
    std::string camDisplayName;   // shown and stored with the run
    std::string cardDisplayName;  // shown and stored with the run
    std::optional<std::string> destinationRoot;
    bool hasDestinationOverride = false;  // chosen for this row rather than taken from the session default
    // The drive the destination was given on, as DestinationVolumes notes it (0: none noted): the row keeps it with
    // its folder, so another drive mounted at that folder later, or another row's choice of the same folder, is
    // never taken for it. Rows that follow the session default share its note.
    std::uint64_t destinationDrive = 0;
    std::optional<std::string> mountPath;  // the source volume or folder; nothing once the source is gone
    // A run of this row was started: from then on the row's destination is the drive that run writes or wrote to,
    // and a project's destination chosen later leaves it alone.
    bool runStarted = false;
    bool isFolderSource = false;
    bool isVerifyOnly = false;
    std::optional<std::string> volumeName;
    std::optional<std::string> filesystem;
    std::optional<std::string> volumeUuid;
    std::optional<RowRole> role;
    std::optional<std::string> classificationReason;
    std::optional<std::string> identityMethod;  // how the catalog recognised the card ("marker", ...)
    std::optional<std::string> cameraSerial;
    std::optional<std::string> cameraModel;
    std::optional<std::string> cameraLens;
    std::optional<std::string> sidecarCodec;
    std::optional<std::string> secondCameraModel;
    std::optional<std::string> secondCameraSerial;
    std::optional<RecognizedCard> recognizedCard;
    // The destination root the card was recognised against, when that was the row's own destination rather than the
    // one the device listing was made for: the recognition holds while the row copies there.
    std::optional<std::string> recognizedAgainst;
    std::optional<CardIdentity> cardIdentity;
    std::optional<PlanPreview> plan;
    RowProgress progress;
    std::optional<std::string> currentFile;
    std::int64_t verifiedFiles = 0;  // copied and verified when the source became safe to remove
    // Found already offloaded by the run that ended (its finished event); nothing before a run ends.
    std::optional<std::int64_t> alreadyVerifiedFiles;
    std::uint64_t verifiedBytes = 0;
    std::optional<std::string> issueSummary;      // one line about the last issue
    std::optional<std::string> issueSummaryHelp;  // the full message behind it
    std::optional<IssueTone> issueTone;           // nothing when there is no issue
    // The way forward the row offers from its issue (the run history set aside), beside its words; none without.
    ReasonRemedy remedy = ReasonRemedy::none;
    // The issue is the safety backup drive's own trouble (read-only, full, gone, the destination's drive), which the
    // offload ended without a whole backup for: its line says how much the backup holds, not again that it is
    // incomplete.
    bool issueIsBackupTrouble = false;
    std::int64_t filesFailed = 0;
    std::optional<BackupStateWord> backupState;  // the safety backup's state as last reported
    std::int64_t backupVerifiedFiles = 0;
    std::int64_t backupTotalFiles = 0;
    std::int64_t backupFailedFiles = 0;
    std::int64_t backupInProgressFiles = 0;
    std::int64_t backupNotCopiedFiles = 0;  // files the ended offload never backed up: they wait for the next one
    bool backupCompletionConfirmed = false;
    // Cards known to Quivane start by themselves, but this one is known only by its files, not by its marker: it
    // waits for Start, and its row says why.
    bool autoStartWithheld = false;
    // A camera or card name the user typed that cannot be one folder on the drive ("Day1/A001", ".."): the row
    // keeps its names and says why until a name is taken or the run starts.
    std::optional<std::string> refusedName;
    // The card name was typed by the user (not generated, not the catalog's).
    bool cardNameTyped = false;
    // A typed card name another card holds on the drive or another row shows, which the row gave up for a free
    // one: said on the row until another name is typed or the run starts.
    std::optional<std::string> takenName;

    bool operator==(const CardRow&) const = default;
};

// Whether a start may be requested: not a verification row, mounted, a destination that is not empty, a plan, and
// no running or empty state.
bool canStart(const CardRow& row);

// Forgets the safety backup's state and counts, as a new destination, a new start or a run that went wrong requires.
void clearSafetyBackupFigures(CardRow& row);

// The row stopped by a refusal or a failure the engine gave a reason for: it needs attention, says what is wrong and
// what to do (the engine's own sentence behind it, in the tooltip) and offers the reason's way forward.
void showRefusal(CardRow& row, const ReasonWords& words);

// A camera or card label as sent and shown: the label itself unless it is blank, then "-".
std::string assignmentSnapshotDisplay(const std::string& label);

// Whether the UTF-8 `name` is longer than a folder name can be on any drive: more than 255 UTF-16 units, the most
// exFAT and NTFS take (ext4's 255 bytes are never more units). A shorter name may still be too long for the
// destination's own drive (ext4 counts bytes): the plan says so for that drive.
bool folderNameLongerThanAnyDriveTakes(std::string_view name);

}  // namespace quivane::app
