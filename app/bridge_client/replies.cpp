/*
 * Turns the engine's JSON replies into the bridge reply records and, for the recognised card, the
 * volume and the video format, back into JSON. Each fromJson first checks that the value is an
 * object, naming the record for the error, then reads its keys with the required and optional
 * readers of json_read.hpp; the first bad key throws, so no half-read record ever leaves. Counts
 * and flags an engine may leave out fall back to zero, false or empty through value_or, while
 * optional texts stay absent. One shared helper reads a drive's room, so a plan, a run row and a
 * receipt read it alike.
 */
#include "app/bridge_client/replies.hpp"

namespace quivane::app {

namespace {

// Writes the key only when the optional holds a value, so an empty optional leaves the key out
// instead of writing null.
template <class T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

}  // namespace

// The key lastSeenAt is written only when present, matching fromJson's optionalInt read, so an
// absent time stays absent through a round trip.
Json RecognizedCard::toJson() const {
    Json o = Json::object();
    o["camId"] = camId;
    o["camName"] = camName;
    o["cardId"] = cardId;
    o["cardSubfolder"] = cardSubfolder;
    o["identityMethod"] = identityMethod;
    if (lastSeenAt) o["lastSeenAt"] = *lastSeenAt;
    return o;
}

RecognizedCard RecognizedCard::fromJson(const Json& o) {
    objectValue(o, "the recognised card");
    // The braced list follows the struct's field order (camId, camName, cardId, cardSubfolder,
    // identityMethod, lastSeenAt) and is evaluated left to right, so the first failing key in that
    // order is the one reported.
    return {requiredText(o, "camId"),         requiredText(o, "camName"),        requiredText(o, "cardId"),
            requiredText(o, "cardSubfolder"), requiredText(o, "identityMethod"), optionalInt(o, "lastSeenAt")};
}

Json VolumeDevice::toJson() const {
    Json o = Json::object();
    o["mountPath"] = mountPath;
    o["volumeName"] = volumeName;
    putOptional(o, "filesystem", filesystem);
    putOptional(o, "volumeUuid", volumeUuid);
    // The role goes back out as the word the engine sent, so a role word the application does not
    // know survives a round trip unchanged.
    o["role"] = role.word;
    o["classificationReason"] = classificationReason;
    // cardIdentity is always written, since fromJson requires it.
    o["cardIdentity"] = cardIdentity.toJson();
    if (recognizedCard) o["recognizedCard"] = recognizedCard->toJson();
    return o;
}

VolumeDevice VolumeDevice::fromJson(const Json& o) {
    objectValue(o, "the volume");
    VolumeDevice d;
    d.mountPath = requiredText(o, "mountPath");
    d.volumeName = requiredText(o, "volumeName");
    d.filesystem = optionalText(o, "filesystem");
    d.volumeUuid = optionalText(o, "volumeUuid");
    d.role = VolumeRoleWord::fromWord(requiredText(o, "role"));
    d.classificationReason = requiredText(o, "classificationReason");
    d.cardIdentity = requiredRecord(o, "cardIdentity", CardIdentity::fromJson);
    // A missing recognizedCard leaves the optional empty; one that is present but malformed fails
    // the whole volume.
    d.recognizedCard = optionalRecord(o, "recognizedCard", RecognizedCard::fromJson);
    return d;
}

// Reads the same six keys as VolumeDevice and ignores any card keys the candidate list carries, so
// a candidate never needs a card identity.
VolumeCandidate VolumeCandidate::fromJson(const Json& o) {
    objectValue(o, "the volume");
    VolumeCandidate c;
    c.mountPath = requiredText(o, "mountPath");
    c.volumeName = requiredText(o, "volumeName");
    c.filesystem = optionalText(o, "filesystem");
    c.volumeUuid = optionalText(o, "volumeUuid");
    c.role = VolumeRoleWord::fromWord(requiredText(o, "role"));
    c.classificationReason = requiredText(o, "classificationReason");
    return c;
}

DestinationStatus DestinationStatus::fromJson(const Json& o) {
    objectValue(o, "the destination status");
    DestinationStatus s;
    s.exists = requiredBool(o, "exists");
    s.isDirectory = requiredBool(o, "isDirectory");
    s.writable = requiredBool(o, "writable");
    s.freeBytes = optionalUInt64(o, "freeBytes");
    s.message = optionalText(o, "message");
    s.projectId = optionalText(o, "projectId");
    return s;
}

DestinationDrive DestinationDrive::fromJson(const Json& o) {
    objectValue(o, "the destination drive");
    DestinationDrive d;
    d.driveMounted = requiredBool(o, "driveMounted");
    d.message = optionalText(o, "message");
    d.mountPoint = optionalText(o, "mountPoint");
    d.volumeUuid = optionalText(o, "volumeUuid");
    d.overlaps = optionalText(o, "overlaps");
    // An absent overlapsAs leaves the field empty. Unlike role words, an unknown word here fails
    // the reply: "holds" gives FolderOverlap::holds, while any word outside the three throws with
    // that word in the message.
    if (const std::optional<std::string> as = optionalText(o, "overlapsAs")) {
        if (*as == "same")
            d.overlapsAs = FolderOverlap::same;
        else if (*as == "holds")
            d.overlapsAs = FolderOverlap::holds;
        else if (*as == "inside")
            d.overlapsAs = FolderOverlap::inside;
        else
            throw JsonDecodeError("key \"overlapsAs\": not a known word: " + *as);
    }
    d.rel = optionalText(o, "rel");
    d.movedTo = optionalText(o, "movedTo");
    return d;
}

namespace {

// A drive's room told by three keys of one object; nothing without the bytes needed.
std::optional<DriveRoom> driveRoomFromJson(const Json& o, std::string_view needed, std::string_view free,
                                           std::string_view keptFree) {
    // Free bytes and the kept-free percent may each be missing on their own: a reply with needed
    // bytes 500 and neither other key gives a room of 500 needed with both others empty.
    const std::optional<std::uint64_t> neededBytes = optionalUInt64(o, needed);
    if (!neededBytes) return std::nullopt;
    return DriveRoom{*neededBytes, optionalUInt64(o, free), optionalInt(o, keptFree)};
}

}  // namespace

PlanPreview PlanPreview::fromJson(const Json& o) {
    objectValue(o, "the plan");
    PlanPreview p;
    // These eight keys are required; every key read after them may be missing and then reads as
    // zero, false or absent.
    p.filesScanned = requiredInt(o, "filesScanned");
    p.filesNew = requiredInt(o, "filesNew");
    p.filesAlreadyOffloaded = requiredInt(o, "filesAlreadyOffloaded");
    p.filesFiltered = requiredInt(o, "filesFiltered");
    p.bytesToCopy = requiredUInt64(o, "bytesToCopy");
    p.bytesAlreadyOffloaded = requiredUInt64(o, "bytesAlreadyOffloaded");
    p.layoutDirectories = requiredTextList(o, "layoutDirectories");
    p.warnings = requiredTextList(o, "warnings");
    p.filesHidden = optionalInt(o, "filesHidden").value_or(0);
    p.filesToCheck = optionalInt(o, "filesToCheck").value_or(0);
    p.destinationFolder = optionalText(o, "destinationFolder");
    p.filesNeedingBackup = optionalInt(o, "filesNeedingBackup").value_or(0);
    p.filesNameRefused = optionalInt(o, "filesNameRefused").value_or(0);
    p.filesNameRefusedByBackup = optionalInt(o, "filesNameRefusedByBackup").value_or(0);
    p.otherCardFolder = optionalText(o, "otherCardFolder");
    p.backupOnDestinationDrive = optionalBool(o, "backupOnDestinationDrive").value_or(false);
    p.destinationReadOnly = optionalBool(o, "destinationReadOnly").value_or(false);
    p.backupReadOnly = optionalBool(o, "backupReadOnly").value_or(false);
    // The room is set only when destinationNeededBytes is present, which is how callers tell that
    // the destination is short.
    p.destinationShortOfRoom =
        driveRoomFromJson(o, "destinationNeededBytes", "destinationFreeBytes", "destinationKeptFreePercent");
    return p;
}

IngestRunRow IngestRunRow::fromJson(const Json& o) {
    objectValue(o, "the run");
    IngestRunRow r;
    r.id = requiredText(o, "id");
    r.projectId = optionalText(o, "projectId");
    // startedAt is required, while finishedAt and durationSeconds are optional, so a row still
    // running reads without them.
    r.startedAt = requiredInt(o, "startedAt");
    r.finishedAt = optionalInt(o, "finishedAt");
    r.durationSeconds = optionalInt(o, "durationSeconds");
    r.camId = requiredText(o, "camId");
    r.camName = requiredText(o, "camName");
    r.cardId = requiredText(o, "cardId");
    r.cardSubfolder = requiredText(o, "cardSubfolder");
    r.status = requiredText(o, "status");
    r.filesCopied = requiredInt(o, "filesCopied");
    r.filesSkipped = requiredInt(o, "filesSkipped");
    r.filesFailed = requiredInt(o, "filesFailed");
    r.filesFiltered = requiredInt(o, "filesFiltered");
    r.warnings = requiredInt(o, "warnings");
    r.bytesCopied = requiredUInt64(o, "bytesCopied");
    r.logPath = requiredText(o, "logPath");
    r.integrityIssuesJson = optionalText(o, "integrityIssuesJson");
    r.kind = optionalText(o, "kind");
    r.filesVerified = optionalInt(o, "filesVerified");
    r.projectPath = optionalText(o, "projectPath");
    r.filesNotCopied = optionalInt(o, "filesNotCopied").value_or(0);
    r.verifiedDestination = optionalText(o, "verifiedDestination");
    // Missing becomes the empty string, so callers test stopReason for emptiness, not for
    // presence.
    r.stopReason = optionalText(o, "stopReason").value_or(std::string());
    // Uses the same helper as the plan with the stop keys, so a row gets a room only when
    // stopNeededBytes is present.
    r.stopRoom = driveRoomFromJson(o, "stopNeededBytes", "stopFreeBytes", "stopKeptFreePercent");
    r.filesBackedUp = optionalInt(o, "filesBackedUp").value_or(0);
    r.bytesBackedUp = optionalUInt64(o, "bytesBackedUp").value_or(0);
    return r;
}

RunReceiptDestination RunReceiptDestination::fromJson(const Json& o) {
    objectValue(o, "the destination");
    RunReceiptDestination d;
    d.destinationId = requiredText(o, "destinationId");
    d.displayName = requiredText(o, "displayName");
    // The tier is read as an unsigned 32-bit value.
    d.tier = requiredUInt32(o, "tier");
    d.rootPath = requiredText(o, "rootPath");
    d.verified = requiredInt(o, "verified");
    d.total = requiredInt(o, "total");
    d.notStarted = optionalBool(o, "notStarted").value_or(false);
    // complete stays optional with no default, keeping "not said" apart from false, whereas
    // notStarted defaults to false.
    d.complete = optionalBool(o, "complete");
    return d;
}

RunReceipt RunReceipt::fromJson(const Json& o) {
    objectValue(o, "the receipt");
    RunReceipt r;
    r.runId = requiredText(o, "runId");
    r.projectId = requiredText(o, "projectId");
    r.cardId = requiredText(o, "cardId");
    r.newCopied = requiredInt(o, "newCopied");
    r.alreadyOffloaded = requiredInt(o, "alreadyOffloaded");
    r.totalForRun = requiredInt(o, "totalForRun");
    r.filtered = requiredInt(o, "filtered");
    r.failed = requiredInt(o, "failed");
    r.warnings = requiredInt(o, "warnings");
    r.bytesCopied = requiredUInt64(o, "bytesCopied");
    r.status = requiredText(o, "status");
    // Every destination must decode, or the whole receipt fails.
    r.destinations = requiredList(o, "destinations", RunReceiptDestination::fromJson);
    r.integrityIssuesJson = optionalText(o, "integrityIssuesJson");
    r.notCopied = optionalInt(o, "notCopied").value_or(0);
    r.cardFilesCopied = optionalInt(o, "cardFilesCopied").value_or(0);
    r.stopReason = optionalText(o, "stopReason").value_or(std::string());
    r.stopRoom = driveRoomFromJson(o, "stopNeededBytes", "stopFreeBytes", "stopKeptFreePercent");
    // A missing copyNotes key gives an empty list; a present one with a bad note fails the
    // receipt.
    r.copyNotes = optionalList(o, "copyNotes", RunCopyNote::fromJson).value_or(std::vector<RunCopyNote>());
    r.filesBackedUp = optionalInt(o, "filesBackedUp").value_or(0);
    r.bytesBackedUp = optionalUInt64(o, "bytesBackedUp").value_or(0);
    r.complete = optionalBool(o, "complete");
    // Each group must be an object holding reason, details and count, built in that field order.
    // One bad group fails the receipt. An absent key leaves warningGroups empty, which is
    // different from an empty list.
    r.warningGroups = optionalList(o, "warningGroups", [](const Json& g) {
        objectValue(g, "the warning group");
        return ReportWarningGroup{requiredText(g, "reason"), requiredList(g, "details", ReportWarningDetail::fromJson),
                                  requiredInt(g, "count")};
    });
    return r;
}

ClearIngestRunsResult ClearIngestRunsResult::fromJson(const Json& o) {
    objectValue(o, "the clear result");
    // The fields are filled in declaration order: clearBefore, visibleRowsCleared, rowsDeleted,
    // all required.
    return {requiredInt(o, "clearBefore"), requiredInt(o, "visibleRowsCleared"), requiredInt(o, "rowsDeleted")};
}

BackupStatus BackupStatus::fromJson(const Json& o) {
    objectValue(o, "the safety-backup status");
    BackupStatus m;
    m.destinationId = optionalText(o, "destinationId");
    m.displayName = requiredText(o, "displayName");
    m.rootPath = requiredText(o, "rootPath");
    // The state is kept as sent beside its decided value, so an unknown state word does not fail
    // the status.
    m.state = BackupStateWord::fromWord(requiredText(o, "state"));
    m.totalFiles = requiredInt(o, "totalFiles");
    m.verifiedFiles = requiredInt(o, "verifiedFiles");
    m.pendingFiles = requiredInt(o, "pendingFiles");
    m.copyingFiles = requiredInt(o, "copyingFiles");
    m.queuedFiles = requiredInt(o, "queuedFiles");
    m.failedFiles = requiredInt(o, "failedFiles");
    m.inProgressFiles = requiredInt(o, "inProgressFiles");
    m.primaryAvailable = requiredBool(o, "primaryAvailable");
    m.retryEnabled = requiredBool(o, "retryEnabled");
    m.lastError = optionalText(o, "lastError");
    // notCopiedFiles is the only count here allowed to be missing; it then reads as zero.
    m.notCopiedFiles = optionalInt(o, "notCopiedFiles").value_or(0);
    return m;
}

// Only the fields that hold a value are written, so a format with nothing known becomes an empty
// object.
Json MediaInfoVideoFormat::toJson() const {
    Json o = Json::object();
    putOptional(o, "format", format);
    putOptional(o, "formatProfile", formatProfile);
    putOptional(o, "frameRate", frameRate);
    putOptional(o, "bitDepth", bitDepth);
    putOptional(o, "chromaSubsampling", chromaSubsampling);
    putOptional(o, "codecId", codecId);
    return o;
}

MediaInfoVideoFormat MediaInfoVideoFormat::fromJson(const Json& o) {
    objectValue(o, "the video format");
    // Every key is optional, so an object with none of them still decodes, to a format with every
    // field empty.
    return {optionalText(o, "format"),  optionalText(o, "formatProfile"),     optionalDouble(o, "frameRate"),
            optionalInt(o, "bitDepth"), optionalText(o, "chromaSubsampling"), optionalText(o, "codecId")};
}

BridgeErrorEnvelope BridgeErrorEnvelope::fromJson(const Json& o) {
    objectValue(o, "the error envelope");
    // Both keys are required, so an envelope missing its code or message throws instead of giving
    // an error with blank words.
    return {requiredText(o, "code"), requiredText(o, "message")};
}

}  // namespace quivane::app
