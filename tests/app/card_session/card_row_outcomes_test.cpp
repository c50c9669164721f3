// How a run ends, as the row says it in the window's list of rows at the main window's width: the card session
// model over a scripted bridge, its rows shown by the real list view, in English and Traditional Chinese.
#include <gtest/gtest.h>

#include <QTest>

#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/card_session/card_session_rows.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"
#include "app/card_session/ui/card_row_view.hpp"
#include "app/card_session/ui/row_status_views.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/card_session/session_bookkeeping.hpp"
#include "tests/app/support/interface_language.hpp"

namespace quivane::app {
namespace {

using Peer = CardSessionModelTestPeer;
using testing::finishedOf;
using testing::ModelHarness;
using testing::sourceCard;

constexpr const char* kSession = "session-1";

// One card row running a session (with a safety backup when asked), the model's rows in the list view at 980 wide.
struct ShownRun {
    ModelHarness h;
    CardSessionModel* model = nullptr;
    std::unique_ptr<CardSessionRows> rows;
    std::unique_ptr<CardRowListView> list = std::make_unique<CardRowListView>();
    std::string rowId;

    explicit ShownRun(bool safetyBackup = false) {
        model = &h.make();
        EXPECT_TRUE(h.bootstrap());
        h.volumes.addVolume("/media/u/A001", "U-A001", "A001");
        model->upsertMountedDevice(sourceCard("/media/u/A001", "U-A001"));
        rowId = model->rows().front().id;
        model->updateRow(rowId, [](CardRow& row) {
            row.destinationRoot = "/media/u/RAID/Shoot";
            row.state = CardRowState::copying;
            row.progress.filesTotal = 3;
        });
        std::optional<BackupDestination> backup;
        if (safetyBackup) backup = BackupDestination{"Backup", "/media/u/BACKUP/Shoot", "U-BACKUP", std::nullopt};
        Peer::runSession(*model, rowId, kSession, false, backup);
        rows = std::make_unique<CardSessionRows>(*model);
        list->setModel(rows.get());
        list->resize(980, 200);
        list->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    }
    ~ShownRun() { list->setModel(nullptr); }

    void send(std::initializer_list<EventPayload> payloads) {
        for (const EventPayload& payload : payloads)
            h.bridge->pushEvent(EventEnvelope{"session", payload});
        EXPECT_TRUE(QTest::qWaitFor([&] { return h.bridge->eventsTaken(); }, 5000));
    }
    const CardRow& row() const { return model->rows().front(); }
    CardRowView* view() const { return list->rowView(rowId); }
    QString title() const { return view()->status()->titleLabel()->text(); }
    QString detail() const { return view()->status()->detailLabel()->text(); }
    ElidedLabel* note() const { return view()->status()->noteLabel(); }
};

// Two recorders wrote the same file names: each copy landed under a name of its own and was verified. The row says
// "Done" and "Safe to remove" with its warnings beside, not an amber warning line in its place.
TEST(CardRowOutcomes, ACardWhoseFilesWereRenamedForCollisionsReadsSafeToRemoveWithItsWarningsBeside) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        ShownRun run;
        for (const char* name : {"ZOOM0001.WAV", "ZOOM0002.WAV", "ZOOM0003.WAV"}) {
            run.send({event::Warning{{kSession, run.rowId, "name_collision_resolved", std::string("AUDIO/") + name,
                                      std::string("renamed to ") + name + "-1a2b"}}});
        }
        run.send({event::Finished{finishedOf(kSession, run.rowId, "completed_with_warnings", 0, 3)}});
        EXPECT_EQ(run.title(), localizedText("Done"));
        EXPECT_EQ(run.view()->status()->titleLabel()->color(), palette::runStatusCompletedColor());
        EXPECT_EQ(run.detail(), localizedFormat("Safe to remove - %1$lld files verified", {12}));
        EXPECT_FALSE(run.note()->isHidden());
        EXPECT_EQ(run.note()->text(), localizedCount("%1$lld warnings logged", 3));
        EXPECT_EQ(run.view()->status()->detailLabel()->toolTip(), localizedCount("%1$lld warnings logged", 3));
        EXPECT_EQ(run.model->statusBarCounts().safe, 1);
    }
}

// A card pulled out mid-copy: the files left fail one by one, each for the same reason. The row says once that the
// card was removed and what the run left, in its count line's words, never thousands of read errors.
TEST(CardRowOutcomes, APulledCardSaysItWasRemovedOnce) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        ShownRun run;
        for (int i = 1; i <= 40; ++i) {
            const std::string file = "DCIM/100CANON/IMG_" + std::to_string(i) + ".JPG";
            run.send({event::Failure{{kSession, run.rowId, "source_disconnected", file,
                                      "failed to read /media/u/A001/" + file + ": No such file or directory"}}});
        }
        EXPECT_EQ(run.detail(), localizedText("Card removed during copy"));
        run.send({event::Finished{finishedOf(kSession, run.rowId, "failed", 40, 0)}});
        EXPECT_EQ(run.title(), localizedText("Needs attention"));
        EXPECT_EQ(run.view()->status()->titleLabel()->color(), palette::runStatusFailedColor());
        EXPECT_EQ(run.detail(), language == Language::English ? QStringLiteral("Card removed during copy - failed 40")
                                                              : QStringLiteral("拷貝期間記憶卡已被移除 - 失敗 40"));
        EXPECT_TRUE(run.view()->status()->detailLabel()->toolTip().contains(
            QStringLiteral("IMG_1.JPG: No such file or directory")));
        EXPECT_EQ(run.model->statusBarCounts().failed, 1);
    }
}

// The primary copy is verified, the safety backup failed entirely: the row is never a green "Done".
TEST(CardRowOutcomes, AFailedSafetyBackupIsNotAGreenDone) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        ShownRun run(true);
        BackupStatus failedBackup;
        failedBackup.state = BackupState::failed;
        failedBackup.totalFiles = 3;
        failedBackup.failedFiles = 3;
        run.h.bridge->on.backupStatus.returns(failedBackup);
        run.send({event::SourceSafeToRemove{{kSession, run.rowId, 12, 1200}},
                  event::Finished{finishedOf(kSession, run.rowId, "completed", 0, 0)}});
        ASSERT_TRUE(QTest::qWaitFor([&] { return run.row().backupState == BackupState::failed; }, 5000));
        EXPECT_EQ(run.row().state, CardRowState::done);
        EXPECT_EQ(run.title(), localizedText("Backup failed"));
        EXPECT_NE(run.title(), localizedText("Done"));
        EXPECT_EQ(run.view()->status()->titleLabel()->color(), palette::runStatusFailedColor());
        EXPECT_EQ(run.view()->status()->rail()->fillColor(), palette::runStatusFailedColor());
        EXPECT_TRUE(run.detail().endsWith(localizedFormat(" · %1$lld of %2$lld backed up", {0, 3})))
            << run.detail().toStdString();
    }
}

// The card was said safe to remove, and a later step of the same run took that back: the primary drive pulled while
// the backup was made, or a primary copy the backup pass found damaged with the card gone. The row ends as the run's
// history does, "Needs attention" with the reason in the interface language: never a green bar, "Done" or "mirrored".
TEST(CardRowOutcomes, ASafeToRemoveTakenBackByTheRunEndsNeedingAttention) {
    struct Case {
        const char* name;
        SessionIssueEvent failure;
        std::int64_t failed;
        const char* reason;  // the row's words for it, in English; else the engine's words behind the row
    };
    const std::vector<Case> cases{
        {"primary pulled during the backup",
         {kSession, "", "dest_disconnected", "/media/u/RAID/Shoot",
          "failed to write /media/u/RAID/Shoot: the drive is not mounted", std::string("destination")},
         0,
         "Destination drive disconnected"},
        {"damaged primary copy, card gone",
         {kSession, "", "checksum_mismatch", "DCIM/100CANON/IMG_1.JPG",
          "the copy on RAID is damaged (/media/u/RAID/Shoot/A/A001/IMG_1.JPG) and the card is gone: insert the card "
          "to copy it again",
          std::string("destination")},
         1,
         nullptr},
    };
    for (const Case& c : cases) {
        for (const Language language : {Language::English, Language::TraditionalChinese}) {
            SCOPED_TRACE(std::string(c.name) + (language == Language::English ? " en" : " zh"));
            test::InterfaceLanguageScope scope(language);
            ShownRun run(true);
            BackupStatus done;
            done.state = BackupState::done;
            done.totalFiles = 12;
            done.verifiedFiles = 12;
            run.h.bridge->on.backupStatus.returns(done);
            run.send({event::SourceSafeToRemove{{kSession, run.rowId, 12, 1200}}});
            ASSERT_EQ(run.row().state, CardRowState::done);
            SessionIssueEvent failure = c.failure;
            failure.slotId = run.rowId;
            run.send({event::Failure{failure}});
            EXPECT_NE(run.title(), localizedText("Done"));
            run.send({event::Finished{finishedOf(kSession, run.rowId, "failed", c.failed, 1)}});
            EXPECT_EQ(run.row().state, CardRowState::warning);
            EXPECT_EQ(run.title(), localizedText("Needs attention"));
            EXPECT_EQ(run.view()->status()->titleLabel()->color(), palette::runStatusFailedColor());
            EXPECT_NE(run.view()->status()->rail()->fillColor(), palette::runStatusCompletedColor());
            if (c.reason) {
                EXPECT_TRUE(run.detail().contains(localizedText(c.reason))) << run.detail().toStdString();
            } else {
                EXPECT_TRUE(run.view()->status()->detailLabel()->toolTip().contains(
                    QStringLiteral("the card is gone: insert the card to copy it again")));
            }
            EXPECT_FALSE(run.detail().contains(localizedText(" · mirrored"))) << run.detail().toStdString();
            EXPECT_FALSE(run.detail().contains(localizedText("Safe to remove"))) << run.detail().toStdString();
            EXPECT_EQ(run.model->footerStatus(), localizedText("Ingest needs attention"));
        }
    }
}

}  // namespace
}  // namespace quivane::app
