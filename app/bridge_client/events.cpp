/*
 * Turns the bridge's event JSON into the typed records of the header, and writes a progress record
 * back to JSON. EventEnvelope::fromJson reads the stream word, then hands the payload to
 * eventPayloadFromJson. That function picks a record by the exact "type" word and reads its fields
 * through the checked readers, nesting record readers for progress and devices. Every fault is a
 * JsonDecodeError whose text gains each enclosing key on its way out. decodeFileIntegrityIssues is
 * the one reader here that never throws: it turns stored text into a list, or into the empty list.
 */
#include "app/bridge_client/events.hpp"

#include <algorithm>

namespace quivane::app {

namespace {

// The braces fill SessionIssueEvent's fields in their declared order, so a field added there must
// be added here in the same place. The five texts are required; the drive and the three figures
// may be absent or null.
SessionIssueEvent issueFromJson(const Json& o) {
    return {requiredText(o, "sessionId"),     requiredText(o, "slotId"),      requiredText(o, "reason"),
            requiredText(o, "path"),          requiredText(o, "message"),     optionalText(o, "drive"),
            optionalUInt64(o, "neededBytes"), optionalUInt64(o, "freeBytes"), optionalInt(o, "keptFreePercent")};
}

SessionFinishedEvent finishedFromJson(const Json& o) {
    SessionFinishedEvent f;
    f.sessionId = requiredText(o, "sessionId");
    f.slotId = requiredText(o, "slotId");
    f.runId = optionalText(o, "runId");
    // An unknown status word is kept as it came and reads as unrecognised instead of failing the
    // event. A missing or non-text status still fails it.
    f.status = RunStatusWord::fromWord(requiredText(o, "status"));
    f.filesCopied = requiredInt(o, "filesCopied");
    f.filesSkipped = requiredInt(o, "filesSkipped");
    f.filesFailed = requiredInt(o, "filesFailed");
    // Counts an engine may leave out read as 0 and false, so an event without them still decodes.
    // filesVerified stays nothing instead, which keeps "not said" apart from 0.
    f.filesNotCopied = optionalInt(o, "filesNotCopied").value_or(0);
    f.filesVerified = optionalInt(o, "filesVerified");
    f.bytesCopied = requiredUInt64(o, "bytesCopied");
    f.warnings = requiredInt(o, "warnings");
    f.cameraSerial = optionalText(o, "cameraSerial");
    f.cameraModel = optionalText(o, "cameraModel");
    f.cameraLens = optionalText(o, "cameraLens");
    f.sidecarCodec = optionalText(o, "sidecarCodec");
    f.secondCameraModel = optionalText(o, "secondCameraModel");
    f.secondCameraSerial = optionalText(o, "secondCameraSerial");
    f.multiCameraMismatch = optionalBool(o, "multiCameraMismatch").value_or(false);
    // Absent or null leaves the empty list. Present, it must be a list whose every element is a
    // complete issue, or the whole event fails.
    if (fieldValue(o, "integrityIssues") != nullptr) {
        f.integrityIssues = requiredList(o, "integrityIssues", fileIntegrityIssueFromJson);
    }
    return f;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Absent optionals and zero check counts are left out, and fromJson reads each left-out key back
// as nothing or 0, so the two round-trip.
Json SessionProgress::toJson() const {
    Json o = Json::object();
    o["sessionId"] = sessionId;
    o["slotId"] = slotId;
    o["state"] = state;
    o["filesTotal"] = filesTotal;
    o["filesDone"] = filesDone;
    o["bytesTotal"] = bytesTotal;
    o["bytesDone"] = bytesDone;
    if (currentFile) o["currentFile"] = *currentFile;
    if (throughputMbps) o["throughputMbps"] = *throughputMbps;
    if (etaSeconds) o["etaSeconds"] = *etaSeconds;
    if (filesToCheck != 0) o["filesToCheck"] = filesToCheck;
    if (filesChecked != 0) o["filesChecked"] = filesChecked;
    return o;
}

SessionProgress SessionProgress::fromJson(const Json& o) {
    objectValue(o, "the progress");
    SessionProgress p;
    p.sessionId = requiredText(o, "sessionId");
    p.slotId = requiredText(o, "slotId");
    p.state = requiredText(o, "state");
    p.filesTotal = requiredInt(o, "filesTotal");
    p.filesDone = requiredInt(o, "filesDone");
    p.bytesTotal = requiredUInt64(o, "bytesTotal");
    p.bytesDone = requiredUInt64(o, "bytesDone");
    p.currentFile = optionalText(o, "currentFile");
    p.throughputMbps = optionalDouble(o, "throughputMbps");
    p.etaSeconds = optionalUInt64(o, "etaSeconds");
    p.filesToCheck = optionalInt(o, "filesToCheck").value_or(0);
    p.filesChecked = optionalInt(o, "filesChecked").value_or(0);
    return p;
}

Json fileIntegrityIssueToJson(const FileIntegrityIssue& issue) {
    Json o = Json::object();
    o["path"] = issue.path;
    o["reason"] = issue.reason;
    o["message"] = issue.message;
    if (issue.refusedCharacter) o["refusedCharacter"] = *issue.refusedCharacter;
    return o;
}

FileIntegrityIssue fileIntegrityIssueFromJson(const Json& o) {
    objectValue(o, "the integrity issue");
    return {requiredText(o, "path"), requiredText(o, "reason"), requiredText(o, "message"),
            optionalText(o, "refusedCharacter")};
}

EventPayload eventPayloadFromJson(const Json& o) {
    objectValue(o, "the payload");
    const std::string type = requiredText(o, "type");
    // Matched exactly and in this order. A word not listed falls through to Ignored, so a new
    // engine event never fails the stream.
    if (type == "stateChanged") return event::StateChanged{requiredRecord(o, "progress", SessionProgress::fromJson)};
    if (type == "progress") return event::Progress{requiredRecord(o, "progress", SessionProgress::fromJson)};
    if (type == "warning") return event::Warning{issueFromJson(o)};
    if (type == "failure") return event::Failure{issueFromJson(o)};
    if (type == "sourceSafeToRemove") {
        return event::SourceSafeToRemove{SourceSafeToRemoveEvent{
            requiredText(o, "sessionId"), requiredText(o, "slotId"), requiredInt(o, "filesCopied"),
            requiredUInt64(o, "bytesCopied"), optionalInt(o, "filesSkipped")}};
    }
    if (type == "finished") return event::Finished{finishedFromJson(o)};
    if (type == "cardFiled") {
        return event::CardFiled{CardFiledEvent{requiredText(o, "sessionId"), requiredText(o, "slotId"),
                                               requiredText(o, "camId"), requiredText(o, "camName"),
                                               requiredText(o, "cardId"), requiredText(o, "cardSubfolder")}};
    }
    if (type == "mounted") return event::Mounted{requiredRecord(o, "device", VolumeDevice::fromJson)};
    if (type == "unmounted") return event::Unmounted{requiredRecord(o, "device", VolumeDevice::fromJson)};
    if (type == "catalogSetAside") {
        return event::CatalogSetAside{requiredText(o, "catalogPath"), requiredText(o, "backupPath")};
    }
    if (type == "noEvent") return event::NoEvent{};
    return event::Ignored{type};
}

// A fault inside the payload gains the prefix key "payload":, for example a progress event without
// "sessionId" reads key "payload": key "progress": missing key "sessionId". A missing payload key
// fails before the try and already names itself.
EventEnvelope EventEnvelope::fromJson(const Json& o) {
    objectValue(o, "the event envelope");
    std::string stream = requiredText(o, "stream");
    const Json& payload = requiredValue(o, "payload");
    try {
        return {std::move(stream), eventPayloadFromJson(payload)};
    } catch (const JsonDecodeError& e) {
        throw JsonDecodeError(std::string("key \"payload\": ") + e.what());
    }
}

// Strips the six ASCII blanks from both ends, so "  []\n" gives the empty list without parsing.
// Text that fails to parse or to decode as issues also gives the empty list.
std::vector<FileIntegrityIssue> decodeFileIntegrityIssues(const std::optional<std::string>& text) {
    if (!text) return {};
    std::string_view rest = *text;
    while (!rest.empty() && isBlank(rest.front()))
        rest.remove_prefix(1);
    while (!rest.empty() && isBlank(rest.back()))
        rest.remove_suffix(1);
    if (rest.empty() || rest == "[]") return {};
    try {
        return listValue(parseJsonDocument(rest), "the integrity issues", fileIntegrityIssueFromJson);
    } catch (const JsonDecodeError&) {
        return {};
    }
}

}  // namespace quivane::app
