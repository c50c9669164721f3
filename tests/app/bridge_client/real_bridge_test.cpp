// The client against the real bridge library: a catalog under a temporary XDG_DATA_HOME and a temporary volumes
// folder with a card (CARD/DCIM) and a drive (DRIVE, a tmpfs: a folder under the volumes root that is no mount point
// is a drive that is not there).
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/base/localization.hpp"
#include "app/bridge_client/bridge_client.hpp"
#include "app/bridge_client/report_warnings.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

using namespace quivane::app;
namespace fs = std::filesystem;

namespace {

// Every request record with every optional field filled, so the bridge's strict decoding sees all of them.
struct Requests {
    PreviewRequest preview;
    StartIngestRequest start;
};

class RealBridge : public ::testing::Test {
protected:
    quivane::test::TempDir tmp{"quivane-client"};
    quivane::test::ScopedEnv dataHome{"XDG_DATA_HOME", (tmp / "data").string()};
    fs::path volumes = tmp / "volumes";
    fs::path card = volumes / "CARD";
    fs::path drive = volumes / "DRIVE";
    fs::path master = drive / "master";
    // The safety backup's own drive, outside the volumes folder: a folder on the master's drive is no second copy.
    fs::path spare = tmp / "spare";
    quivane::test::TestMount spareDrive{spare};
    std::unique_ptr<BridgeClient> client;
    bool mounted = false;

    void TearDown() override {
        client.reset();
        if (mounted) ::umount2(drive.c_str(), MNT_DETACH);
    }

    void SetUp() override {
        // The engine's folder as a user who ran the application before has it: the history list opens the catalog
        // there but does not make the folder.
        fs::create_directories(tmp / "data" / "com.quivane.app");
        quivane::test::write_file(card / "DCIM" / "100CAM" / "C0001.MP4", quivane::test::clip_bytes(40'000));
        fs::create_directories(drive);
        if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=16m") != 0) {
            GTEST_SKIP() << "a tmpfs cannot be mounted at " << drive << ": " << std::strerror(errno);
        }
        mounted = true;
        if (!spareDrive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << spareDrive.why();
        fs::create_directories(spare / "backup");
        auto created = BridgeClient::create(std::nullopt, 500, volumes.string());
        ASSERT_TRUE(created) << created.error().description();
        client = std::move(*created);
    }

    Requests requests() const {
        Requests r;
        PreviewRequest& p = r.preview;
        p.sourcePath = card.string();
        p.destinationRoot = master.string();
        p.dateFolderOrganization = {true, "custom", "YYYY/MM/DD"};
        p.catalogPath = (tmp / "ignored.sqlite3").string();
        p.projectId = master.string();
        p.camId = "A";
        p.camName = "Cam A";
        p.cardId = "A001";
        p.cardSubfolder = "Card 1";
        p.includeCamFolder = true;
        p.includeCardFolder = false;
        p.camDisplay = "Cam A";
        p.cardDisplay = "Card 1";
        p.cardIdentity = {"UUID-1", "SERIAL-1", "fp", "CARD", "exfat"};
        p.rememberCardsAutomatically = true;
        p.filterPreset = "custom";
        p.customExtensions = {"mp4"};

        StartIngestRequest& s = r.start;
        s.sessionId = "session-1";
        s.uiSlotId = "row-1";
        s.sourcePath = p.sourcePath;
        s.destinationRoot = p.destinationRoot;
        // A tmpfs has no identity to name it by: the backup is the drive at its folder.
        s.backupDestination = BackupDestination{"Backup", (spare / "backup").string(), std::nullopt, std::nullopt};
        s.destinationVolumes = std::vector<DestinationVolume>{{"primary", "DRIVE", drive.string()}};
        s.sourceVolume = SourceVolume{"CARD", card.string()};
        s.dateFolderOrganization = p.dateFolderOrganization;
        s.ascMhlDitModeEnabled = false;
        s.copyCameraSidecarFiles = true;
        s.catalogPath = p.catalogPath;
        s.projectId = p.projectId;
        s.camId = p.camId;
        s.camName = p.camName;
        s.cardId = p.cardId;
        s.cardSubfolder = p.cardSubfolder;
        s.includeCamFolder = p.includeCamFolder;
        s.includeCardFolder = p.includeCardFolder;
        s.camDisplay = p.camDisplay;
        s.cardDisplay = p.cardDisplay;
        s.cardIdentity = p.cardIdentity;
        s.rememberCardsAutomatically = p.rememberCardsAutomatically;
        s.filterPreset = p.filterPreset;
        s.customExtensions = p.customExtensions;
        return r;
    }

    // Pulls events until the session's "finished" (or final failure); every pull must decode.
    std::vector<EventPayload> sessionEvents(const std::string& sessionId) {
        std::vector<EventPayload> out;
        for (int polls = 0; polls < 240; ++polls) {
            auto envelope = client->nextEvent(std::chrono::milliseconds(250));
            EXPECT_TRUE(envelope) << envelope.error().description();
            if (!envelope) return out;
            if (envelope->stream != "session") continue;
            out.push_back(envelope->payload);
            if (const auto* f = std::get_if<event::Finished>(&envelope->payload);
                f && f->event.sessionId == sessionId) {
                return out;
            }
            if (const auto* f = std::get_if<event::Failure>(&envelope->payload); f && f->issue.path.empty()) return out;
        }
        ADD_FAILURE() << "no final event";
        return out;
    }
};

// A failure, if any, must come from the engine's work and not from the bridge refusing the request's shape.
template <class T>
void expectAccepted(const BridgeResult<T>& result, const char* label) {
    if (!result) {
        EXPECT_NE(result.error().code(), "invalid_json") << label << ": " << result.error().description();
    }
}

}  // namespace

TEST_F(RealBridge, EachOperationOnce) {
    const auto devices = client->listDevices(std::nullopt);
    ASSERT_TRUE(devices) << devices.error().description();
    ASSERT_EQ(devices->size(), 1u);
    EXPECT_EQ((*devices)[0].mountPath, card.string());
    EXPECT_EQ((*devices)[0].role, VolumeRole::sourceCard);

    const auto candidates = client->listDestinationCandidates();
    ASSERT_TRUE(candidates) << candidates.error().description();
    ASSERT_EQ(candidates->size(), 1u);
    EXPECT_EQ((*candidates)[0].mountPath, drive.string());

    const auto status = client->destinationStatus(drive.string());
    ASSERT_TRUE(status) << status.error().description();
    EXPECT_TRUE(status->exists && status->isDirectory && status->writable);
    EXPECT_TRUE(status->freeBytes.has_value());
    EXPECT_EQ(status->message, std::nullopt);

    const auto plan = client->previewSource(requests().preview);
    ASSERT_TRUE(plan) << plan.error().description();
    EXPECT_EQ(plan->filesNew, 1);
    EXPECT_EQ(plan->filesAlreadyOffloaded, 0);

    const auto runs = client->listIngestRuns(std::nullopt);
    ASSERT_TRUE(runs) << runs.error().description();
    EXPECT_TRUE(runs->empty());

    const auto receipt = client->runReceipt(master.string(), "run-unknown", false);
    ASSERT_FALSE(receipt);
    EXPECT_EQ(receipt.error().kind(), BridgeClientError::Kind::bridgeFailure);
    EXPECT_TRUE(receipt.error().description().starts_with("engine_error: ")) << receipt.error().description();

    expectAccepted(client->backupStatus({master.string(), master.string(), "A001", (spare / "backup").string(), "B"}),
                   "backup status");
    expectAccepted(client->startDeviceWatch(
                       {master.string(), (tmp / "ignored").string(), master.string(), "custom", {"mp4", "wav"}}),
                   "device watch");
    expectAccepted(client->stopDeviceWatch(), "stop watch");
    expectAccepted(client->clearIngestRuns(master.string()), "clear");
    expectAccepted(client->reportDataDocument("run-unknown"), "report data");
    expectAccepted(client->verifyRunDestination({"verify-1", "row-9", "run-unknown", master.string()}), "verify");
    expectAccepted(client->ejectVolume((tmp / "not-a-volume").string()), "eject");
}

TEST_F(RealBridge, SmallIngestEventsAllDecodeAndTheRunIsRecorded) {
    const auto started = client->startIngest(requests().start);
    ASSERT_TRUE(started) << started.error().description();
    const auto events = sessionEvents("session-1");
    ASSERT_FALSE(events.empty());
    const auto* finished = std::get_if<event::Finished>(&events.back());
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->event.status, RunStatus::completed);
    EXPECT_EQ(finished->event.filesCopied, 1);
    ASSERT_TRUE(finished->event.runId.has_value());
    EXPECT_TRUE(std::ranges::any_of(events, [](const EventPayload& e) {
        return std::holds_alternative<event::Progress>(e) || std::holds_alternative<event::StateChanged>(e);
    }));

    const auto runs = client->listIngestRuns(master.string());
    ASSERT_TRUE(runs) << runs.error().description();
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].id, *finished->event.runId);

    const auto receipt = client->runReceipt(master.string(), *finished->event.runId, false);
    ASSERT_TRUE(receipt) << receipt.error().description();
    EXPECT_EQ(receipt->newCopied, 1);

    const auto document = client->reportDataDocument(*finished->event.runId);
    ASSERT_TRUE(document) << document.error().description();
    const Json report = parseJsonDocument(*document);
    EXPECT_TRUE(report.is_object());
}

// A drive too full for the card: the run stops before its first file. The count of files it never copied comes with
// its stop warning, in the receipt and in the report, as a number the window says in its own language.
TEST_F(RealBridge, AStoppedRunsWarningCarriesItsCountOfFilesNotCopied) {
    {
        // The drive filled up to its last few kilobytes.
        std::ofstream filler(drive / "filler", std::ios::binary);
        const std::string chunk(64 * 1024, 'f');
        while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size())) && filler.flush()) {
        }
    }
    StartIngestRequest start = requests().start;
    start.backupDestination.reset();
    ASSERT_TRUE(client->startIngest(start));
    const auto events = sessionEvents("session-1");
    ASSERT_FALSE(events.empty());
    const auto* finished = std::get_if<event::Finished>(&events.back());
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(finished->event.status, RunStatus::failed);
    EXPECT_EQ(finished->event.filesNotCopied, 1);
    ASSERT_TRUE(finished->event.runId.has_value());

    const auto receipt = client->runReceipt(master.string(), *finished->event.runId, true);
    ASSERT_TRUE(receipt) << receipt.error().description();
    ASSERT_TRUE(receipt->warningGroups.has_value());
    ASSERT_EQ(receipt->warningGroups->size(), 1u);
    ASSERT_EQ((*receipt->warningGroups)[0].details.size(), 1u);
    ReportWarningDetail stop = (*receipt->warningGroups)[0].details[0];
    EXPECT_EQ(stop.reason, "dest_full");
    EXPECT_EQ(stop.notCopied, 1);
    // The drive's figures, as its stop gave them, and then what the run left.
    ASSERT_TRUE(stop.neededBytes.has_value());
    ASSERT_TRUE(stop.freeBytes.has_value());
    EXPECT_EQ(stop.keptFreePercent, 2);
    const QString said = driveRoomText(DriveRoom{*stop.neededBytes, stop.freeBytes, 2}, Language::TraditionalChinese) +
                         QStringLiteral(" · ") +
                         localizedCount("%1$lld files not copied", 1, Language::TraditionalChinese);
    EXPECT_EQ(localizedWarningDetail(stop, Language::TraditionalChinese), said);
    EXPECT_TRUE(said.contains(QStringLiteral("需要 ")) && said.contains(QStringLiteral("可用 "))) << said.toStdString();
    // The receipt's headline says them too.
    EXPECT_EQ(receipt->stopRoom, (DriveRoom{*stop.neededBytes, stop.freeBytes, 2}));
    // The count is the field's, whatever the engine's English words around it.
    stop.message = "the drive is full";
    EXPECT_EQ(localizedWarningDetail(stop, Language::TraditionalChinese), said);

    const auto document = client->reportDataDocument(*finished->event.runId);
    ASSERT_TRUE(document) << document.error().description();
    const ReportData report = ReportData::fromJson(parseJsonDocument(*document));
    ASSERT_TRUE(report.run.warningDetails.has_value());
    ASSERT_EQ(report.run.warningDetails->size(), 1u);
    EXPECT_EQ((*report.run.warningDetails)[0].notCopied, 1);
}
