// A card's plan against the run it previews, over the real bridge: with DIT mode or "Copy XML" on, the plan counts
// the camera's XML files the run copies, so the new files it announces are the files the run copies.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/bridge_client/bridge_client.hpp"
#include "app/card_session/preview_plans.hpp"
#include "app/settings/defaults_keys.hpp"
#include "tests/app/support/bridge_runs.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;
namespace keys = settings::keys;

// Each case builds one card of two MP4 clips, each with its M01.XML, plus STATUS.BIN, then
// previews and runs it through the same bridge client. Copy XML gives 2 clips + 2 XML = 4, DIT
// mode adds STATUS.BIN for 5, and neither leaves the 2 clips.
TEST(PreviewPlanEndToEnd, ThePlanCountsTheSidecarsTheRunCopies) {
    struct Case {
        const char* name;
        bool ditMode;
        bool copyXml;
        std::int64_t files;  // what the run copies: clips, their XML files, and in DIT mode every file
    };
    for (const Case& c : {Case{"Copy XML", false, true, 4}, Case{"DIT mode and Copy XML", true, true, 5},
                          Case{"neither", false, false, 2}}) {
        SCOPED_TRACE(c.name);
        quivane::test::TempDir tmp{"quivane-plan-e2e"};
        const fs::path volumes = tmp / "volumes";
        const fs::path card = volumes / "CARD";
        const fs::path destination = tmp / "RAID" / "Shoot";
        fs::create_directories(destination);
        const fs::path clips = card / "PRIVATE" / "M4ROOT" / "CLIP";
        for (const char* stem : {"C0001", "C0002"}) {
            quivane::test::write_file(clips / (std::string(stem) + ".MP4"), quivane::test::clip_bytes(64));
            quivane::test::write_file(clips / (std::string(stem) + "M01.XML"),
                                      R"(<?xml version="1.0"?><NonRealTimeMeta><Device modelName="ILME-FX6"/>)"
                                      R"(</NonRealTimeMeta>)");
        }
        // STATUS.BIN is neither a clip nor an XML file, so only the DIT mode case counts it, which
        // is what separates 5 from 4.
        quivane::test::write_file(card / "PRIVATE" / "M4ROOT" / "STATUS.BIN", "status");

        app::test::FakeDefaultsStore defaults;
        // The preview reads both switches from this store, while the run gets them set by hand
        // further down; the two are set from the same case fields so plan and run see the same
        // switches.
        defaults.setValue(keys::AscMhlDitModeEnabled, c.ditMode);
        defaults.setValue(keys::CopyCameraSidecarFiles, c.copyXml);
        CardRow row;
        row.id = "row-1";
        row.camId = "cam-a";
        row.camName = "Cam A";
        row.cardId = "card-a";
        row.cardSubfolder = "A001";
        row.camDisplayName = "Cam A";
        row.cardDisplayName = "A001";
        row.mountPath = card.string();
        row.destinationRoot = destination.string();
        row.cardIdentity = CardIdentity{};
        // A default CardIdentity is enough here, since makePreviewRequest refuses a row only when
        // the identity is absent, not when its fields are empty.
        const std::optional<PreviewRequest> preview = makePreviewRequest(row, defaults);
        ASSERT_TRUE(preview);

        // One client serves both the preview and the run, so both read the same card under the
        // same volumes folder.
        auto created = BridgeClient::create((tmp / "support").string(), 500, volumes.string());
        ASSERT_TRUE(created) << created.error().description();
        auto plan = (*created)->previewSource(*preview);
        ASSERT_TRUE(plan) << plan.error().description();
        EXPECT_EQ(plan->filesNew, c.files);

        StartIngestRequest start;
        // Assigning through the CardPlanRequestFields base copies only the fields the preview and
        // the start request share, so the run aims at the same source, destination and names the
        // plan counted.
        static_cast<CardPlanRequestFields&>(start) = *preview;
        start.sessionId = "session-1";
        start.uiSlotId = row.id;
        start.ascMhlDitModeEnabled = c.ditMode;
        start.copyCameraSidecarFiles = c.copyXml;
        auto finished = runIngest(**created, start);
        ASSERT_TRUE(finished);
        // Checked against the case's number as well as the plan's, so a plan and a run that are
        // wrong together still fail.
        EXPECT_EQ(finished->filesCopied, c.files);
        EXPECT_EQ(finished->filesCopied, plan->filesNew);
    }
}

}  // namespace
}  // namespace quivane::app::testing
