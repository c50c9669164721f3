// How a run ends, as the row says it in the window's list of rows at the main window's width: the card session
// model over a scripted bridge, its rows shown by the real list view, in English and Traditional Chinese.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTest>

#include "app/base/localization.hpp"
#include "app/base/palette.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/bridge_client/reason_words.hpp"
#include "app/history/history_receipt_content.hpp"
#include "app/history/run_display.hpp"
#include "app/history/ui/history_row_view.hpp"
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
        const char* reason;  // the row's words for it, in English
    };
    const std::vector<Case> cases{
        {"primary pulled during the backup",
         {kSession, "", "dest_disconnected", "/media/u/RAID/Shoot",
          "failed to write /media/u/RAID/Shoot: the drive is not mounted", std::string("destination")},
         0,
         "Destination drive disconnected"},
        {"damaged primary copy, card gone",
         {kSession, "", "primary_copy_damaged", "DCIM/100CANON/IMG_1.JPG",
          "the copy on RAID is damaged (/media/u/RAID/Shoot/A/A001/IMG_1.JPG) and the card is gone: insert the card "
          "to copy it again",
          std::string("destination")},
         1,
         "Copy on the drive damaged — insert the card to copy it again"},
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
            SessionFinishedEvent finished = finishedOf(kSession, run.rowId, "failed", c.failed, 1);
            if (c.failed > 0) finished.integrityIssues = {{failure.path, failure.reason, failure.message}};
            run.send({event::Finished{finished}});
            EXPECT_EQ(run.row().state, CardRowState::warning);
            EXPECT_EQ(run.title(), localizedText("Needs attention"));
            EXPECT_EQ(run.view()->status()->titleLabel()->color(), palette::runStatusFailedColor());
            EXPECT_NE(run.view()->status()->rail()->fillColor(), palette::runStatusCompletedColor());
            EXPECT_TRUE(run.detail().contains(localizedText(c.reason))) << run.detail().toStdString();
            EXPECT_FALSE(run.detail().contains(localizedText(" · mirrored"))) << run.detail().toStdString();
            EXPECT_FALSE(run.detail().contains(localizedText("Safe to remove"))) << run.detail().toStdString();
            EXPECT_EQ(run.model->footerStatus(), localizedText("Ingest needs attention"));
        }
    }
}

// A run whose files all failed for one cause says the cause on its row, with how many; its tooltip still has each
// file's message.
TEST(CardRowOutcomes, ARunWhoseFilesFailedForOneCauseSaysTheCause) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        ShownRun run;
        SessionFinishedEvent finished = finishedOf(kSession, run.rowId, "failed", 3, 0);
        finished.filesCopied = 0;
        for (const char* name : {"A:1.MOV", "A:2.MOV", "A:3.MOV"}) {
            run.send({event::Failure{{kSession, run.rowId, "name_not_allowed", std::string("CLIPS/") + name,
                                      "failed to create the copy: Invalid argument"}}});
            finished.integrityIssues.push_back(
                {std::string("CLIPS/") + name, "name_not_allowed", "failed to create the copy: Invalid argument", ":"});
        }
        run.send({event::Finished{finished}});
        const FileIntegrityIssue& first = finished.integrityIssues.front();
        EXPECT_EQ(run.detail(),
                  localizedFormat("%1$@ - %2$@", {fileIssueWords(first), localizedCount("%1$lld files failed", 3)}));
        EXPECT_TRUE(run.detail().contains(fileIssueWords(first))) << run.detail().toStdString();

        // Two causes: the count line as before.
        ShownRun mixed;
        SessionFinishedEvent both = finishedOf(kSession, mixed.rowId, "failed", 2, 0);
        both.integrityIssues = {{"CLIPS/A:1.MOV", "name_not_allowed", "m", ":"},
                                {"CLIPS/B.MOV", "checksum_mismatch", "m", std::nullopt}};
        mixed.send({event::Finished{both}});
        EXPECT_FALSE(mixed.detail().contains(fileIssueWords(first))) << mixed.detail().toStdString();
    }
}

// What a view says of a reason holds no code of the engine's, no "engine_error:" prefix, none of the engine's
// diagnostic fields and, in the Chinese window, no English word (the application's name, the hash list formats and
// the names it was given to show aside). Fails the test with what it found.
void expectInWords(const QString& said, const char* where, const QString& shownNames = {}) {
    SCOPED_TRACE(where);
    for (const WarningReasonTitle& reason : warningReasonLocalizationKeys()) {
        EXPECT_FALSE(said.contains(QString::fromUtf8(reason.reason.data(), reason.reason.size())))
            << reason.reason << " in " << said.toStdString();
    }
    for (const char* token : {"engine_error", "operation=", "connection=", "transaction=", "statement=", "source="})
        EXPECT_FALSE(said.contains(QLatin1String(token))) << token << " in " << said.toStdString();
    if (interfaceLanguage() != Language::TraditionalChinese) return;
    // A line drawn on two lines is read as one.
    QString rest = QString(said).remove(u'\n');
    for (const QString& name : shownNames.split(u'\n', Qt::SkipEmptyParts))
        rest.remove(name);
    for (const char* word : {"Quivane", "ASC MHL", "MHL", "ExifTool"})
        rest.remove(QLatin1String(word));
    static const QRegularExpression kEnglish(QStringLiteral("[A-Za-z]{2,}"));
    EXPECT_FALSE(kEnglish.match(rest).hasMatch()) << said.toStdString();
}

// Every reason the engine can end a session, a run or a refusal with, as the row (its line and its tooltip at the
// main window's width), the history row and the receipt say it, in both languages: words of their own, never the
// code, the prefix or the engine's diagnostics (those stay in the tooltip's second line only).
TEST(CardRowOutcomes, EveryReasonTheEngineSendsIsSaidInWordsOnTheRowTheHistoryAndTheReceipt) {
    const std::string diagnostic =
        "catalog operation failed at /srv/cat/catalog.sqlite3: operation=catalog_open.commit; connection=pooled-1; "
        "transaction=tx-1; statement=COMMIT; context=; source=database or disk is full";
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        for (const WarningReasonTitle& reason : warningReasonLocalizationKeys()) {
            const std::string code(reason.reason);
            SCOPED_TRACE(code + (language == Language::English ? " en" : " zh"));
            const ReasonWords words = reasonWords(code, diagnostic);
            EXPECT_FALSE(words.title.isEmpty());
            EXPECT_NE(words.title,
                      localizedText(reason.title,
                                    Language::English == language ? Language::TraditionalChinese : Language::English));
            const QString driveName = runHistoryDriveName();

            // The row: the session refused or stopped for the reason (its only failure, naming no file).
            ShownRun run;
            run.send({event::Failure{{kSession, run.rowId, code, "", diagnostic}}});
            ElidedLabel* detail = run.view()->status()->detailLabel();
            expectInWords(detail->shownText(), "row line", driveName);
            // The tooltip says it in the row's words; the engine's own sentence may stand with them, as the details.
            const QString tip = QString(detail->toolTip()).remove(QString::fromStdString(diagnostic));
            EXPECT_FALSE(tip.trimmed().isEmpty());
            expectInWords(tip, "row tooltip", driveName);
            expectInWords(run.view()->status()->titleLabel()->text(), "row title");
            if (const QByteArray grabs = qgetenv("QUIVANE_TEST_GRAB_DIR"); !grabs.isEmpty()) {
                run.list->grab().save(QString::fromUtf8(grabs) + "/row-reason-" + QString::fromStdString(code) + "-" +
                                      (language == Language::English ? "en" : "zh") + ".png");
            }

            // The history row of a run the reason stopped, at the panel's width.
            IngestRunRow stopped;
            stopped.id = "run-1";
            stopped.camName = "一";
            stopped.cardSubfolder = "二";
            stopped.status = "failed";
            stopped.stopReason = code;
            stopped.filesCopied = 5;
            stopped.filesFailed = 1;
            stopped.filesNotCopied = 21;
            HistoryRowView historyRow;
            historyRow.resize(420, HistoryRowView::kHeight);
            historyRow.setRun(stopped, false, false, false, std::nullopt);
            expectInWords(historyRow.failureText().value_or(QString()), "history row", "一\n二");

            // The receipt of a run with a file failed and a warning for the reason.
            RunReceipt receipt;
            receipt.status = "failed";
            receipt.failed = 1;
            receipt.integrityIssuesJson =
                Json::array({{{"path", "卡/片段一"}, {"reason", code}, {"message", diagnostic}}}).dump();
            // A warning's own message is what the system answered for that file.
            receipt.warningGroups = std::vector<ReportWarningGroup>{
                {code, {{"卡/片段二", code, "failed to write /media/u/RAID/卡/片段二: 唯讀"}}, 1}};
            const HistoryReceiptContent content = historyReceiptContent(receipt, {});
            for (const QString& issue : content.issues)
                expectInWords(issue, "receipt issue", "卡/片段一");
            for (const HistoryReceiptWarningGroup& group : content.warnings) {
                expectInWords(group.header, "receipt warning title");
                for (const QString& line : group.details)
                    expectInWords(line, "receipt warning detail", "卡/片段二");
            }
        }
    }
}

}  // namespace
}  // namespace quivane::app
