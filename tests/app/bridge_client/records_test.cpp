// Request goldens and the decoding rules of replies and events.
#include <gtest/gtest.h>

#include <functional>

#include "app/bridge_client/bridge_call.hpp"
#include "app/bridge_client/events.hpp"
#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/requests.hpp"

using namespace quivane::app;

namespace {

// Date-folder setting for the goldens: a preset, so its custom pattern stays empty.
DateFolderOrganization dateFolders() { return {true, "YYYY-MM-DD", ""}; }

// Fills the required card, layout and filter fields but leaves cardIdentity, customExtensions, the
// two booleans of the start keys and the backup unset. The goldens therefore show how defaults and
// absent optionals are written.
PreviewRequest previewRequest() {
    PreviewRequest r;
    r.sourcePath = "/media/u/CARD";
    r.destinationRoot = "/media/u/RAID/show";
    r.dateFolderOrganization = dateFolders();
    r.projectId = "/media/u/RAID/show";
    r.camId = "A";
    r.camName = "Cam A";
    r.cardId = "A001";
    r.cardSubfolder = "Card 1";
    r.includeCamFolder = false;
    r.includeCardFolder = true;
    r.rememberCardsAutomatically = true;
    r.filterPreset = "recognized-media";
    return r;
}

// The expected key lists below are not alphabetical. These comparisons therefore pass only if Json
// keeps object keys in the order they were written.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

}  // namespace

TEST(RequestRecords, OptionalFieldsAreLeftOutAndEverythingElseIsWrittenInOrder) {
    const Json preview = previewRequest().toJson();
    // Keys written by both the preview and the start request, in this order.
    const std::vector<std::string> shared = {"sourcePath",
                                             "destinationRoot",
                                             "dateFolderOrganization",
                                             "projectId",
                                             "camId",
                                             "camName",
                                             "cardId",
                                             "cardSubfolder",
                                             "includeCamFolder",
                                             "includeCardFolder",
                                             "cardIdentity",
                                             "rememberCardsAutomatically",
                                             "filterPreset",
                                             "customExtensions"};
    std::vector<std::string> previewKeys = shared;
    // The two mode flags are written at the end even though previewRequest never sets them: they
    // are plain fields written with their defaults.
    previewKeys.insert(previewKeys.end(), {"ascMhlDitModeEnabled", "copyCameraSidecarFiles"});
    EXPECT_EQ(keysOf(preview), previewKeys);
    // A false boolean is written, not omitted; only optional fields are dropped.
    EXPECT_EQ(preview["includeCamFolder"], false);
    EXPECT_EQ(preview["customExtensions"], Json::array());
    // A default CardIdentity still produces its key, as an empty object, because every one of its
    // own fields is optional and absent.
    EXPECT_EQ(preview["cardIdentity"], Json::object());

    StartIngestRequest start;
    start.sessionId = "s-1";
    start.uiSlotId = "card-1";
    start.camDisplay = "Cam A";
    start.cardDisplay = "Card 1";
    const Json startJson = start.toJson();
    // 20 keys in all: sessionId and uiSlotId, the 16 shared and preview keys, plus camDisplay and
    // cardDisplay because they were set here.
    EXPECT_EQ(startJson.size(), 20u);
    for (const char* absent : {"mirrorDestination", "destinationVolumes", "sourceVolume", "catalogPath"}) {
        EXPECT_FALSE(startJson.contains(absent)) << absent;
    }
    // An engaged but empty optional list is written as [], which differs from leaving the key out.
    start.destinationVolumes = std::vector<DestinationVolume>{};
    EXPECT_EQ(start.toJson()["destinationVolumes"], Json::array());

    // A start made from a preview carries the preview's card, layout and filter fields, written in the same order
    // after its own session keys.
    StartIngestRequest fromPreview;
    // Assigning through a CardPlanRequestFields reference copies only that base part of the
    // preview into the start request. The start request's own session fields are untouched by it
    // and are set afterwards.
    CardPlanRequestFields& fields = fromPreview;
    fields = previewRequest();
    fromPreview.sessionId = "s-2";
    fromPreview.uiSlotId = "card-2";
    const Json both = fromPreview.toJson();
    // 18 keys: the two session keys and then the preview's 16. camDisplay and cardDisplay are
    // unset here, so they are left out.
    std::vector<std::string> expectedKeys{"sessionId", "uiSlotId"};
    expectedKeys.insert(expectedKeys.end(), previewKeys.begin(), previewKeys.end());
    EXPECT_EQ(keysOf(both), expectedKeys);
    // Beyond the same keys in the same order, every copied value must serialise exactly as it did
    // in the preview.
    for (const std::string& key : keysOf(preview))
        EXPECT_EQ(both[key], preview[key]) << key;

    CardIdentity fingerprintOnly;
    fingerprintOnly.fingerprint = "fp-1";
    // Only the engaged field is written; the other identity fields are absent, not null.
    EXPECT_EQ(fingerprintOnly.toJson().dump(), R"({"fingerprint":"fp-1"})");
    const BackupDestination backup{"Backup", "/media/u/B", "UUID-1", std::nullopt};
    // The fourth BackupDestination field is nullopt, so it produces no key at all.
    EXPECT_EQ(backup.toJson().dump(), R"({"displayName":"Backup","rootPath":"/media/u/B","volumeUuid":"UUID-1"})");
}

TEST(RequestRecords, ArgumentObjects) {
    // nullopt arguments give empty objects, and record arguments are wrapped under a "request"
    // key. startDeviceWatch's nullopt second field is dropped. runReceipt's third argument, when
    // true, adds a warningDetails entry. A context configuration with both optionals unset writes
    // only the poll interval.
    const std::vector<std::pair<Json, std::string>> cases = {
        {arguments::listDevices(std::nullopt), "{}"},
        {arguments::listDevices("/d"), R"({"destinationRoot":"/d"})"},
        {arguments::stopDeviceWatch(), "{}"},
        {arguments::listIngestRuns(std::nullopt), "{}"},
        {arguments::listIngestRuns("/p"), R"({"projectId":"/p"})"},
        {arguments::runReceipt("/p", "run-1"), R"({"projectId":"/p","runId":"run-1"})"},
        {arguments::runReceipt("/p", "run-1", true), R"({"projectId":"/p","runId":"run-1","warningDetails":5})"},
        {arguments::reportDataForRun("run-1"), R"({"runId":"run-1"})"},
        {arguments::ejectVolume("/media/u/CARD"), R"({"mountPath":"/media/u/CARD"})"},
        {arguments::verifyRunDestination({"s", "row", "run-1", "/d"}),
         R"({"request":{"sessionId":"s","uiSlotId":"row","runId":"run-1","destinationRoot":"/d"}})"},
        {arguments::startDeviceWatch({"/d", std::nullopt, "/d", "all", {"r3d"}}),
         R"({"request":{"destinationRoot":"/d","projectId":"/d","filterPreset":"all","customExtensions":["r3d"]}})"},
        {BridgeContextConfiguration{std::nullopt, std::nullopt, 500}.toJson(), R"({"deviceWatchPollMillis":500})"},
    };
    // dump() is compared as text, so key order and compact spacing are part of each golden.
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(json.dump(), expected);
}

TEST(RequestRecords, DateFolderOrganizationReadsBackWithAllThreeKeys) {
    const DateFolderOrganization org{true, "custom", "DD.MM.YY"};
    // A custom setting survives a write and read unchanged.
    EXPECT_EQ(DateFolderOrganization::fromJson(org.toJson()), org);
    Json lacking = org.toJson();
    lacking.erase("customFormat");
    // Decoding needs all three keys, so a setting missing customFormat throws instead of reading
    // it as empty.
    EXPECT_THROW(DateFolderOrganization::fromJson(lacking), JsonDecodeError);
}

namespace {

// A device as the engine sends it, with null where it has no value; recognizedCard is null.
Json device() {
    return Json::parse(R"({"mountPath":"/v/CARD","volumeName":"CARD","filesystem":null,"volumeUuid":null,
        "role":"source_card","classificationReason":"dcim","cardIdentity":{"volumeUuid":null,"volumeSerial":null,
        "fingerprint":"fp","volumeName":"CARD","filesystem":null},"recognizedCard":null})");
}
// A run row with kind and filesVerified null and both projectId and projectPath present.
Json runRow() {
    return Json::parse(R"({"id":"run-1","projectId":"/d","projectPath":"/d","startedAt":100,"finishedAt":null,
        "durationSeconds":null,"camId":"A","camName":"A","cardId":"A001","cardSubfolder":"A001","status":"running",
        "filesCopied":1,"filesSkipped":0,"filesFailed":0,"filesFiltered":0,"warnings":0,"bytesCopied":10,
        "logPath":"","integrityIssuesJson":"[]","kind":null,"filesVerified":null})");
}
// A receipt with one destination, whose tier is edited past 32 bits below.
Json receipt() {
    return Json::parse(R"({"runId":"run-1","projectId":"/d","cardId":"A001","newCopied":1,"alreadyOffloaded":0,
        "totalForRun":1,"filtered":0,"failed":0,"warnings":0,"bytesCopied":10,"status":"completed",
        "destinations":[{"destinationId":"d1","displayName":"RAID","tier":1,"rootPath":"/d","verified":1,"total":1}],
        "integrityIssuesJson":"[]"})");
}
// A plan reply; filesNeedingBackup is absent, so it reads as 0 in the last test.
Json plan() {
    return Json::parse(R"({"filesScanned":3,"filesNew":2,"filesAlreadyOffloaded":1,"filesFiltered":0,
        "bytesToCopy":20,"bytesAlreadyOffloaded":10,"layoutDirectories":["A001"],"warnings":[]})");
}
// A safety-backup status in state "done"; notCopiedFiles is absent.
Json backupStatusJson() {
    return Json::parse(R"({"destinationId":null,"displayName":"B","rootPath":"/b","state":"done","totalFiles":1,
        "verifiedFiles":1,"pendingFiles":0,"copyingFiles":0,"queuedFiles":0,"failedFiles":0,"inProgressFiles":0,
        "primaryAvailable":true,"retryEnabled":false,"lastError":null})");
}
// A progress event whose counters sit under a nested "progress" object and which has no etaSeconds
// key.
Json progressEvent() {
    return Json::parse(R"({"stream":"session","payload":{"progress":{"bytesDone":5,"bytesTotal":10,
        "currentFile":null,"filesDone":0,"filesTotal":1,"sessionId":"s","slotId":"row","state":"copying",
        "throughputMbps":null},"type":"progress"}})");
}
// A finished event without integrityIssues, filesVerified or multiCameraMismatch, so decoding must
// supply their defaults.
Json finishedEvent() {
    return Json::parse(R"({"stream":"session","payload":{"type":"finished","sessionId":"s","slotId":"row",
        "runId":"run-1","status":"completed","filesCopied":1,"filesSkipped":0,"filesFailed":0,"bytesCopied":10,
        "warnings":0}})");
}
// A warning event carrying an "extra" key the decoder does not know.
Json warningEvent() {
    return Json::parse(R"({"stream":"session","payload":{"type":"warning","sessionId":"s","slotId":"row",
        "reason":"name_collision_resolved","path":"A.MOV","message":"renamed","extra":[1,{"x":null}]}})");
}

// Sets `path` (keys from the top, "payload"/"type" style) to `value`, or removes the last key for nullopt.
Json edit(Json json, std::vector<std::string> path, std::optional<Json> value) {
    // Walks all keys but the last. On an array the key is parsed as an index ("0" selects
    // destinations[0]); a non-numeric key there makes std::stoul throw.
    Json* at = &json;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        at = at->is_array() ? &(*at)[std::stoul(path[i])] : &(*at)[path[i]];
    }
    // An engaged value sets or replaces the last key, and nullopt erases it, so one helper both
    // changes and removes fields.
    if (value) {
        (*at)[path.back()] = *value;
    } else {
        at->erase(path.back());
    }
    return json;
}

using Decoder = std::function<bool(const std::string&)>;
template <class T>
Decoder as() {
    return [](const std::string& bytes) {
        // Only success or failure is returned, and the input is JSON text, so the text parse in
        // decodeReply is exercised along with T::fromJson.
        return decodeReply(bytes, [](const Json& v) { return T::fromJson(v); }).has_value();
    };
}
template <class T>
Decoder asList() {
    return [](const std::string& bytes) {
        // A list decodes only if every element does; one bad device fails the whole list.
        return decodeReply(bytes, [](const Json& v) { return listFromJson<T>(v); }).has_value();
    };
}

struct DecodeCase {
    const char* label;
    Decoder decode;
    Json json;
    // Whether decode must succeed on json.dump().
    bool decodes;
};

}  // namespace

TEST(ReplyAndEventDecoding, CasesFromTheEdges) {
    // 2^63 is one past the largest signed 64-bit value. It must be rejected in an Int field such
    // as filesCopied but accepted in a UInt64 field such as bytesCopied.
    const Json big = Json::parse("9223372036854775808");
    // Rules the table pins down: 3.0 counts as a whole number, while 3.5 and "2" do not. Byte
    // counts and eta must not be negative, but startedAt may be. A tier of 2^32 overflows.
    // cardIdentity must be present and an object, yet candidates ignore it. An unknown backup
    // state still decodes. Progress fields must be nested. A finished event needs its counters,
    // and each integrity issue needs its message.
    const std::vector<DecodeCase> cases = {
        {"plan as sent", as<PlanPreview>(), plan(), true},
        {"counter 3.0 is a whole number", as<PlanPreview>(), edit(plan(), {"filesScanned"}, 3.0), true},
        {"counter 3.5", as<PlanPreview>(), edit(plan(), {"filesScanned"}, 3.5), false},
        {"counter as text", as<PlanPreview>(), edit(plan(), {"filesNew"}, "2"), false},
        {"bytes -1", as<PlanPreview>(), edit(plan(), {"bytesToCopy"}, -1), false},
        {"missing warnings list", as<PlanPreview>(), edit(plan(), {"warnings"}, std::nullopt), false},
        {"free bytes null", as<DestinationStatus>(),
         Json::parse(R"({"exists":true,"isDirectory":true,"writable":true,"freeBytes":null,"message":null})"), true},
        {"free bytes -1", as<DestinationStatus>(),
         Json::parse(R"({"exists":true,"isDirectory":true,"writable":true,"freeBytes":-1,"message":null})"), false},
        {"device with nulls", asList<VolumeDevice>(), Json::array({device()}), true},
        {"device without cardIdentity fails its list", asList<VolumeDevice>(),
         Json::array({device(), edit(device(), {"cardIdentity"}, std::nullopt)}), false},
        {"device with cardIdentity null", asList<VolumeDevice>(),
         Json::array({edit(device(), {"cardIdentity"}, nullptr)}), false},
        {"candidates ignore the card keys", asList<VolumeCandidate>(), Json::array({device()}), true},
        {"run row lenient keys", asList<IngestRunRow>(),
         Json::array({edit(edit(runRow(), {"kind"}, std::nullopt), {"projectPath"}, std::nullopt)}), true},
        {"run row without logPath", asList<IngestRunRow>(), Json::array({edit(runRow(), {"logPath"}, std::nullopt)}),
         false},
        {"2^63 in an Int", asList<IngestRunRow>(), Json::array({edit(runRow(), {"filesCopied"}, big)}), false},
        {"2^63 in a UInt64", asList<IngestRunRow>(), Json::array({edit(runRow(), {"bytesCopied"}, big)}), true},
        {"negative start time", asList<IngestRunRow>(), Json::array({edit(runRow(), {"startedAt"}, -5)}), true},
        {"receipt", as<RunReceipt>(), receipt(), true},
        {"tier past 32 bits", as<RunReceipt>(), edit(receipt(), {"destinations", "0", "tier"}, 4294967296LL), false},
        {"unknown safety-backup state", as<BackupStatus>(), edit(backupStatusJson(), {"state"}, "resting"), true},
        {"safety-backup count 1.5", as<BackupStatus>(), edit(backupStatusJson(), {"failedFiles"}, 1.5), false},
        {"progress with nulls", as<EventEnvelope>(), progressEvent(), true},
        {"eta -1", as<EventEnvelope>(), edit(progressEvent(), {"payload", "progress", "etaSeconds"}, -1), false},
        {"progress fields at the top level", as<EventEnvelope>(),
         Json::parse(R"({"stream":"session","payload":{"type":"stateChanged","sessionId":"s","slotId":"r",
             "state":"idle","filesTotal":0,"filesDone":0,"bytesTotal":0,"bytesDone":0}})"),
         false},
        {"null payload", as<EventEnvelope>(), Json::parse(R"({"stream":"bridge","payload":null})"), false},
        {"no stream", as<EventEnvelope>(), Json::parse(R"({"payload":{"type":"noEvent"}})"), false},
        {"type null", as<EventEnvelope>(), Json::parse(R"({"stream":"session","payload":{"type":null}})"), false},
        {"no type", as<EventEnvelope>(), Json::parse(R"({"stream":"session","payload":{}})"), false},
        {"bare finished", as<EventEnvelope>(), finishedEvent(), true},
        {"finished with only its type", as<EventEnvelope>(),
         Json::parse(R"({"stream":"session","payload":{"type":"finished"}})"), false},
        {"finished issue without message", as<EventEnvelope>(),
         edit(finishedEvent(), {"payload", "integrityIssues"},
              Json::parse(R"([{"path":"a","reason":"integrity_suspect"}])")),
         false},
        {"warning with an extra key", as<EventEnvelope>(), warningEvent(), true},
        {"warning without path", as<EventEnvelope>(), edit(warningEvent(), {"payload", "path"}, std::nullopt), false},
        {"mounted device without cardIdentity", as<EventEnvelope>(),
         Json{{"stream", "device"},
              {"payload", {{"type", "mounted"}, {"device", edit(device(), {"cardIdentity"}, std::nullopt)}}}},
         false},
        {"not an object", as<EventEnvelope>(), Json::array(), false},
    };
    // Each row is judged by success or failure alone; the decoded values are checked in the next
    // test.
    for (const auto& c : cases)
        EXPECT_EQ(c.decode(c.json.dump()), c.decodes) << c.label;
}

TEST(ReplyAndEventDecoding, ValuesOfLenientAndIgnoredEvents) {
    auto decode = [](const Json& json) {
        // value() throws when decoding fails, so any row here that does not decode fails the test.
        return decodeReply(json.dump(), [](const Json& v) { return EventEnvelope::fromJson(v); }).value();
    };
    EXPECT_EQ(decode(Json::parse(R"({"stream":"bridge","payload":{"type":"noEvent"}})")),
              (EventEnvelope{"bridge", event::NoEvent{}}));
    // An unknown type word, here a capitalised "Progress", decodes as Ignored carrying that word
    // instead of failing, even though its progress value is not an object.
    EXPECT_EQ(decode(Json::parse(R"({"stream":"session","payload":{"type":"Progress","progress":7}})")).payload,
              EventPayload(event::Ignored{"Progress"}));
    // The JSON lists backupPath before catalogPath while the record takes catalogPath first, so
    // the fields are read by name and not by position.
    EXPECT_EQ(
        decode(Json::parse(R"({"stream":"bridge","payload":{"backupPath":"/d/catalog.sqlite3.rebuild-backup-1",
                 "catalogPath":"/d/catalog.sqlite3","type":"catalogSetAside"}})")),
        (EventEnvelope{"bridge", event::CatalogSetAside{"/d/catalog.sqlite3", "/d/catalog.sqlite3.rebuild-backup-1"}}));

    EXPECT_EQ(decode(Json::parse(R"x({"stream":"session","payload":{"camId":"cam-a","camName":"Cam A",
                 "cardId":"card-2","cardSubfolder":"Card 1 (2)","sessionId":"s1","slotId":"row-1",
                 "type":"cardFiled"}})x"))
                  .payload,
              EventPayload(event::CardFiled{{"s1", "row-1", "cam-a", "Cam A", "card-2", "Card 1 (2)"}}));

    // Absent keys default to false, an empty list and nullopt.
    const auto finished = std::get<event::Finished>(decode(finishedEvent()).payload).event;
    EXPECT_FALSE(finished.multiCameraMismatch);
    EXPECT_TRUE(finished.integrityIssues.empty());
    EXPECT_EQ(finished.filesVerified, std::nullopt);
    // A null integrityIssues also reads as empty, and filesVerified 0 stays 0 rather than becoming
    // nullopt.
    const auto nullIssues =
        std::get<event::Finished>(decode(edit(edit(finishedEvent(), {"payload", "integrityIssues"}, nullptr),
                                              {"payload", "filesVerified"}, 0))
                                      .payload)
            .event;
    EXPECT_TRUE(nullIssues.integrityIssues.empty());
    EXPECT_EQ(nullIssues.filesVerified, 0);

    const auto progress =
        std::get<event::Progress>(decode(edit(progressEvent(), {"payload", "progress", "throughputMbps"}, 12)).payload)
            .progress;
    // An integer 12 reads as 12.0, the null currentFile as nullopt and the absent etaSeconds as
    // nullopt.
    EXPECT_EQ(progress.throughputMbps, 12.0);
    EXPECT_EQ(progress.currentFile, std::nullopt);
    EXPECT_EQ(progress.etaSeconds, std::nullopt);

    const auto plan3 =
        decodeReply(edit(plan(), {"filesScanned"}, 3.0).dump(), [](const Json& v) { return PlanPreview::fromJson(v); });
    // 3.0 is stored as the integer 3.
    EXPECT_EQ(plan3->filesScanned, 3);

    // A drive's issue: which drive, and a full one's figures; an issue without them (an older engine) has none.
    const auto full = std::get<event::Warning>(
        decode(edit(edit(edit(edit(warningEvent(), {"payload", "drive"}, "backup"), {"payload", "neededBytes"}, 90),
                         {"payload", "freeBytes"}, 66),
                    {"payload", "reason"}, "dest_full"))
            .payload);
    // The warning's drive, neededBytes and freeBytes are read from the payload, with reason
    // changed to "dest_full".
    EXPECT_EQ(full.issue.drive, "backup");
    EXPECT_EQ(full.issue.neededBytes, 90u);
    EXPECT_EQ(full.issue.freeBytes, 66u);
    const auto plain = std::get<event::Warning>(decode(edit(warningEvent(), {"payload", "drive"}, nullptr)).payload);
    // A null drive and absent byte figures both read as nullopt.
    EXPECT_EQ(plain.issue.drive, std::nullopt);
    EXPECT_EQ(plain.issue.neededBytes, std::nullopt);
}

TEST(ReplyAndEventDecoding, StoredIntegrityIssuesAreAllOrNothing) {
    const FileIntegrityIssue issue{"A.MOV", "integrity_suspect", "bad box"};
    // nullopt, empty or whitespace-only text and an empty array all give no issues. A list with
    // one issue missing its message, or with one malformed element, is dropped whole. Unparseable
    // text gives an empty list too, rather than an error.
    const std::vector<std::pair<std::optional<std::string>, std::vector<FileIntegrityIssue>>> cases = {
        {std::nullopt, {}},
        {"", {}},
        {" \n\t ", {}},
        {" [] \n", {}},
        {R"([{"path":"A.MOV","reason":"integrity_suspect","message":"bad box"}])", {issue}},
        {R"([{"path":"A.MOV","reason":"integrity_suspect"}])", {}},
        {R"([{"path":"A.MOV","reason":"integrity_suspect","message":"bad box"},{"path":1}])", {}},
        {"not json", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(decodeFileIntegrityIssues(text), expected) << text.value_or("<nothing>");
}

TEST(ReplyAndEventDecoding, AReceiptAskedWithItsWarningsCarriesThemGrouped) {
    // warningGroups stays nullopt whether the key is absent or null.
    EXPECT_EQ(RunReceipt::fromJson(receipt()).warningGroups, std::nullopt);
    Json with = receipt();
    with["warningGroups"] = nullptr;
    EXPECT_EQ(RunReceipt::fromJson(with).warningGroups, std::nullopt);
    with["warningGroups"] = Json::parse(R"([{"reason":"dest_disconnected","count":12,"details":[
        {"relPath":"C0.MP4","reason":"dest_disconnected","message":"backup failed"}]}])");
    const RunReceipt read = RunReceipt::fromJson(with);
    ASSERT_TRUE(read.warningGroups);
    // Fields run reason, details, count. count is 12 with only one detail, so the count is read
    // from the reply and not derived from details.size().
    EXPECT_EQ(*read.warningGroups, (std::vector<ReportWarningGroup>{
                                       {"dest_disconnected", {{"C0.MP4", "dest_disconnected", "backup failed"}}, 12}}));
    with["warningGroups"] = Json::parse(R"([{"reason":"r","details":[]}])");
    // count is required: a group without it throws.
    EXPECT_THROW(RunReceipt::fromJson(with), JsonDecodeError) << "a group without its count";
}

TEST(ReplyAndEventDecoding, EngineWordsReadOnceAndUnknownOnesAsUnrecognised) {
    // Every known word round-trips through its *Word and *FromWord pair.
    for (const auto role : {VolumeRole::sourceCard, VolumeRole::destinationCandidate, VolumeRole::assignedDestination,
                            VolumeRole::ignored})
        EXPECT_EQ(volumeRoleFromWord(volumeRoleWord(role)), role) << volumeRoleWord(role);
    for (const auto state :
         {BackupState::idle, BackupState::backingUp, BackupState::queued, BackupState::done, BackupState::failed})
        EXPECT_EQ(backupStateFromWord(backupStateWord(state)), state) << backupStateWord(state);
    for (const auto status : {RunStatus::running, RunStatus::completed, RunStatus::completedWithWarnings,
                              RunStatus::failed, RunStatus::cancelled})
        EXPECT_EQ(runStatusFromWord(runStatusWord(status)), status) << runStatusWord(status);
    EXPECT_EQ(rowRoleWord(RowRole::verifyDestination), "verify_destination");
    // Words are taken as they are written: another spelling is a word the application does not know.
    EXPECT_EQ(volumeRoleFromWord("Source_Card"), VolumeRole::unrecognised);
    EXPECT_EQ(backupStateFromWord("Mirroring"), BackupState::unrecognised);

    // A word the application does not know decides as none of its words and is kept as it came, to be shown and
    // written back unchanged.
    const auto decoded = decodeReply(edit(backupStatusJson(), {"state"}, "resting").dump(),
                                     [](const Json& v) { return BackupStatus::fromJson(v); });
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->state, BackupState::unrecognised);
    EXPECT_EQ(decoded->state.word, "resting");
    const VolumeDevice archive = VolumeDevice::fromJson(edit(device(), {"role"}, "archive"));
    EXPECT_EQ(archive.role, VolumeRole::unrecognised);
    EXPECT_EQ(archive.role.word, "archive");
    // toJson writes the kept word back, so an unrecognised role passes through unchanged.
    EXPECT_EQ(archive.toJson()["role"], "archive");
    EXPECT_EQ(VolumeCandidate::fromJson(edit(device(), {"role"}, "archive")).role.word, "archive");
    const auto ended = decodeReply(edit(finishedEvent(), {"payload", "status"}, "paused").dump(),
                                   [](const Json& v) { return EventEnvelope::fromJson(v); });
    ASSERT_TRUE(ended);
    // The same rule holds for a run status inside an event payload.
    EXPECT_EQ(std::get<event::Finished>(ended->payload).event.status, RunStatus::unrecognised);
    EXPECT_EQ(std::get<event::Finished>(ended->payload).event.status.word, "paused");
    // A known word reads as its value and keeps its own spelling.
    const BackupStatus known = BackupStatus::fromJson(backupStatusJson());
    // For a known value the kept word equals the canonical spelling.
    EXPECT_EQ(known.state.word, backupStateWord(known.state.value));
}

TEST(ReplyAndEventDecoding, DeviceWritesBackWithoutNulls) {
    const VolumeDevice d = VolumeDevice::fromJson(device());
    // Every null field is dropped on writing, including those inside cardIdentity, and
    // recognizedCard is dropped too. The original key order is kept.
    EXPECT_EQ(d.toJson().dump(),
              R"({"mountPath":"/v/CARD","volumeName":"CARD","role":"source_card","classificationReason":"dcim",)"
              R"("cardIdentity":{"fingerprint":"fp","volumeName":"CARD"}})");
}

// What the plan and the backup status add for a backup left incomplete, read when the engine sends it and 0 from an
// engine that does not.
TEST(ReplyAndEventDecoding, ABackupsMissingFilesAreReadWhereTheyAreSent) {
    // A missing filesNeedingBackup or notCopiedFiles reads as 0, and a sent value is read as
    // given.
    EXPECT_EQ(PlanPreview::fromJson(plan()).filesNeedingBackup, 0);
    EXPECT_EQ(PlanPreview::fromJson(edit(plan(), {"filesNeedingBackup"}, 4)).filesNeedingBackup, 4);
    EXPECT_EQ(BackupStatus::fromJson(backupStatusJson()).notCopiedFiles, 0);
    EXPECT_EQ(BackupStatus::fromJson(edit(backupStatusJson(), {"notCopiedFiles"}, 6)).notCopiedFiles, 6);

    PreviewRequest request;
    // An unset backupDestination writes no key. A set one is written under the JSON key
    // "mirrorDestination", not under its field name.
    EXPECT_FALSE(request.toJson().contains("mirrorDestination"));
    request.backupDestination = BackupDestination{"Backup", "/b/Dest", std::nullopt, std::nullopt};
    EXPECT_EQ(request.toJson()["mirrorDestination"]["rootPath"], "/b/Dest");
}
