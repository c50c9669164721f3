// Report documents as the engine writes them (compact, keys sorted), read into the report records: the lenient
// warning details, the strict rest, writing the records back out, and the exact bytes kept by reportDataForRun.
#include "app/bridge_client/report_data.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/app/support/fake_bridge.hpp"

using nlohmann::json;
using namespace quivane::app;

namespace {

// One run of two files on a master and a safety backup, shaped like the engine's document.
json sampleDocument() {
    // The first destination fills every field, while the second is all nulls and zeros. The first
    // file has a key placed after the sorted ones, and the second file leaves out mtimeUnix and
    // action. Together these cover set, null and absent fields.
    return json::parse(R"({
      "destinations":[
        {"bytesVerified":2048,"filesVerified":2,"lastVerifiedAt":1700000100,"role":"master","rootPath":"/media/RAID/Shoot","volumeName":"RAID"},
        {"bytesVerified":0,"filesVerified":0,"lastVerifiedAt":null,"role":null,"rootPath":null,"volumeName":null}],
      "files":[
        {"clipMetaJson":"{\"fps\":25}","destinations":[
           {"destRelPath":"A001/C0001.MP4","rootPath":"/media/RAID/Shoot","status":"verified","verifiedAt":1700000100,"xxh64":"0123456789abcdef"},
           {"destRelPath":null,"rootPath":null,"status":"pending","verifiedAt":null,"xxh64":"0123456789abcdef"}],
         "mtimeUnix":1699990000,"relPath":"DCIM/C0001.MP4","size":1024,"xxh64":"0123456789abcdef","action":"copied"},
        {"clipMetaJson":null,"destinations":[],"relPath":"DCIM/IMG_0002.JPG","size":1024,"xxh64":"fedcba9876543210"}],
      "run":{"bytesCopied":2048,"camDisplay":"Cam A","cameraModel":null,"cameraSerial":"SN-1","cardDisplay":"A001",
        "cardId":"card-a","kind":null,
        "destinationVolumes":[{"role":"master","rootPath":"/media/RAID/Shoot","volumeName":"RAID"}],
        "filesCopied":2,"filesFailed":0,"filesFiltered":1,"filesSkipped":0,"finishedAt":null,"id":"run-1",
        "integrityIssues":[{"message":"truncated box","path":"DCIM/C0001.MP4","reason":"integrity_suspect"}],
        "sourceVolume":{"rootPath":"/media/CARD","volumeName":"CARD"},"startedAt":1700000000,"status":"completed_with_warnings",
        "warningDetails":[{"message":"renamed","reason":"name_collision_resolved","relPath":"DCIM/IMG_0002.JPG"}],
        "warnings":1},
      "sidecarCodec":"ProRes"})");
}

// This is the record sampleDocument must decode to. Null values and absent keys both become
// std::nullopt. Aggregates follow field order, for example a file is {relPath, size, xxh64,
// clipMetaJson, destinations, mtimeUnix, action}.
ReportData sampleRecord() {
    ReportData r;
    r.run.id = "run-1";
    r.run.startedAt = 1700000000;
    r.run.status = "completed_with_warnings";
    r.run.camDisplay = "Cam A";
    r.run.cardDisplay = "A001";
    r.run.filesCopied = 2;
    r.run.filesFiltered = 1;
    r.run.bytesCopied = 2048;
    r.run.warnings = 1;
    r.run.integrityIssues = {{"DCIM/C0001.MP4", "integrity_suspect", "truncated box"}};
    r.run.warningDetails =
        std::vector<ReportWarningDetail>{{"DCIM/IMG_0002.JPG", "name_collision_resolved", "renamed"}};
    r.run.destinationVolumes = std::vector<ReportDestinationVolume>{{"master", "RAID", "/media/RAID/Shoot"}};
    r.run.sourceVolume = ReportSourceVolume{"CARD", "/media/CARD"};
    r.run.cameraSerial = "SN-1";
    r.run.cardId = "card-a";
    r.files = {
        {"DCIM/C0001.MP4",
         1024,
         "0123456789abcdef",
         R"({"fps":25})",
         {{"/media/RAID/Shoot", "A001/C0001.MP4", "verified", 1700000100, "0123456789abcdef"},
          {std::nullopt, std::nullopt, "pending", std::nullopt, "0123456789abcdef"}},
         1699990000,
         "copied"},
        {"DCIM/IMG_0002.JPG", 1024, "fedcba9876543210", std::nullopt, {}, std::nullopt, std::nullopt},
    };
    r.destinations = {{"/media/RAID/Shoot", "RAID", "master", 2, 2048, 1700000100},
                      {std::nullopt, std::nullopt, std::nullopt, 0, 0, std::nullopt}};
    r.sidecarCodec = "ProRes";
    return r;
}

// Dumps to text first, so every case goes through the same text-decoding path as the engine's
// bytes.
BridgeResult<ReportData> decode(const json& document) { return decodeReportData(document.dump()); }

}  // namespace

// A file's id() is its relPath.
TEST(ReportData, DecodesEveryFieldOfTheEnginesDocument) {
    auto report = decodeReportData(sampleDocument().dump());
    ASSERT_TRUE(report) << report.error().description();
    EXPECT_EQ(*report, sampleRecord());
    EXPECT_EQ(report->files[1].id(), "DCIM/IMG_0002.JPG");
}

// Inside warningDetails, any element that is not a complete object is dropped: a missing key, a
// bare number, null, or a null reason. The remaining elements keep their order. A value that is
// not an array, or is null or absent, gives std::nullopt. An empty array, or one with nothing
// usable in it, gives an empty vector.
TEST(ReportData, WarningDetailsAreReadLeniently) {
    const ReportWarningDetail complete{"DCIM/A.MP4", "dest_disconnected", "gone"};
    const json completeJson = {{"relPath", "DCIM/A.MP4"}, {"reason", "dest_disconnected"}, {"message", "gone"}};
    using Details = std::optional<std::vector<ReportWarningDetail>>;
    const struct {
        const char* name;
        std::optional<json> value;  // nothing: the key is left out
        Details expected;
    } cases[] = {
        {"bad elements dropped, good kept in order",
         json::array({completeJson,
                      {{"relPath", "x"}},
                      7,
                      nullptr,
                      {{"relPath", "y"}, {"reason", nullptr}, {"message", "m"}},
                      completeJson}),
         std::vector{complete, complete}},
        {"a text", json("warnings"), std::nullopt},
        {"an object", completeJson, std::nullopt},
        {"null", json(nullptr), std::nullopt},
        {"absent", std::nullopt, std::nullopt},
        {"an empty list", json::array(), std::vector<ReportWarningDetail>{}},
        {"a list of a number only", json::array({7}), std::vector<ReportWarningDetail>{}},
    };
    // Every case starts from a fresh sample document, so no case affects another. A given value
    // replaces the key, and std::nullopt erases it.
    for (const auto& c : cases) {
        json document = sampleDocument();
        if (c.value) {
            document["run"]["warningDetails"] = *c.value;
        } else {
            document["run"].erase("warningDetails");
        }
        auto report = decode(document);
        // ASSERT stops the loop at the first failing case, and the case name is printed with the
        // error.
        ASSERT_TRUE(report) << c.name << ": " << report.error().description();
        EXPECT_EQ(report->run.warningDetails, c.expected) << c.name;
    }
}

// Each case breaks one spot, and every failure must be invalidPayload. The message names the path
// from the innermost fault outward, for example "element 0 of key "integrityIssues": missing key
// "message"". Counts reject fractions, negatives, numeric text and 9223372036854775808 (one more
// than the largest std::int64_t). Null is rejected for the required id.
TEST(ReportData, AnyOtherFaultFailsTheWholeDocumentNamingWhere) {
    const struct {
        const char* pointer;
        std::optional<json> value;  // nothing: remove the key
        const char* mentions;
    } cases[] = {
        {"/run/integrityIssues", std::nullopt, R"(key "run": missing key "integrityIssues")"},
        {"/run/integrityIssues/0/message", std::nullopt,
         R"(element 0 of key "integrityIssues": missing key "message")"},
        {"/run/destinationVolumes/0/role", std::nullopt,
         R"(element 0 of key "destinationVolumes": missing key "role")"},
        {"/run/sourceVolume", json("CARD"), R"(key "sourceVolume": expected an object)"},
        {"/run/id", json(nullptr), R"(key "id": expected a value, found null)"},
        {"/run/filesCopied", json(3.5), R"(key "filesCopied")"},
        {"/run/filesCopied", json(9223372036854775808ull), R"(key "filesCopied")"},
        {"/run/bytesCopied", json(-1), R"(key "bytesCopied")"},
        {"/run/startedAt", json("1700000000"), R"(key "startedAt")"},
        {"/files/1/destinations", std::nullopt, R"(element 1 of key "files": missing key "destinations")"},
        {"/files/0/destinations/1/status", std::nullopt, R"(element 1 of key "destinations": missing key "status")"},
        {"/files/0/size", json(-1), R"(key "size")"},
        {"/destinations", std::nullopt, R"(missing key "destinations")"},
        {"/destinations/0/filesVerified", json(1.25), R"(key "filesVerified")"},
        {"/sidecarCodec", json(7), R"(key "sidecarCodec")"},
    };
    for (const auto& c : cases) {
        json document = sampleDocument();
        // For "/files/1/destinations", parent_pointer() is /files/1 and back() is "destinations",
        // so erase removes that one key.
        const json::json_pointer pointer(c.pointer);
        if (c.value) {
            document[pointer] = *c.value;
        } else {
            document[pointer.parent_pointer()].erase(pointer.back());
        }
        auto report = decode(document);
        ASSERT_FALSE(report) << c.pointer;
        EXPECT_EQ(report.error().kind(), BridgeClientError::Kind::invalidPayload);
        EXPECT_NE(report.error().message().find(c.mentions), std::string::npos)
            << c.pointer << ": " << report.error().message();
    }
    // Whole documents that must fail: text that is not JSON, an array, a JSON string holding "{}",
    // and a run value containing a lone 0xFF byte, which is never valid UTF-8.
    for (std::string_view bad : {std::string_view("not json"), std::string_view("[]"), std::string_view("\"{}\""),
                                 std::string_view("{\"run\":\"\xff\"}")}) {
        EXPECT_FALSE(decodeReportData(bad)) << bad;
    }
}

// An empty integrityIssues array is accepted. Absent destinationVolumes and null sourceVolume both
// become std::nullopt. Unknown keys are ignored, and a missing sidecarCodec becomes std::nullopt.
TEST(ReportData, OptionalFieldsAndWholeNumbersInTheirRange) {
    json document = sampleDocument();
    document["run"]["integrityIssues"] = json::array();
    document["run"].erase("destinationVolumes");
    document["run"]["sourceVolume"] = nullptr;
    document["run"]["finishedAt"] = 1700000200;
    // 2.0 decodes as 2 because its value is whole, unlike the 3.5 rejected above. 1e2 decodes as
    // 100.
    document["run"]["filesCopied"] = 2.0;   // a whole number written with a fraction
    document["run"]["filesSkipped"] = 1e2;  // or with an exponent
    // 18446744073709551615 is the largest std::uint64_t, and bytesCopied accepts it.
    document["run"]["bytesCopied"] = 18446744073709551615ull;
    document["run"]["extraKey"] = {{"anything", 1}};
    document.erase("sidecarCodec");
    auto report = decode(document);
    ASSERT_TRUE(report) << report.error().description();
    EXPECT_TRUE(report->run.integrityIssues.empty());
    EXPECT_EQ(report->run.destinationVolumes, std::nullopt);
    EXPECT_EQ(report->run.sourceVolume, std::nullopt);
    EXPECT_EQ(report->run.finishedAt, 1700000200);
    EXPECT_EQ(report->run.filesCopied, 2);
    EXPECT_EQ(report->run.filesSkipped, 100);
    EXPECT_EQ(report->run.bytesCopied, 18446744073709551615ull);
    EXPECT_EQ(report->sidecarCodec, std::nullopt);
    EXPECT_EQ(report->files[1].clipMetaJson, std::nullopt);
    EXPECT_EQ(report->files[1].mtimeUnix, std::nullopt);
}

// decodeReportData alone never fills originalPayload. The field still takes part in ==, so even
// one trailing space makes two records unequal.
TEST(ReportData, OriginalPayloadIsPartOfEqualityAndNeverDecodedOrWritten) {
    const std::string bytes = sampleDocument().dump();
    auto first = decodeReportData(bytes);
    auto second = decodeReportData(bytes);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->originalPayload, std::nullopt);
    EXPECT_EQ(*first, *second);

    ReportData carrying = *first;
    carrying.originalPayload = bytes;
    EXPECT_NE(carrying, *first);
    ReportData otherBytes = carrying;
    otherBytes.originalPayload = bytes + " ";
    EXPECT_NE(otherBytes, carrying);

    // toJson never writes originalPayload. Decoding the written text therefore gives back the
    // record as it was without its bytes.
    const std::string written = carrying.toJson().dump();
    EXPECT_EQ(written.find("originalPayload"), std::string::npos);
    auto back = decodeReportData(written);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, *first);
}

// toJson writes keys in field order, not sorted. It writes zero defaults such as startedAt 0, and
// an engaged but empty warningDetails as []. std::nullopt fields, like clipMetaJson here, are left
// out completely.
TEST(ReportData, WritesKeysInFieldOrderLeavingOutWhatHoldsNothing) {
    ReportData r;
    r.run.id = "r";
    r.run.status = "completed";
    r.run.warningDetails = std::vector<ReportWarningDetail>{};
    r.files = {{"a", 1, "00", std::nullopt, {{std::nullopt, "b", "verified", std::nullopt, "00"}}, 5, std::nullopt}};
    r.destinations = {{"/d", std::nullopt, "master", 1, 1, std::nullopt}};
    r.originalPayload = "ignored";
    EXPECT_EQ(
        r.toJson().dump(),
        R"({"run":{"id":"r","startedAt":0,"status":"completed","filesCopied":0,"filesSkipped":0,)"
        R"("filesFailed":0,"filesFiltered":0,"bytesCopied":0,"warnings":0,"integrityIssues":[],"warningDetails":[]},)"
        R"("files":[{"relPath":"a","size":1,"xxh64":"00","destinations":[{"destRelPath":"b","status":"verified",)"
        R"("xxh64":"00"}],"mtimeUnix":5}],"destinations":[{"rootPath":"/d","role":"master","filesVerified":1,)"
        R"("bytesVerified":1}]})");
    // Once warningDetails is reset to std::nullopt, the key disappears instead of being written as
    // null or [].
    r.run.warningDetails.reset();
    EXPECT_EQ(r.toJson().dump().find("warningDetails"), std::string::npos);
}

TEST(ReportDataForRun, KeepsTheExactBytesOfTheDocument) {
    quivane::test::FakeBridge bridge;
    // Spacing and key order of its own, and an escaped quote: the bytes kept are these, not a re-encoding.
    json engineDocument = sampleDocument();
    engineDocument.erase("sidecarCodec");
    // substr(1) drops the opening brace of the compact dump. A brace, spacing, a newline and a
    // leading "sidecarCodec":null are put in its place. The bytes then differ from any re-dump but
    // decode to the same record, with sidecarCodec as std::nullopt.
    const std::string document = "{ \"sidecarCodec\":null,\n  " + engineDocument.dump().substr(1);
    bridge.on.reportDataDocument.returns(document);
    auto report = reportDataForRun(bridge, "run-1");
    ASSERT_TRUE(report) << report.error().description();
    EXPECT_EQ(report->originalPayload, document);
    ReportData expected = sampleRecord();
    expected.sidecarCodec.reset();
    expected.originalPayload = document;
    EXPECT_EQ(*report, expected);
    // Exactly one bridge call is made, and it carries only the run id.
    ASSERT_EQ(bridge.calls("reportDataDocument").size(), 1u);
    EXPECT_EQ(bridge.calls("reportDataDocument")[0].arguments, Json({{"runId", "run-1"}}));
}

TEST(ReportDataForRun, FailuresCarryNoReport) {
    quivane::test::FakeBridge bridge;
    // A bridge error is passed through unchanged, so it equals the injected error in both code and
    // message.
    bridge.on.reportDataDocument.fails(BridgeClientError::bridgeFailure("engine_error", "Query returned no rows"));
    auto failed = reportDataForRun(bridge, "nope");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), BridgeClientError::bridgeFailure("engine_error", "Query returned no rows"));

    json document = sampleDocument();
    document["run"].erase("integrityIssues");
    // A document with a required key missing becomes invalidPayload. Its message starts with the
    // decode prefix and ends with ". Body: " followed by the full document.
    bridge.on.reportDataDocument.returns(document.dump());
    auto undecodable = reportDataForRun(bridge, "run-1");
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().kind(), BridgeClientError::Kind::invalidPayload);
    EXPECT_TRUE(undecodable.error().message().starts_with("Failed to decode bridge payload: "));
    EXPECT_TRUE(undecodable.error().message().ends_with(". Body: " + document.dump()));
}
