// A folder source's row over the real bridge: the plan the engine previews and the session it runs, shown by the
// row widget. The test applies the session's events to the row itself (state, progress, safe-to-remove count), so
// what is checked is what the row shows of real engine figures.
#include "app/bridge_client/bridge_client.hpp"
#include "app/base/localization.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"
#include "app/card_session/ui/card_row_view.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/card_session/ui/row_status_views.hpp"
#include "tests/app/support/fake_card_rows.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/temp_dir.hpp"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;

// Three clips are written to a folder, a real bridge client previews them, and a folder-source row
// shows that plan. The session is then started, and its events are applied by hand to the row's
// fields and published to the view, so the texts checked are built from real engine figures.
TEST(CardRowRealBridge, FolderSourceShowsItsPlanThenCopiesAndIsSafeToRemove) {
    quivane::test::TempDir tmp{"quivane-card-row"};
    // XDG_DATA_HOME points inside the temporary folder for the test's scope, so data kept under
    // the XDG data directory stays there.
    quivane::test::ScopedEnv dataHome{"XDG_DATA_HOME", (tmp / "data").string()};
    const fs::path source = tmp / "sources" / "DAY_01";
    const fs::path destination = tmp / "drive" / "master";
    for (const char* name : {"C0001.MP4", "C0002.MP4", "C0003.MP4"}) {
        // Each clip is 200,000 bytes with an .MP4 name, matching the custom "mp4" extension
        // filter, so the plan below counts three new files.
        quivane::test::write_file(source / "CLIPS" / name, quivane::test::clip_bytes(200'000));
    }
    fs::create_directories(destination);
    fs::create_directories(tmp / "volumes");
    auto created = BridgeClient::create(std::nullopt, 500, (tmp / "volumes").string());
    ASSERT_TRUE(created) << created.error().description();
    std::unique_ptr<BridgeClient> client = std::move(*created);

    PreviewRequest preview;
    preview.sourcePath = source.string();
    preview.destinationRoot = destination.string();
    preview.projectId = destination.string();
    preview.camId = "folder-day01";
    preview.camName = "Cam A";
    preview.cardId = "DAY_01";
    preview.cardSubfolder = "DAY_01";
    preview.camDisplay = "Cam A";
    preview.cardDisplay = "DAY_01";
    preview.dateFolderOrganization = {false, "YYYY-MM-DD", ""};
    preview.filterPreset = "custom";
    preview.customExtensions = {"mp4"};
    const auto plan = client->previewSource(preview);
    ASSERT_TRUE(plan) << plan.error().description();
    // The destination folder is new and empty, so all three clips are new.
    ASSERT_EQ(plan->filesNew, 3);

    CardRow row;
    row.id = "folder-day01";
    row.state = CardRowState::ready;
    row.camId = preview.camId;
    row.camName = "Cam A";
    row.camDisplayName = "Cam A";
    row.cardDisplayName = "DAY_01";
    row.mountPath = source.string();
    row.isFolderSource = true;
    row.role = RowRole::folderSource;
    row.destinationRoot = destination.string();
    // The detail line is built from this plan: "3 new · … · 0 already offloaded · 0 filtered",
    // with nothing already at the destination and nothing filtered out.
    row.plan = *plan;

    FakeCardRows model;
    model.rowList = {row};
    CardRowListView list;
    list.setModel(&model);
    list.resize(980, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    CardRowView* view = list.rowView(row.id);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->folderNameLabel()->text(), QStringLiteral("DAY_01"));
    EXPECT_EQ(view->sourceActionButton()->text(), localizedText("Remove"));
    // A folder-source row shows the folder's name, a Remove action and a height of 72.
    EXPECT_EQ(view->height(), 72);
    ElidedLabel* detail = view->status()->detailLabel();
    EXPECT_TRUE(detail->text().startsWith(QStringLiteral("3 new · "))) << detail->text().toStdString();
    EXPECT_TRUE(detail->text().endsWith(QStringLiteral(" · 0 already offloaded · 0 filtered")))
        << detail->text().toStdString();

    StartIngestRequest start;
    // StartIngestRequest has CardPlanRequestFields as a base. Assigning the preview through that
    // base reference copies the shared plan fields, so the run uses the same source, destination
    // and filter as the preview. Only the session and slot ids are added.
    CardPlanRequestFields& fields = start;
    fields = preview;
    start.sessionId = "session-day01";
    start.uiSlotId = row.id;
    const auto started = client->startIngest(start);
    ASSERT_TRUE(started) << started.error().description();

    // The row as the test last published it; each change is published as a new row list.
    CardRow shown = row;
    bool sawCopying = false;
    bool finished = false;
    // There are at most 240 waits of 250 ms each, about a minute, and the loop ends as soon as
    // Finished arrives. An event error fails the test at once.
    for (int polls = 0; polls < 240 && !finished; ++polls) {
        auto envelope = client->nextEvent(std::chrono::milliseconds(250));
        ASSERT_TRUE(envelope) << envelope.error().description();
        // Only session events change the row. Other streams are skipped.
        if (envelope->stream != "session") continue;
        if (const auto* progress = std::get_if<event::Progress>(&envelope->payload)) {
            const SessionProgress& p = progress->progress;
            // Any state other than "verifying", including none at all, is shown as copying.
            shown.state = p.state == "verifying" ? CardRowState::verifying : CardRowState::copying;
            shown.progress.filesDone = p.filesDone;
            shown.progress.filesTotal = p.filesTotal;
            // The percent comes from bytes, not files. For example, 300,000 of 600,000 bytes gives
            // 50. A zero byte total gives 0 instead of dividing by zero.
            shown.progress.percent = p.bytesTotal > 0 ? 100.0 * static_cast<double>(p.bytesDone) / p.bytesTotal : 0;
            shown.progress.throughputMbps = p.throughputMbps;
            shown.progress.etaSeconds = p.etaSeconds;
            shown.currentFile = p.currentFile;
            model.setRows({shown});
            // While copying, the row says "Copying", shows "n / 3 files · …" and hides its Start
            // button.
            if (shown.state == CardRowState::copying) {
                sawCopying = true;
                EXPECT_EQ(view->status()->titleLabel()->text(), localizedText("Copying"));
                EXPECT_TRUE(detail->text().contains(QStringLiteral(" / 3 files · "))) << detail->text().toStdString();
                EXPECT_TRUE(view->startSlot()->button()->isHidden());
            }
        } else if (const auto* safe = std::get_if<event::SourceSafeToRemove>(&envelope->payload)) {
            // A safe-to-remove event gives the verified count that the final "Safe to remove" line
            // uses.
            shown.verifiedFiles = safe->event.filesCopied;
        } else if (const auto* end = std::get_if<event::Finished>(&envelope->payload)) {
            ASSERT_EQ(end->event.status, RunStatus::completed);
            // Without an earlier safe-to-remove count, the run's own count of verified files.
            if (shown.verifiedFiles == 0)
                shown.verifiedFiles = end->event.filesVerified.value_or(end->event.filesCopied);
            shown.state = CardRowState::done;
            shown.progress.percent = 100;
            model.setRows({shown});
            finished = true;
        } else if (const auto* failure = std::get_if<event::Failure>(&envelope->payload)) {
            // Any failure event fails the test with the engine's message.
            FAIL() << failure->issue.message;
        }
    }
    ASSERT_TRUE(finished);
    EXPECT_TRUE(sawCopying);
    // Publishing new row lists keeps the same view object for the row, so the `detail` pointer
    // taken earlier still reads the live label.
    EXPECT_EQ(list.rowView(row.id), view);
    EXPECT_EQ(view->status()->titleLabel()->text(), localizedText("Done"));
    // Either the safe-to-remove count or the Finished counts give the three clips here.
    EXPECT_EQ(detail->text(), QStringLiteral("Safe to remove - 3 files verified"));
    EXPECT_EQ(view->status()->percentLabel()->text(), QStringLiteral("100%"));
    list.setModel(nullptr);
}

}  // namespace
}  // namespace quivane::app
