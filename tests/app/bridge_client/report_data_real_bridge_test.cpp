// The report data of a real run through the real bridge: a card of a few JPEGs under a temporary volumes folder,
// copied to a folder outside it, then read back with reportDataForRun.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/bridge_client/bridge_client.hpp"
#include "app/bridge_client/report_data.hpp"
#include "tests/app/support/jpeg_image.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane::app;
namespace fs = std::filesystem;

namespace {

using quivane::app::test::jpegBytes;

// Each test gets a fresh temporary folder. The card sits under tmp/volumes, which is the volumes
// root handed to BridgeClient::create, while the master folder lies outside that root.
class ReportDataRealBridge : public ::testing::Test {
protected:
    quivane::test::TempDir tmp{"quivane-report"};
    fs::path appSupport = tmp / "support";
    fs::path card = tmp / "volumes" / "CARD";
    fs::path master = tmp / "elsewhere" / "Shoot";
    // Names whose report text needs escaping, so the document's bytes differ from the string that carried them.
    const std::vector<std::string> names = {"DCIM/100CAM/IMG_0001.JPG", "DCIM/100CAM/IMG \"0002\".JPG",
                                            "DCIM/100CAM/Zo\xC3\xAB_0003.JPG"};
    std::unique_ptr<BridgeClient> client;

    // Folders come first, then the three card files, and only then the client. Each file gets
    // jpegBytes with a different argument: 0, 40 and 80 for i = 0, 1 and 2.
    void SetUp() override {
        fs::create_directories(appSupport);
        fs::create_directories(master);
        for (std::size_t i = 0; i < names.size(); ++i)
            quivane::test::write_file(card / names[i], jpegBytes(40 * int(i)));
        auto created = BridgeClient::create(appSupport.string(), 500, (tmp / "volumes").string());
        // A fatal failure in SetUp stops gtest from running the test body, so the body never
        // touches a null client.
        ASSERT_TRUE(created) << created.error().description();
        client = std::move(*created);
    }

    // The request copies the whole card into master with date folders turned off. projectId reuses
    // the master path.
    StartIngestRequest startRequest() const {
        StartIngestRequest s;
        s.sessionId = "session-1";
        s.uiSlotId = "row-1";
        s.sourcePath = card.string();
        s.destinationRoot = master.string();
        s.dateFolderOrganization = {false, "YYYY-MM-DD", "YYYY-MM-DD"};
        s.projectId = master.string();
        s.camId = "A";
        s.camName = "Cam A";
        s.cardId = "A001";
        s.cardSubfolder = "A001";
        s.filterPreset = "recognized-media";
        return s;
    }

    // Polls at most 240 times, waiting up to 250 ms each time, so about a minute before "no final
    // event". The first Finished event ends the wait and returns its run id, and its status must
    // be completed. A Failure with an empty path counts as a failure of the whole run and ends the
    // wait. Failures that name a path are passed over and polling goes on. An error from nextEvent
    // also ends it.
    std::optional<std::string> runOfFinishedIngest() {
        for (int polls = 0; polls < 240; ++polls) {
            auto envelope = client->nextEvent(std::chrono::milliseconds(250));
            if (!envelope) {
                ADD_FAILURE() << envelope.error().description();
                return std::nullopt;
            }
            if (const auto* f = std::get_if<event::Finished>(&envelope->payload)) {
                EXPECT_EQ(f->event.status, RunStatus::completed);
                return f->event.runId;
            }
            if (const auto* f = std::get_if<event::Failure>(&envelope->payload); f && f->issue.path.empty()) {
                ADD_FAILURE() << f->issue.reason << ": " << f->issue.message;
                return std::nullopt;
            }
        }
        ADD_FAILURE() << "no final event";
        return std::nullopt;
    }

    // The reply of the export itself: the raw bytes and the text of the JSON string they hold.
    std::pair<std::string, std::string> rawReply(const std::string& runId) {
        const std::string request = nlohmann::json{{"runId", runId}}.dump();
        // The C entry point is called directly, around reportDataForRun, so the test can see the
        // reply exactly as the bridge sends it.
        qv_result_t r = qv_report_data_for_run_json(
            client->context(), reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
        // The data is copied into a std::string before both buffers are freed. The error buffer is
        // freed without being read.
        std::string bytes(reinterpret_cast<const char*>(r.data), r.data_len);
        qv_buffer_free(r.data, r.data_len);
        qv_buffer_free(r.error, r.error_len);
        // The reply is itself a JSON string whose text is the report document. Parsing it and
        // calling get<std::string> removes that one outer layer of escaping.
        return {bytes, nlohmann::json::parse(bytes).get<std::string>()};
    }
};

}  // namespace

TEST_F(ReportDataRealBridge, ARunsReportDecodesWithItsExactBytes) {
    ASSERT_TRUE(client->startIngest(startRequest()));
    const auto runId = runOfFinishedIngest();
    ASSERT_TRUE(runId.has_value());

    // originalPayload must match the unwrapped text, not the carrier. The carrier escapes the
    // document's own escaped quotes a second time, so the two byte strings differ.
    auto report = reportDataForRun(*client, *runId);
    ASSERT_TRUE(report) << report.error().description();
    const auto [carrier, text] = rawReply(*runId);
    EXPECT_EQ(report->originalPayload, text);
    EXPECT_NE(report->originalPayload, carrier);
    EXPECT_NE(text.find("IMG \\\"0002\\\".JPG"), std::string::npos);  // escaped once, in the document itself

    EXPECT_EQ(report->run.id, *runId);
    EXPECT_EQ(report->run.status, "completed");
    EXPECT_EQ(report->run.filesCopied, 3);
    EXPECT_TRUE(report->run.integrityIssues.empty());
    // The expected list is sorted, so this also checks that the report lists its files ordered by
    // relPath.
    std::vector<std::string> relPaths;
    for (const ReportFile& file : report->files) {
        relPaths.push_back(file.relPath);
        // Each hash is compared as 16 characters of text, and each destination copy must carry the
        // same hash as its source file.
        EXPECT_EQ(file.xxh64.size(), 16u);
        ASSERT_EQ(file.destinations.size(), 1u) << file.relPath;
        EXPECT_EQ(file.destinations[0].status, "verified");
        EXPECT_EQ(file.destinations[0].xxh64, file.xxh64);
        EXPECT_EQ(file.destinations[0].rootPath, master.string());
    }
    std::vector<std::string> expectedPaths = names;
    std::ranges::sort(expectedPaths);
    EXPECT_EQ(relPaths, expectedPaths);
    ASSERT_EQ(report->destinations.size(), 1u);
    EXPECT_EQ(report->destinations[0].filesVerified, 3);

    // A second read is equal, the bytes included; the record without its bytes is not.
    auto again = reportDataForRun(*client, *runId);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *report);
    ReportData withoutBytes = *report;
    withoutBytes.originalPayload.reset();
    EXPECT_NE(withoutBytes, *report);

    // An unknown run id comes back as a bridgeFailure with code engine_error rather than as an
    // empty report.
    auto unknown = reportDataForRun(*client, "run-unknown");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), BridgeClientError::Kind::bridgeFailure);
    EXPECT_EQ(unknown.error().code(), "engine_error");
}
