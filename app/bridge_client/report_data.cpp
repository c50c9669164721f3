/*
 * Decodes a run's report document into typed records and encodes them back, with one
 * fromJson/toJson pair per record type. ReportData::fromJson calls ReportRun, ReportFile,
 * ReportDestinationSummary, RunCopyNote and ReportUncopiedFile decoding in turn, and ReportFile
 * calls ReportFileDestination. Every record decodes through the shared required/optional readers,
 * except the run's warning details, which lenientWarningDetails reads one element at a time. On
 * encoding, an optional that holds nothing is left out, and so are several counts and lists when
 * they are zero or empty. reportDataForRun fetches the document from the bridge, decodes it, then
 * keeps its bytes in originalPayload.
 */
#include "app/bridge_client/report_data.hpp"

#include <utility>

#include "app/bridge_client/bridge_call.hpp"
#include "app/bridge_client/bridge_operations.hpp"
#include "app/bridge_client/events.hpp"

namespace quivane::app {

namespace {

// Every element that is a complete detail, in list order; a value that is not a list gives nothing. Never fails,
// so one malformed detail cannot make the whole report unreadable.
std::optional<std::vector<ReportWarningDetail>> lenientWarningDetails(const Json& run) {
    const Json* value = fieldValue(run, "warningDetails");
    if (value == nullptr || !value->is_array()) return std::nullopt;
    std::vector<ReportWarningDetail> details;
    for (const Json& element : *value) {
        // Only JsonDecodeError is caught, so any other exception thrown while decoding an element
        // still leaves this function.
        try {
            details.push_back(ReportWarningDetail::fromJson(element));
        } catch (const JsonDecodeError&) {
            // dropped without a word
        }
    }
    // A list whose elements all fail still gives an engaged empty vector, not nullopt, so
    // ReportRun::toJson writes it back as "warningDetails": [] rather than leaving the key out.
    return details;
}

// Writes the key only when the optional is engaged, so an empty optional leaves the key out
// instead of writing a null.
template <class T>
void put(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// FileIntegrityIssue has no toJson member, so this non-template overload serves it; on an exact
// match, overload resolution prefers it to the template below.
Json toJson(const FileIntegrityIssue& issue) { return fileIntegrityIssueToJson(issue); }

template <class T>
Json toJson(const T& record) {
    return record.toJson();
}

// An empty vector gives an empty JSON array, never a null, so a caller that always writes the list
// always writes an array.
template <class T>
Json listJson(const std::vector<T>& items) {
    Json out = Json::array();
    for (const T& item : items)
        out.push_back(toJson(item));
    return out;
}

}  // namespace

// The braced list is evaluated left to right, so a document missing both "reason" and "message" is
// reported for "reason", the earlier field.
ReportWarningDetail ReportWarningDetail::fromJson(const Json& o) {
    objectValue(o, "the warning detail");
    return {requiredText(o, "relPath"),       requiredText(o, "reason"),        requiredText(o, "message"),
            optionalInt(o, "notCopied"),      optionalUInt64(o, "neededBytes"), optionalUInt64(o, "freeBytes"),
            optionalInt(o, "keptFreePercent")};
}

Json ReportWarningDetail::toJson() const {
    Json out{{"relPath", relPath}, {"reason", reason}, {"message", message}};
    put(out, "notCopied", notCopied);
    put(out, "neededBytes", neededBytes);
    put(out, "freeBytes", freeBytes);
    put(out, "keptFreePercent", keptFreePercent);
    return out;
}

// The eight fields before replacedByRunId are read with the required readers; the replacement pair
// is optional because a copy may not have been replaced.
RunCopyNote RunCopyNote::fromJson(const Json& o) {
    objectValue(o, "the copy note");
    RunCopyNote n;
    n.relPath = requiredText(o, "relPath");
    n.destinationId = requiredText(o, "destinationId");
    n.destinationName = requiredText(o, "destinationName");
    n.rootPath = requiredText(o, "rootPath");
    n.tier = requiredUInt32(o, "tier");
    n.verificationRunId = requiredText(o, "verificationRunId");
    n.foundAt = requiredInt(o, "foundAt");
    n.finding = requiredText(o, "finding");
    n.replacedByRunId = optionalText(o, "replacedByRunId");
    n.replacedAt = optionalInt(o, "replacedAt");
    return n;
}

Json RunCopyNote::toJson() const {
    Json o = {{"relPath", relPath},
              {"destinationId", destinationId},
              {"destinationName", destinationName},
              {"rootPath", rootPath},
              {"tier", tier},
              {"verificationRunId", verificationRunId},
              {"foundAt", foundAt},
              {"finding", finding}};
    put(o, "replacedByRunId", replacedByRunId);
    put(o, "replacedAt", replacedAt);
    return o;
}

ReportUncopiedFile ReportUncopiedFile::fromJson(const Json& o) {
    objectValue(o, "the file not copied");
    return {requiredText(o, "relPath"), requiredUInt64(o, "size"), optionalInt(o, "mtimeUnix")};
}

Json ReportUncopiedFile::toJson() const {
    Json o = {{"relPath", relPath}, {"size", size}};
    put(o, "mtimeUnix", mtimeUnix);
    return o;
}

ReportSourceVolume ReportSourceVolume::fromJson(const Json& o) {
    objectValue(o, "the source volume");
    return {requiredText(o, "volumeName"), requiredText(o, "rootPath")};
}

Json ReportSourceVolume::toJson() const { return {{"volumeName", volumeName}, {"rootPath", rootPath}}; }

ReportDestinationVolume ReportDestinationVolume::fromJson(const Json& o) {
    objectValue(o, "the destination volume");
    return {requiredText(o, "role"), requiredText(o, "volumeName"), requiredText(o, "rootPath")};
}

Json ReportDestinationVolume::toJson() const {
    return {{"role", role}, {"volumeName", volumeName}, {"rootPath", rootPath}};
}

// Fields are read in declaration order, so the first required field that fails to read is the one
// the error names.
ReportRun ReportRun::fromJson(const Json& o) {
    objectValue(o, "the run");
    ReportRun r;
    r.id = requiredText(o, "id");
    r.startedAt = requiredInt(o, "startedAt");
    r.finishedAt = optionalInt(o, "finishedAt");
    r.status = requiredText(o, "status");
    r.camDisplay = optionalText(o, "camDisplay");
    r.cardDisplay = optionalText(o, "cardDisplay");
    r.filesCopied = requiredInt(o, "filesCopied");
    r.filesSkipped = requiredInt(o, "filesSkipped");
    r.filesFailed = requiredInt(o, "filesFailed");
    r.filesFiltered = requiredInt(o, "filesFiltered");
    // An absent count reads as 0, and toJson leaves the key out at 0, so a document with
    // "filesNotCopied": 0 and one without it decode equal and encode the same.
    r.filesNotCopied = optionalInt(o, "filesNotCopied").value_or(0);
    r.bytesCopied = requiredUInt64(o, "bytesCopied");
    // The backup pair is written only when filesBackedUp is nonzero. For example, filesBackedUp 0
    // with bytesBackedUp 500 encodes without either key and reads back with bytesBackedUp 0.
    r.filesBackedUp = optionalInt(o, "filesBackedUp").value_or(0);
    r.bytesBackedUp = optionalUInt64(o, "bytesBackedUp").value_or(0);
    r.warnings = requiredInt(o, "warnings");
    r.integrityIssues = requiredList(o, "integrityIssues", fileIntegrityIssueFromJson);
    r.warningDetails = lenientWarningDetails(o);
    // Kept as an optional, unlike copyNotes, so an absent list and an empty one stay distinct and
    // encode differently.
    r.destinationVolumes = optionalList(o, "destinationVolumes", ReportDestinationVolume::fromJson);
    r.sourceVolume = optionalRecord(o, "sourceVolume", ReportSourceVolume::fromJson);
    r.cameraModel = optionalText(o, "cameraModel");
    r.cameraSerial = optionalText(o, "cameraSerial");
    r.cardId = optionalText(o, "cardId");
    r.kind = optionalText(o, "kind");
    return r;
}

Json ReportRun::toJson() const {
    Json o = Json::object();
    o["id"] = id;
    o["startedAt"] = startedAt;
    put(o, "finishedAt", finishedAt);
    o["status"] = status;
    put(o, "camDisplay", camDisplay);
    put(o, "cardDisplay", cardDisplay);
    o["filesCopied"] = filesCopied;
    o["filesSkipped"] = filesSkipped;
    o["filesFailed"] = filesFailed;
    o["filesFiltered"] = filesFiltered;
    if (filesNotCopied != 0) o["filesNotCopied"] = filesNotCopied;
    o["bytesCopied"] = bytesCopied;
    if (filesBackedUp != 0) {
        o["filesBackedUp"] = filesBackedUp;
        o["bytesBackedUp"] = bytesBackedUp;
    }
    o["warnings"] = warnings;
    // Always written, even when empty, matching the required read in fromJson.
    o["integrityIssues"] = listJson(integrityIssues);
    // An engaged but empty list is still written as [], so a document with an empty list survives
    // a round trip.
    if (warningDetails) o["warningDetails"] = listJson(*warningDetails);
    if (destinationVolumes) o["destinationVolumes"] = listJson(*destinationVolumes);
    if (sourceVolume) o["sourceVolume"] = sourceVolume->toJson();
    put(o, "cameraModel", cameraModel);
    put(o, "cameraSerial", cameraSerial);
    put(o, "cardId", cardId);
    put(o, "kind", kind);
    return o;
}

// Both paths may be missing, but status and xxh64 are required, so a destination entry without a
// checksum is a decoding fault.
ReportFileDestination ReportFileDestination::fromJson(const Json& o) {
    objectValue(o, "the file destination");
    ReportFileDestination d;
    d.rootPath = optionalText(o, "rootPath");
    d.destRelPath = optionalText(o, "destRelPath");
    d.status = requiredText(o, "status");
    d.verifiedAt = optionalInt(o, "verifiedAt");
    d.xxh64 = requiredText(o, "xxh64");
    return d;
}

Json ReportFileDestination::toJson() const {
    Json o = Json::object();
    put(o, "rootPath", rootPath);
    put(o, "destRelPath", destRelPath);
    o["status"] = status;
    put(o, "verifiedAt", verifiedAt);
    o["xxh64"] = xxh64;
    return o;
}

ReportFile ReportFile::fromJson(const Json& o) {
    objectValue(o, "the file");
    ReportFile f;
    f.relPath = requiredText(o, "relPath");
    f.size = requiredUInt64(o, "size");
    f.xxh64 = requiredText(o, "xxh64");
    f.clipMetaJson = optionalText(o, "clipMetaJson");
    // The destinations are decoded element by element with ReportFileDestination::fromJson.
    f.destinations = requiredList(o, "destinations", ReportFileDestination::fromJson);
    f.mtimeUnix = optionalInt(o, "mtimeUnix");
    f.action = optionalText(o, "action");
    return f;
}

Json ReportFile::toJson() const {
    Json o = Json::object();
    o["relPath"] = relPath;
    o["size"] = size;
    o["xxh64"] = xxh64;
    put(o, "clipMetaJson", clipMetaJson);
    o["destinations"] = listJson(destinations);
    put(o, "mtimeUnix", mtimeUnix);
    put(o, "action", action);
    return o;
}

ReportDestinationSummary ReportDestinationSummary::fromJson(const Json& o) {
    objectValue(o, "the destination summary");
    ReportDestinationSummary s;
    s.rootPath = optionalText(o, "rootPath");
    s.volumeName = optionalText(o, "volumeName");
    s.role = optionalText(o, "role");
    s.filesVerified = requiredInt(o, "filesVerified");
    s.bytesVerified = requiredUInt64(o, "bytesVerified");
    s.lastVerifiedAt = optionalInt(o, "lastVerifiedAt");
    return s;
}

Json ReportDestinationSummary::toJson() const {
    Json o = Json::object();
    put(o, "rootPath", rootPath);
    put(o, "volumeName", volumeName);
    put(o, "role", role);
    o["filesVerified"] = filesVerified;
    o["bytesVerified"] = bytesVerified;
    put(o, "lastVerifiedAt", lastVerifiedAt);
    return o;
}

// originalPayload is not touched here; only reportDataForRun fills it.
ReportData ReportData::fromJson(const Json& o) {
    objectValue(o, "the report");
    ReportData r;
    r.run = requiredRecord(o, "run", ReportRun::fromJson);
    r.files = requiredList(o, "files", ReportFile::fromJson);
    r.destinations = requiredList(o, "destinations", ReportDestinationSummary::fromJson);
    r.sidecarCodec = optionalText(o, "sidecarCodec");
    // An absent copyNotes list becomes an empty vector, and toJson leaves empty lists out, so
    // "copyNotes": [] and no key at all decode equal.
    r.copyNotes = optionalList(o, "copyNotes", RunCopyNote::fromJson).value_or(std::vector<RunCopyNote>());
    r.notCopiedFiles =
        optionalList(o, "notCopiedFiles", ReportUncopiedFile::fromJson).value_or(std::vector<ReportUncopiedFile>());
    return r;
}

// Encodes the content only; originalPayload is never written as a key, so this JSON may differ in
// layout from the bytes the engine produced.
Json ReportData::toJson() const {
    Json o = Json::object();
    o["run"] = run.toJson();
    o["files"] = listJson(files);
    o["destinations"] = listJson(destinations);
    put(o, "sidecarCodec", sidecarCodec);
    if (!copyNotes.empty()) o["copyNotes"] = listJson(copyNotes);
    if (!notCopiedFiles.empty()) o["notCopiedFiles"] = listJson(notCopiedFiles);
    return o;
}

BridgeResult<ReportData> decodeReportData(std::string_view bytes) { return decodeReply(bytes, ReportData::fromJson); }

// The bridge's failure is forwarded unchanged. A decoding failure returns the decode error, and
// the fetched bytes are dropped.
BridgeResult<ReportData> reportDataForRun(BridgeOperations& bridge, const std::string& runId) {
    auto document = bridge.reportDataDocument(runId);
    if (!document) return std::unexpected(document.error());
    auto report = decodeReportData(*document);
    // The move comes after decoding because decodeReportData reads the bytes through a view of
    // *document; moving first would leave it nothing to read.
    if (report) report->originalPayload = std::move(*document);
    return report;
}

}  // namespace quivane::app
