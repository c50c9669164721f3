/*
 * Turns the request records into the JSON objects the bridge commands take. Each record's toJson
 * builds an object field by field, and putOptional leaves out optionals that hold nothing.
 * CardPlanRequestFields::putInto writes the card and layout fields that previews and starts share
 * into whatever object the caller passes. The arguments functions then build each command's
 * argument object: flat for most commands, or, for session and watch commands, the record's object
 * wrapped under "request". Only CardIdentity and DateFolderOrganization are read back from JSON,
 * through the json_read helpers.
 */
#include "app/bridge_client/requests.hpp"

#include "app/bridge_client/report_warnings.hpp"

namespace quivane::app {

namespace {

// An unset optional writes nothing, so the key is absent rather than null. A set one is assigned
// through Json's conversion from T, so deviceWatchPollMillis goes out as a number and the text
// fields as strings.
template <class T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// Copies each string, in order, into a fresh JSON array, so an empty list is written as [].
Json textList(const std::vector<std::string>& list) {
    Json out = Json::array();
    for (const auto& item : list)
        out.push_back(item);
    return out;
}

// Puts a record's object under the single key "request", for example {"request": {"sessionId":
// ...}} for a start.
Json wrapped(Json request) {
    Json out = Json::object();
    out["request"] = std::move(request);
    return out;
}

}  // namespace

Json CardIdentity::toJson() const {
    Json o = Json::object();
    putOptional(o, "volumeUuid", volumeUuid);
    putOptional(o, "volumeSerial", volumeSerial);
    putOptional(o, "fingerprint", fingerprint);
    putOptional(o, "volumeName", volumeName);
    putOptional(o, "filesystem", filesystem);
    return o;
}

CardIdentity CardIdentity::fromJson(const Json& o) {
    // The value is checked to be an object before any key is read. Each of the five keys is read
    // as optional text, so an object with none of them gives an identity with every field unset.
    objectValue(o, "the card identity");
    return {optionalText(o, "volumeUuid"), optionalText(o, "volumeSerial"), optionalText(o, "fingerprint"),
            optionalText(o, "volumeName"), optionalText(o, "filesystem")};
}

Json DateFolderOrganization::toJson() const {
    Json o = Json::object();
    o["enabled"] = enabled;
    o["selectedFormatPreset"] = selectedFormatPreset;
    o["customFormat"] = customFormat;
    return o;
}

DateFolderOrganization DateFolderOrganization::fromJson(const Json& o) {
    objectValue(o, "the date-folder organisation");
    // All three keys are required here, unlike the identity's, so a saved project that lacks one
    // does not decode and never falls back to the struct's defaults.
    return {requiredBool(o, "enabled"), requiredText(o, "selectedFormatPreset"), requiredText(o, "customFormat")};
}

Json BackupDestination::toJson() const {
    Json o = Json::object();
    o["displayName"] = displayName;
    o["rootPath"] = rootPath;
    putOptional(o, "volumeUuid", volumeUuid);
    putOptional(o, "relativePath", relativePath);
    return o;
}

Json DestinationVolume::toJson() const {
    Json o = Json::object();
    o["role"] = role;
    o["volumeName"] = volumeName;
    o["rootPath"] = rootPath;
    putOptional(o, "volumeUuid", volumeUuid);
    return o;
}

Json SourceVolume::toJson() const {
    Json o = Json::object();
    o["volumeName"] = volumeName;
    o["rootPath"] = rootPath;
    return o;
}

// Nested records are written through their own toJson, so the date-folder settings and the card
// identity become sub-objects, and the extensions go through textList. Writing into the caller's
// object lets each request put its own keys around these.
void CardPlanRequestFields::putInto(Json& o) const {
    o["sourcePath"] = sourcePath;
    o["destinationRoot"] = destinationRoot;
    o["dateFolderOrganization"] = dateFolderOrganization.toJson();
    putOptional(o, "catalogPath", catalogPath);
    o["projectId"] = projectId;
    o["camId"] = camId;
    o["camName"] = camName;
    o["cardId"] = cardId;
    o["cardSubfolder"] = cardSubfolder;
    o["includeCamFolder"] = includeCamFolder;
    o["includeCardFolder"] = includeCardFolder;
    putOptional(o, "camDisplay", camDisplay);
    putOptional(o, "cardDisplay", cardDisplay);
    o["cardIdentity"] = cardIdentity.toJson();
    o["rememberCardsAutomatically"] = rememberCardsAutomatically;
    o["filterPreset"] = filterPreset;
    o["customExtensions"] = textList(customExtensions);
}

// The safety backup goes under the key "mirrorDestination", not under its field name, and only
// when one is set.
Json PreviewRequest::toJson() const {
    Json o = Json::object();
    putInto(o);
    o["ascMhlDitModeEnabled"] = ascMhlDitModeEnabled;
    o["copyCameraSidecarFiles"] = copyCameraSidecarFiles;
    if (backupDestination) o["mirrorDestination"] = backupDestination->toJson();
    return o;
}

Json StartIngestRequest::toJson() const {
    Json o = Json::object();
    o["sessionId"] = sessionId;
    o["uiSlotId"] = uiSlotId;
    putInto(o);
    if (backupDestination) o["mirrorDestination"] = backupDestination->toJson();
    // An unset list is left out, but a set and empty list is written as [], so the bridge can tell
    // "no volumes given" from "given, none".
    if (destinationVolumes) {
        Json list = Json::array();
        for (const auto& v : *destinationVolumes)
            list.push_back(v.toJson());
        o["destinationVolumes"] = std::move(list);
    }
    if (sourceVolume) o["sourceVolume"] = sourceVolume->toJson();
    o["ascMhlDitModeEnabled"] = ascMhlDitModeEnabled;
    o["copyCameraSidecarFiles"] = copyCameraSidecarFiles;
    return o;
}

Json VerifyRunDestinationRequest::toJson() const {
    Json o = Json::object();
    o["sessionId"] = sessionId;
    o["uiSlotId"] = uiSlotId;
    o["runId"] = runId;
    o["destinationRoot"] = destinationRoot;
    return o;
}

Json BackupStatusRequest::toJson() const {
    Json o = Json::object();
    o["projectId"] = projectId;
    o["destinationRoot"] = destinationRoot;
    o["cardId"] = cardId;
    // The field backupRoot is sent under the key "mirrorRoot".
    o["mirrorRoot"] = backupRoot;
    o["displayName"] = displayName;
    return o;
}

Json DestinationDriveQuery::toJson() const {
    // rootPath is always written, and the other keys only when they hold something.
    Json o{{"rootPath", rootPath}};
    putOptional(o, "volumeUuid", volumeUuid);
    putOptional(o, "mountPoint", mountPoint);
    // Unlike the optionals, the list is tested for emptiness: an empty apartFrom is left out
    // rather than written as [].
    if (!apartFrom.empty()) o["apartFrom"] = apartFrom;
    putOptional(o, "rel", rel);
    return o;
}

Json DeviceWatchRequest::toJson() const {
    Json o = Json::object();
    o["destinationRoot"] = destinationRoot;
    putOptional(o, "catalogPath", catalogPath);
    o["projectId"] = projectId;
    o["filterPreset"] = filterPreset;
    o["customExtensions"] = textList(customExtensions);
    return o;
}

Json BridgeContextConfiguration::toJson() const {
    Json o = Json::object();
    putOptional(o, "appSupportDir", appSupportDir);
    putOptional(o, "volumesRoot", volumesRoot);
    putOptional(o, "deviceWatchPollMillis", deviceWatchPollMillis);
    return o;
}

namespace arguments {

Json listDevices(const std::optional<std::string>& destinationRoot) {
    Json o = Json::object();
    putOptional(o, "destinationRoot", destinationRoot);
    return o;
}

Json listIngestRuns(const std::optional<std::string>& projectId) {
    Json o = Json::object();
    putOptional(o, "projectId", projectId);
    return o;
}

Json clearIngestRuns(const std::string& projectId) { return Json{{"projectId", projectId}}; }

// The project id is sent as an empty string together with the flag, so this clear names no
// project.
Json setAsideUnreadableCatalog() { return Json{{"projectId", ""}, {"setAsideUnreadableCatalog", true}}; }

Json runReceipt(const std::string& projectId, const std::string& runId, bool withWarningDetails) {
    Json o = Json::object();
    o["projectId"] = projectId;
    o["runId"] = runId;
    // Without details the key is left out entirely. With them it carries the count
    // kReceiptWarningDetailsShown.
    if (withWarningDetails) o["warningDetails"] = kReceiptWarningDetailsShown;
    return o;
}

Json reportDataForRun(const std::string& runId) { return Json{{"runId", runId}}; }
Json listDestinationCandidates(const std::vector<std::string>& sourcePaths,
                               const std::optional<std::string>& destinationRoot) {
    // Starts from the listDevices object, so destinationRoot is handled the same way. sourcePaths
    // is added only when there are any; with no paths and no root the result is {}.
    Json o = listDevices(destinationRoot);
    if (!sourcePaths.empty()) o["sourcePaths"] = sourcePaths;
    return o;
}
Json destinationStatus(const std::string& destinationRoot) { return Json{{"destinationRoot", destinationRoot}}; }
Json destinationDrive(const DestinationDriveQuery& query) { return query.toJson(); }
Json ejectVolume(const std::string& mountPath) { return Json{{"mountPath", mountPath}}; }
Json cancelSession(const std::string& sessionId) { return Json{{"sessionId", sessionId}}; }
Json mediaInfoVideoFormat(const std::string& path) { return Json{{"path", path}}; }
// The stop command takes no fields, only an empty object.
Json stopDeviceWatch() { return Json::object(); }
Json previewSource(const PreviewRequest& request) { return wrapped(request.toJson()); }
Json startIngest(const StartIngestRequest& request) { return wrapped(request.toJson()); }
Json verifyRunDestination(const VerifyRunDestinationRequest& request) { return wrapped(request.toJson()); }
Json backupStatus(const BackupStatusRequest& request) { return wrapped(request.toJson()); }
Json startDeviceWatch(const DeviceWatchRequest& request) { return wrapped(request.toJson()); }

}  // namespace arguments

}  // namespace quivane::app
