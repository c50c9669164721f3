/*
 * Pins the exact JSON the bridge writes for replies, event payloads and error envelopes. Reply
 * records from reply_json keep their fields in declaration order and write each unset optional as
 * null. Event payloads from payload_json sort keys at every depth, including inside nested
 * records. Strings are escaped only where JSON requires it, doubles read back unchanged, and the
 * name tables map indexes to words. The qv_result_t helpers fill either the data buffer or the
 * error buffer with exact lengths; card_volume is the base volume record several tests change.
 */
#include "bridge/src/abi.hpp"
#include "bridge/src/dto/payloads.hpp"
#include "bridge/src/dto/replies.hpp"
#include "core/base/file_issues.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quivane::bridge;

namespace {

// The role comes from the name table: index 0 gives "source_card".
VolumeDeviceDto card_volume() {
    VolumeDeviceDto v;
    v.mount_path = "/media/u/CARD";
    v.volume_name = "CARD";
    v.role = std::string(volume_role_word(0));
    v.classification_reason = "dcim";
    v.card_identity.volume_name = "CARD";
    return v;
}

}  // namespace

TEST(ReplyMessages, RecordsKeepDeclarationOrderAndWriteNulls) {
    // Unset filesystem, volumeUuid and recognizedCard are written as null, and the nested
    // cardIdentity also keeps its declaration order (volumeUuid first) rather than being sorted.
    VolumeDeviceDto bare = card_volume();
    EXPECT_EQ(
        reply_json(bare),
        R"({"mountPath":"/media/u/CARD","volumeName":"CARD","filesystem":null,"volumeUuid":null,)"
        R"("role":"source_card","classificationReason":"dcim","cardIdentity":{"volumeUuid":null,)"
        R"("volumeSerial":null,"fingerprint":null,"volumeName":"CARD","filesystem":null},"recognizedCard":null})");

    VolumeDeviceDto known = card_volume();
    known.filesystem = "exfat";
    known.volume_uuid = "1234-ABCD";
    // An empty fingerprint is written as "" rather than null: a set but empty optional stays
    // distinct from an unset one.
    known.card_identity.fingerprint = "";
    known.recognized_card = RecognizedCardDto{"A", "Cam A", "A001", "A001", "marker", 1'765'670'400};
    EXPECT_EQ(reply_json(std::vector{known}),
              R"([{"mountPath":"/media/u/CARD","volumeName":"CARD","filesystem":"exfat","volumeUuid":"1234-ABCD",)"
              R"("role":"source_card","classificationReason":"dcim","cardIdentity":{"volumeUuid":null,)"
              R"("volumeSerial":null,"fingerprint":"","volumeName":"CARD","filesystem":null},"recognizedCard":)"
              R"({"camId":"A","camName":"Cam A","cardId":"A001","cardSubfolder":"A001","identityMethod":"marker",)"
              R"("lastSeenAt":1765670400}}])");

    // An empty list gives "[]".
    EXPECT_EQ(reply_json(std::vector<VolumeDeviceDto>{}), "[]");

    // Built by position; the expected text shows which key each value lands in, from filesScanned
    // through otherCardFolder.
    PlanPreviewDto plan{3,
                        2,
                        1,
                        0,
                        4096,
                        1024,
                        {"A/A001"},
                        {"dest_missing_recopied: x"},
                        2,
                        1,
                        "2026-12-14/Cam A/A001",
                        3,
                        1,
                        0,
                        "2026-12-14/Cam A/A001 (2)"};
    // The last fragment uses the j delimiter because its text holds a closing bracket followed by
    // a quote, which would end a plain raw string.
    EXPECT_EQ(reply_json(plan),
              R"({"filesScanned":3,"filesNew":2,"filesAlreadyOffloaded":1,"filesFiltered":0,"bytesToCopy":4096,)"
              R"("bytesAlreadyOffloaded":1024,"layoutDirectories":["A/A001"],"warnings":["dest_missing_recopied: x"],)"
              R"("filesHidden":2,"filesToCheck":1,"destinationFolder":"2026-12-14/Cam A/A001","filesNeedingBackup":3,)"
              R"j("filesNameRefused":1,"filesNameRefusedByBackup":0,"otherCardFolder":"2026-12-14/Cam A/A001 (2)"})j");
    // A default plan writes zeros, empty arrays and empty strings, never null.
    EXPECT_EQ(reply_json(PlanPreviewDto{}),
              R"({"filesScanned":0,"filesNew":0,"filesAlreadyOffloaded":0,"filesFiltered":0,"bytesToCopy":0,)"
              R"("bytesAlreadyOffloaded":0,"layoutDirectories":[],"warnings":[],"filesHidden":0,"filesToCheck":0,)"
              R"("destinationFolder":"","filesNeedingBackup":0,"filesNameRefused":0,)"
              R"("filesNameRefusedByBackup":0,"otherCardFolder":""})");

    BackupStatusDto backup;
    backup.display_name = "Backup";
    backup.root_path = "/mnt/b";
    backup.state = "mirroring";
    // The largest 64-bit count is written in full, with no rounding through a double.
    backup.total_files = UINT64_MAX;
    backup.primary_available = true;
    EXPECT_EQ(
        reply_json(backup),
        R"({"destinationId":null,"displayName":"Backup","rootPath":"/mnt/b","state":"mirroring",)"
        R"("totalFiles":18446744073709551615,"verifiedFiles":0,"pendingFiles":0,"copyingFiles":0,"queuedFiles":0,)"
        R"("failedFiles":0,"inProgressFiles":0,"primaryAvailable":true,"retryEnabled":false,"lastError":null,)"
        R"("notCopiedFiles":0})");

    // The fields by position: exists, isDirectory, writable, freeBytes, message, projectId; the
    // unset ones come out as null.
    EXPECT_EQ(reply_json(
                  DestinationStatusDto{false, false, false, std::nullopt, "Enter a master folder path.", std::nullopt}),
              R"({"exists":false,"isDirectory":false,"writable":false,"freeBytes":null,)"
              R"("message":"Enter a master folder path.","projectId":null})");
    // A free space of 0 is set, so it is written as 0, not null.
    EXPECT_EQ(
        reply_json(DestinationStatusDto{true, true, true, 0, std::nullopt, "/mnt/p"}),
        R"({"exists":true,"isDirectory":true,"writable":true,"freeBytes":0,"message":null,"projectId":"/mnt/p"})");

    // The fourth member, left empty here, does not appear in the reply; the negative clearBefore
    // is written as is.
    EXPECT_EQ(reply_json(ClearIngestRunsResultDto{-5, 2, 1, {}}),
              R"({"clearBefore":-5,"visibleRowsCleared":2,"rowsDeleted":1})");
}

TEST(ReplyMessages, HistoryRowsReceiptsAndReports) {
    // A running row: its unset finishedAt, durationSeconds, kind and filesVerified come out as
    // null, and its counts as 0.
    IngestRunRowDto running;
    running.id = "r1";
    running.project_id = "/backup";
    running.project_path = "/backup";
    running.started_at = 1700000000;
    running.cam_id = "A";
    running.cam_name = "Cam A";
    running.card_id = "A001";
    running.card_subfolder = "A001";
    running.status = "running";
    running.integrity_issues_json = "[]";
    EXPECT_EQ(reply_json(std::vector{running}),
              R"([{"id":"r1","projectId":"/backup","projectPath":"/backup","startedAt":1700000000,"finishedAt":null,)"
              R"("durationSeconds":null,"camId":"A","camName":"Cam A","cardId":"A001","cardSubfolder":"A001",)"
              R"("status":"running","filesCopied":0,"filesSkipped":0,"filesFailed":0,"filesFiltered":0,"warnings":0,)"
              R"("bytesCopied":0,"logPath":"","integrityIssuesJson":"[]","kind":null,"filesVerified":null,)"
              R"("filesNotCopied":0}])");

    IngestRunRowDto verify = running;
    verify.finished_at = 1699999990;
    // A duration of 0 is set, so it appears as 0, not null.
    verify.duration_seconds = 0;
    verify.status = "completed";
    verify.kind = "verify";
    verify.files_verified = 12;
    // Already JSON text, it travels as one escaped string rather than a nested array.
    verify.integrity_issues_json = R"([{"path":"a","reason":"checksum_mismatch","message":"m"}])";
    const std::string row = reply_json(verify);
    EXPECT_NE(row.find(R"("finishedAt":1699999990,"durationSeconds":0,)"), std::string::npos) << row;
    EXPECT_NE(
        row.find(R"("integrityIssuesJson":"[{\"path\":\"a\",\"reason\":\"checksum_mismatch\",\"message\":\"m\"}]")"),
        std::string::npos)
        << row;
    EXPECT_TRUE(row.ends_with(R"("kind":"verify","filesVerified":12,"filesNotCopied":0})")) << row;

    // Built by position; destinations hold each destination's id, name, tier, root and verified
    // and total counts.
    RunReceiptDto receipt{"r1",
                          "/backup",
                          "A001",
                          2,
                          1,
                          3,
                          0,
                          0,
                          1,
                          2048,
                          "completed_with_warnings",
                          {{"d0", "Primary", 0, "/backup", 3, 3}, {"d1", "Backup", 1, "/mnt/b", 1, 3}},
                          "[]",
                          4,
                          false,
                          std::nullopt};
    // With warning_groups_asked false, no warningGroups key is written.
    EXPECT_EQ(reply_json(receipt),
              R"({"runId":"r1","projectId":"/backup","cardId":"A001","newCopied":2,"alreadyOffloaded":1,)"
              R"("totalForRun":3,"filtered":0,"failed":0,"warnings":1,"bytesCopied":2048,)"
              R"("status":"completed_with_warnings","destinations":[{"destinationId":"d0","displayName":"Primary",)"
              R"("tier":0,"rootPath":"/backup","verified":3,"total":3,"complete":false},{"destinationId":"d1",)"
              R"("displayName":"Backup","tier":1,"rootPath":"/mnt/b","verified":1,"total":3,"complete":false}],)"
              R"("integrityIssuesJson":"[]","notCopied":4,"cardFilesCopied":0,"cardFiles":0,"complete":false})");
    // Asked with the run's warnings: their groups, null when the run stored none.
    receipt.warning_groups_asked = true;
    // Once asked, the key is there even with no groups stored, as null.
    EXPECT_TRUE(reply_json(receipt).ends_with(
        R"("notCopied":4,"cardFilesCopied":0,"cardFiles":0,"complete":false,"warningGroups":null})"));
    // Inside a detail, unset optionals are left out rather than written as null: of the last three
    // fields only neededBytes (90) appears; the quotes in the message are escaped.
    receipt.warning_groups =
        std::vector<RunReceiptWarningGroupDto>{{"r", 9, {{"A.MOV", "r", "m \"q\"", std::nullopt, 90, std::nullopt}}}};
    EXPECT_TRUE(reply_json(receipt).ends_with(
        R"("warningGroups":[{"reason":"r","count":9,"details":[{"relPath":"A.MOV","reason":"r","message":"m \"q\"",)"
        R"("neededBytes":90}]}]})"));

    // The report document travels as one JSON string.
    EXPECT_EQ(reply_json(ReportDocumentText{R"({"run":{"id":"r1"}})"}), R"("{\"run\":{\"id\":\"r1\"}}")");

    // A set optional is written as the record itself; an empty one as the bare word null.
    MediaInfoVideoFormatDto video;
    video.format = "AVC";
    video.frame_rate = 23.976;
    video.bit_depth = 8;
    EXPECT_EQ(reply_json(std::optional{video}),
              R"({"format":"AVC","formatProfile":null,"frameRate":23.976,"bitDepth":8,"chromaSubsampling":null,)"
              R"("codecId":null})");
    EXPECT_EQ(reply_json(std::optional<MediaInfoVideoFormatDto>{}), "null");
}

TEST(ReplyMessages, TextsAreEscapedOnlyAsJsonRequires) {
    struct Case {
        std::string text;
        std::string json;
    };
    const Case cases[] = {
        {"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xA5", "\"Caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xA5\""},  // raw UTF-8
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {std::string("\n\r\t\b\f\x01\x1f", 7), R"("\n\r\t\b\f\u0001\u001f")"},
        {"\x7F\xC2\x85", "\"\x7F\xC2\x85\""},            // DEL and C1 controls are not JSON controls
        {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},  // never invalid UTF-8 on the wire
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply_json(ReportDocumentText{c.text}), c.json);
    }
}

TEST(ReplyMessages, NumbersReadBackAsTheSameDouble) {
    // Each value must read back as exactly the same double through stod.
    for (double d : {0.0, 2.5, 100.0, 23.976, 1e20, 1.5e-7, 0.1, 123456789012345678.0, -3.25}) {
        std::string out;
        append_json_double(out, d);
        EXPECT_EQ(std::stod(out), d) << out;
    }
    std::string out;
    // NaN and both infinities become null; two appends with nothing between them give "nullnull".
    append_json_double(out, std::numeric_limits<double>::quiet_NaN());
    append_json_double(out, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(out, "nullnull");
    // Whole numbers keep ".0", large values use a short exponent form such as "1e20", and small
    // ones stay in plain decimal form.
    EXPECT_EQ(format_double(100.0), "100.0");
    EXPECT_EQ(format_double(1e20), "1e20");
    EXPECT_EQ(format_double(0.001234), "0.001234");
}

TEST(ReplyMessages, NameTables) {
    const char* states[] = {"idle",    "scanning",  "planning",
                            "copying", "verifying", "finalizing",
                            "paused",  "completed", "completed_with_warnings",
                            "failed",  "cancelled"};
    // Index i gives states[i]; the state table has 11 words and the role table 4.
    for (unsigned i = 0; i < 11; ++i)
        EXPECT_EQ(session_state_word(i), states[i]);
    const char* roles[] = {"source_card", "destination_candidate", "assigned_destination", "ignored"};
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(volume_role_word(i), roles[i]);
}

TEST(EventPayloads, KeysAreSortedAtEveryDepth) {
    // payload_json sorts the keys: bytesDone comes first and type last; the unset currentFile and
    // etaSeconds are null.
    SessionProgressDto p;
    p.session_id = "s1";
    p.slot_id = "row-1";
    p.state = "copying";
    p.files_total = 10;
    p.files_done = 4;
    p.bytes_total = 1000;
    p.bytes_done = 400;
    p.throughput_mbps = std::numeric_limits<double>::infinity();
    const std::string progress =
        R"({"bytesDone":400,"bytesTotal":1000,"currentFile":null,"etaSeconds":null,"filesChecked":0,"filesDone":4,)"
        R"("filesToCheck":0,"filesTotal":10,"sessionId":"s1","slotId":"row-1","state":"copying",)"
        R"("throughputMbps":null})";
    // A state change nests the progress record under "progress", with "type" after it.
    EXPECT_EQ(payload_json(SessionEventDto{SessionEventDto::StateChanged{p}}),
              R"({"progress":)" + progress + R"(,"type":"stateChanged"})");

    p.current_file = "DCIM/A.MOV";
    p.throughput_mbps = 2.5;
    p.eta_seconds = 7;
    p.files_to_check = 9;
    p.files_checked = 3;
    EXPECT_EQ(payload_json(SessionEventDto{SessionEventDto::Progress{p}}),
              R"({"progress":{"bytesDone":400,"bytesTotal":1000,"currentFile":"DCIM/A.MOV","etaSeconds":7,)"
              R"("filesChecked":3,"filesDone":4,"filesToCheck":9,"filesTotal":10,"sessionId":"s1",)"
              R"("slotId":"row-1","state":"copying","throughputMbps":2.5},"type":"progress"})");

    // Without a drive or figures, the drive, freeBytes and neededBytes keys are left out entirely.
    SessionEventDto::Warning warning;
    warning.session_id = "s1";
    warning.slot_id = "row-1";
    warning.reason = "checksum_mismatch";
    warning.path = "DCIM/A.MOV";
    warning.message = "m";
    EXPECT_EQ(payload_json(SessionEventDto{warning}),
              R"({"message":"m","path":"DCIM/A.MOV","reason":"checksum_mismatch","sessionId":"s1","slotId":"row-1",)"
              R"("type":"warning"})");
    // A drive's issue names the drive and, for a full one, its figures.
    warning.reason = "dest_full";
    // For a full drive the three extra keys appear, sorted in among the others.
    warning.drive = "backup";
    warning.needed_bytes = 90;
    warning.free_bytes = 66;
    EXPECT_EQ(payload_json(SessionEventDto{warning}),
              R"({"drive":"backup","freeBytes":66,"message":"m","neededBytes":90,"path":"DCIM/A.MOV",)"
              R"("reason":"dest_full","sessionId":"s1","slotId":"row-1","type":"warning"})");
    SessionEventDto::Failure failure;
    // Failure takes its fields from Issue in this order: session, slot, reason, path, message; an
    // empty path is still written as "".
    static_cast<SessionEventDto::Issue&>(failure) = {"s1", "row-1", "invalid_filter", "",
                                                     "custom filter requires at least one extension"};
    EXPECT_EQ(payload_json(SessionEventDto{failure}),
              R"({"message":"custom filter requires at least one extension","path":"","reason":"invalid_filter",)"
              R"("sessionId":"s1","slotId":"row-1","type":"failure"})");

    // The fields by position: session, slot, files copied 3, bytes copied 300, files skipped 5.
    EXPECT_EQ(payload_json(SessionEventDto{SessionEventDto::SourceSafeToRemove{"s1", "row-1", 3, 300, 5}}),
              R"({"bytesCopied":300,"filesCopied":3,"filesSkipped":5,"sessionId":"s1","slotId":"row-1",)"
              R"("type":"sourceSafeToRemove"})");
}

TEST(EventPayloads, FinishedLeavesOutOnlyFilesVerifiedAndSidecarCodec) {
    // Of the unset fields, only filesVerified and sidecarCodec are left out; the others, such as
    // runId and cameraLens, are written as null.
    SessionEventDto::Finished ingest;
    ingest.session_id = "s1";
    ingest.slot_id = "row-1";
    ingest.status = "completed";
    ingest.files_copied = 2;
    ingest.camera_model = "ARRI";
    ingest.integrity_issues = {{"DCIM/B.MOV", "integrity_suspect", "short"}};
    EXPECT_EQ(payload_json(SessionEventDto{ingest}),
              R"({"bytesCopied":0,"cameraLens":null,"cameraModel":"ARRI","cameraSerial":null,"filesCopied":2,)"
              R"("filesFailed":0,"filesNotCopied":0,"filesSkipped":0,"integrityIssues":[{"message":"short",)"
              R"("path":"DCIM/B.MOV","reason":"integrity_suspect"}],"multiCameraMismatch":false,"runId":null,)"
              R"("secondCameraModel":null,"secondCameraSerial":null,"sessionId":"s1","slotId":"row-1",)"
              R"("status":"completed","type":"finished","warnings":0})");

    // The x delimiter is needed because "Card 1 (2)" holds a closing bracket followed by a quote.
    EXPECT_EQ(payload_json(
                  SessionEventDto{SessionEventDto::CardFiled{"s1", "row-1", "cam-a", "Cam A", "card-2", "Card 1 (2)"}}),
              R"x({"camId":"cam-a","camName":"Cam A","cardId":"card-2","cardSubfolder":"Card 1 (2)",)x"
              R"("sessionId":"s1","slotId":"row-1","type":"cardFiled"})");

    SessionEventDto::Finished verify;
    verify.session_id = "s2";
    verify.slot_id = "row-2";
    verify.run_id = "r1";
    verify.status = "failed";
    // A files_verified of 0 is set, so it appears; whether the key is written depends on being
    // set, not on the value.
    verify.files_verified = 0;
    verify.files_failed = 1;
    verify.sidecar_codec = "ProRes";
    EXPECT_EQ(payload_json(SessionEventDto{verify}),
              R"({"bytesCopied":0,"cameraLens":null,"cameraModel":null,"cameraSerial":null,"filesCopied":0,)"
              R"("filesFailed":1,"filesNotCopied":0,"filesSkipped":0,"filesVerified":0,"integrityIssues":[],)"
              R"("multiCameraMismatch":false,"runId":"r1","secondCameraModel":null,"secondCameraSerial":null,)"
              R"("sessionId":"s2","sidecarCodec":"ProRes","slotId":"row-2","status":"failed","type":"finished",)"
              R"("warnings":0})");
}

// As a device payload the same volume record is sorted at every depth, unlike its reply form,
// which keeps declaration order.
TEST(EventPayloads, DeviceEventsSortTheVolumeRecord) {
    VolumeDeviceDto v = card_volume();
    v.recognized_card = RecognizedCardDto{"A", "Cam A", "A001", "A001", "fingerprint", std::nullopt};
    EXPECT_EQ(payload_json(DeviceEventDto{"mounted", v}),
              R"({"device":{"cardIdentity":{"filesystem":null,"fingerprint":null,"volumeName":"CARD",)"
              R"("volumeSerial":null,"volumeUuid":null},"classificationReason":"dcim","filesystem":null,)"
              R"("mountPath":"/media/u/CARD","recognizedCard":{"camId":"A","camName":"Cam A","cardId":"A001",)"
              R"("cardSubfolder":"A001","identityMethod":"fingerprint","lastSeenAt":null},"role":"source_card",)"
              R"("volumeName":"CARD",)"
              R"("volumeUuid":null},"type":"mounted"})");
}

TEST(ErrorEnvelope, CodeThenMessageCompactInExactBuffers) {
    // The code comes before the message; UTF-8 passes raw and the quotes are escaped.
    EXPECT_EQ(error_json(BridgeError("engine_error", "failed to access /Volumes/Caf\xC3\xA9 \"A\"")),
              "{\"code\":\"engine_error\",\"message\":\"failed to access /Volumes/Caf\xC3\xA9 \\\"A\\\"\"}");
    // A failure gives status 1, no data, and an error buffer whose length is exactly the JSON
    // text's length; release_buffer is given that same length.
    const qv_result_t r = failure(BridgeError::duplicate_session("s1"));
    const std::string expected = R"({"code":"duplicate_session","message":"session already active: s1"})";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.data_len, 0u);
    ASSERT_EQ(r.error_len, expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.error), r.error_len), expected);
    release_buffer(r.error, r.error_len);

    // A success gives status 0, no error, and a data buffer of exactly 2 bytes for "[]".
    const qv_result_t ok = success_json(std::vector<VolumeDeviceDto>{});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.error, nullptr);
    ASSERT_EQ(ok.data_len, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ok.data), 2), "[]");
    release_buffer(ok.data, ok.data_len);

    // A success with no reply leaves both buffers null.
    const qv_result_t none = success_no_reply();
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.error, nullptr);
}
