// What a run that went wrong on a drive says, over the real bridge, on its row, in its receipt and in its reports, in
// English and in Traditional Chinese: a full backup drive named as the backup with the bytes it lacked, a backup a
// Quit ended half-way counted as "Backup incomplete · N of M", and a destination pulled mid-copy counted on its row as
// its receipt counts it. Drives are tmpfs mounts under a temporary folder where the test may mount (root); otherwise
// those tests are skipped.
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>

#include "app/base/display_format.hpp"
#include "app/bridge_client/report_data.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/history/history_receipt_content.hpp"
#include "app/history/run_display.hpp"
#include "app/history/ui/history_receipt_view.hpp"
#include "app/history/ui/history_row_view.hpp"
#include "app/reports/report_tables.hpp"
#include "app/shell/application_quit.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/fake_folder_chooser.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/app/support/rename_gate.hpp"
#include "tests/app/support/run_count_words.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;
using Mount = quivane::test::TestMount;

// A card, a destination folder and a backup drive mounted at `backup`, with the safety backup set up on it.
struct BackupScene {
    quivane::test::TempDir temp{"quivane-run-words"};
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    fs::path volumes = temp / "volumes";
    fs::path dest = temp / "dest";
    fs::path backup = temp / "backup";
    std::unique_ptr<Mount> drive;
    app::test::FakeDefaultsStore defaults{
        {{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}}};
    app::test::FakeFolderChooser chooser;
    std::unique_ptr<CardSessionModel> model;
    std::shared_ptr<BridgeOperations> bridge;  // the model's own client, once it opened it
    std::string rowId;

    explicit BackupScene(const char* backupSize) {
        fs::create_directories(dest);
        fs::create_directories(backup);
        drive = std::make_unique<Mount>(backup, backupSize);
        defaults.stored = {{QStringLiteral("QuivaneNativeMirrorEnabled"), true},
                           {QStringLiteral("QuivaneNativeMirrorRootPath"), QString::fromStdString(backup.string())},
                           {QStringLiteral("QuivaneNativeMirrorDisplayName"), QStringLiteral("SPARE")}};
    }

    // The model started over the real bridge and the card's row ready for the destination.
    ::testing::AssertionResult ready() {
        CardSessionServices services;
        services.bridgeFactory = [this, opened = realBridgeOfferingBackupDrive(defaults, backup)] {
            auto client = opened();
            if (client && !bridge) bridge = *client;
            return client;
        };
        services.defaults = &defaults;
        services.folderChooser = &chooser;
        model = std::make_unique<CardSessionModel>(std::move(services));
        if (!bootstrapped(*model)) return ::testing::AssertionFailure() << "the model did not start";
        if (model->rows().size() != 1) return ::testing::AssertionFailure() << model->rows().size() << " rows";
        rowId = model->rows()[0].id;
        chooser.choose(QString::fromStdString(dest.string()));
        model->chooseDestination(rowId);
        if (!QTest::qWaitFor([&] { return model->rows()[0].state == CardRowState::ready; }, 10000)) {
            return ::testing::AssertionFailure() << model->rows()[0].issueSummary.value_or("not ready");
        }
        return ::testing::AssertionSuccess();
    }

    const CardRow& row() const { return model->rows().at(0); }

    // The only run of the catalog, as a relaunched window reads it: its history row, its receipt with its warnings,
    // and its report data.
    struct Record {
        IngestRunRow run;
        RunReceipt receipt;
        ReportData report;
    };
    std::optional<Record> record() {
        auto bridge = applicationBridgeFactory(defaults)();
        if (!bridge) return std::nullopt;
        auto runs = (*bridge)->listIngestRuns(std::nullopt);
        if (!runs || runs->size() != 1) return std::nullopt;
        auto receipt = (*bridge)->runReceipt(runs->at(0).projectId.value_or(""), runs->at(0).id, true);
        auto report = reportDataForRun(**bridge, runs->at(0).id);
        if (!receipt || !report) return std::nullopt;
        return Record{runs->at(0), *receipt, *report};
    }
};

// The texts of a loaded receipt of `record` as the history panel shows it.
QStringList receiptTexts(const BackupScene::Record& record) {
    HistoryReceiptState loaded;
    loaded.kind = HistoryReceiptState::Kind::loaded;
    loaded.receipt = record.receipt;
    HistoryReceiptView view(record.run, std::nullopt, {}, nullptr);
    view.resize(980, 400);
    view.setState(loaded, {});
    return view.shownTexts();
}

// Words of the English interface, or of the engine's messages, that a Chinese receipt never shows; the names and
// paths of the run's drives are names, shown as they are.
void expectNoEnglish(const QStringList& texts, const RunReceipt& receipt) {
    static const QRegularExpression english(
        QStringLiteral("\\b(cancelled|session|user|Backup|backup|incomplete|Warnings|verified|short|copied|failed|"
                       "Destination|destination|needed|free|full|Tier|drive|error)\\b"));
    for (const QString& text : texts) {
        const bool name = std::ranges::any_of(receipt.destinations, [&](const RunReceiptDestination& d) {
            return text == QString::fromStdString(d.displayName) || text == QString::fromStdString(d.rootPath);
        });
        if (!name) {
            EXPECT_FALSE(english.match(text).hasMatch()) << text.toStdString();
        }
    }
}

// A backup drive of 1 MiB for a card of about 3 MB: the first copy the drive refuses ends the backup. The row names
// the backup drive and the bytes the rest needed and it had free, and so does the receipt, in both languages; the
// engine's sentence only behind them.
TEST(ModelRunWordsEndToEnd, AFullBackupDriveIsNamedWithTheBytesItNeededAndHadFree) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        SCOPED_TRACE(language == Language::English ? "English" : "Chinese");
        test::InterfaceLanguageScope scope(language);
        BackupScene scene("size=1m");
        if (!scene.drive->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << scene.drive->why();
        writeJpegs(scene.volumes / "CARD" / "DCIM" / "100TEST", 12, 40'000);
        ASSERT_TRUE(scene.ready());

        const std::int64_t before = scene.model->historyRefreshSequence();
        scene.model->startIngest(scene.rowId, false);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return scene.model->historyRefreshSequence() > before && safetyBackupFailed(scene.row()); }, 60000))
            << scene.row().issueSummary.value_or("") << " " << centerTitle(scene.row(), language).toStdString();
        const CardRow& row = scene.row();
        EXPECT_EQ(centerTitle(row, language), localizedText("Backup failed"));
        const QString detail = centerDetail(row, row.destinationRoot, language);
        const QRegularExpression sized(QRegularExpression::escape(localizedText("Backup drive full")) +
                                       QStringLiteral("(: |：).*\\d.*B.*\\d.*B"));
        EXPECT_TRUE(sized.match(detail).hasMatch()) << detail.toStdString();
        EXPECT_FALSE(detail.contains(QStringLiteral("warning"))) << detail.toStdString();
        // The tooltip behind it opens with the same words, the drive's role and its figures; the engine's sentence
        // comes after them.
        const QString tip = detailTooltip(row);
        EXPECT_TRUE(sized.match(tip.section(u'\n', 0, 0)).hasMatch()) << tip.toStdString();
        EXPECT_TRUE(tip.startsWith(QString::fromStdString(row.issueSummary.value_or("-")) + u'\n'))
            << tip.toStdString();

        const auto record = scene.record();
        ASSERT_TRUE(record);
        const QStringList texts = receiptTexts(*record);
        const QString joined = texts.join(QStringLiteral(" | "));
        EXPECT_TRUE(texts.contains(localizedFormat("%@ · %lld", {localizedText("Backup drive full"), qint64{1}})))
            << joined.toStdString();
        // The bytes the rest needed and the drive had free, as the warning's figures say them.
        const auto& groups = *record->receipt.warningGroups;
        const auto full = std::ranges::find(groups, std::string("dest_full"), &ReportWarningGroup::reason);
        ASSERT_NE(full, groups.end()) << joined.toStdString();
        const ReportWarningDetail& warning = full->details.front();
        ASSERT_TRUE(warning.neededBytes && warning.freeBytes) << warning.message;
        const QString figures = localizedFormat(
            "%1$@ needed, %2$@ free", {formatByteCount(*warning.neededBytes), formatByteCount(*warning.freeBytes)});
        EXPECT_TRUE(texts.contains(QStringLiteral("• ") + figures)) << joined.toStdString();
        EXPECT_TRUE(detail.contains(figures.section(u' ', 0, 1)) || language != Language::English)
            << detail.toStdString();
        EXPECT_FALSE(joined.contains(QString::fromStdString(warning.message))) << joined.toStdString();
        EXPECT_TRUE(texts.contains(localizedText("Backup"))) << joined.toStdString();
        if (language == Language::TraditionalChinese) expectNoEnglish(texts, record->receipt);
    }
}

// Quit while the safety backup is made (the card already said safe to remove): the run ends cancelled with part of
// the card on the backup. Reopened, its receipt and the project report say "Backup incomplete · N of M", the files
// the backup holds of those the run gave it, as the row did; the Chinese receipt holds no English.
TEST(ModelRunWordsEndToEnd, AQuitDuringTheBackupReadsBackupIncompleteInTheRowTheReceiptAndTheReport) {
    constexpr int kFiles = 40;
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        SCOPED_TRACE(language == Language::English ? "English" : "Chinese");
        test::InterfaceLanguageScope scope(language);
        BackupScene scene("size=64m");
        if (!scene.drive->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << scene.drive->why();
        writeJpegs(scene.volumes / "CARD" / "DCIM" / "100TEST", kFiles, 100);
        ASSERT_TRUE(scene.ready());

        std::atomic<bool> heldAtFourth{false};
        std::promise<void> quitAsked;
        std::string sessionId;  // set before quitAsked is
        int quits = 0;
        ApplicationQuit quit(*scene.model, [&] { ++quits; });
        {
            // The backup's fourth copy waits for its final name until the window was asked to quit, so that the
            // first three are on the backup drive when the quit's cancel reaches the run. The quit sends its cancel
            // at once, on a thread of its own: it is asked only once the backup is held here, not when the card is
            // said safe (the backup may not have placed a copy by then). The cancel is sent again from here so that
            // it is in place before the fourth copy is named.
            test::RenameGate gate(scene.backup, "IMG_0004.JPG", [&, asked = quitAsked.get_future().share()] {
                heldAtFourth = true;
                if (asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready && !sessionId.empty()) {
                    (void)scene.bridge->cancelSession(sessionId);
                }
            });
            scene.model->startIngest(scene.rowId, false);
            ASSERT_TRUE(QTest::qWaitFor([&] { return scene.row().state == CardRowState::done && heldAtFourth; }, 30000))
                << scene.row().issueSummary.value_or("")
                << (heldAtFourth ? "" : " (the backup never reached IMG_0004)");
            const std::vector<std::string> running = scene.model->runSessions().sessionIds();
            ASSERT_EQ(running.size(), 1u);
            quit.request();
            sessionId = running.front();
            quitAsked.set_value();
            ASSERT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, 30000));
        }
        // The row, until the window goes: the backup incomplete, with what it holds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return safetyBackupIncomplete(scene.row()); }, 10000))
            << centerDetail(scene.row(), scene.row().destinationRoot, language).toStdString();
        const auto record = scene.record();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->run.status, "cancelled");
        const RunReceiptDestination* held = nullptr;
        for (const RunReceiptDestination& destination : record->receipt.destinations) {
            if (destination.tier > 0) held = &destination;
        }
        ASSERT_NE(held, nullptr);
        ASSERT_GT(held->total, held->verified);
        ASSERT_GT(held->verified, 0);
        const QString incomplete =
            localizedFormat("Backup incomplete · %1$lld of %2$lld", {held->verified, held->total});

        EXPECT_TRUE(centerDetail(scene.row(), scene.row().destinationRoot, language).endsWith(incomplete))
            << centerDetail(scene.row(), scene.row().destinationRoot, language).toStdString();
        const QStringList texts = receiptTexts(*record);
        EXPECT_TRUE(texts.contains(incomplete)) << texts.join(" | ").toStdString();
        EXPECT_EQ(backupIncompleteText(record->receipt, language), incomplete);
        if (language == Language::TraditionalChinese) expectNoEnglish(texts, record->receipt);
        // The project report's line of the run, and the run report's status.
        EXPECT_EQ(ProjectReportRun::make(record->report, 0).statusText, incomplete);
        EXPECT_EQ(ReportPDFRenderer::runStatusText(record->report), incomplete);
    }
}

// A destination drive pulled while the card is copied to it: the run stops. The row counts what the run left as its
// receipt and history row do, in the same words: the drive's role, the failed file and those never attempted.
TEST(ModelRunWordsEndToEnd, ADestinationPulledMidCopyCountsOnItsRowAsItsReceiptCountsIt) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        SCOPED_TRACE(language == Language::English ? "English" : "Chinese");
        test::InterfaceLanguageScope scope(language);
        quivane::test::TempDir temp("quivane-destination-pulled");
        quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
        const fs::path volumes = temp / "volumes";
        constexpr int kFiles = 3000;
        writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", kFiles, 1);
        Mount drive(volumes / "DRIVE", "size=64m");
        if (!drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << drive.why();

        RealBridgeModel real(volumes);
        CardSessionModel& model = real.model;
        ASSERT_TRUE(bootstrapped(model));
        ASSERT_TRUE(awaitModelAtRest(*real.activity));
        const auto card =
            std::ranges::find_if(model.rows(), [](const CardRow& r) { return r.role == RowRole::sourceCard; });
        ASSERT_NE(card, model.rows().end());
        const std::string rowId = card->id;
        real.chooser.choose(QString::fromStdString((volumes / "DRIVE" / "Shoot").string()));
        model.chooseDestination(rowId);
        ASSERT_TRUE(awaitModelAtRest(*real.activity));
        ASSERT_EQ(model.row(rowId)->state, CardRowState::ready) << model.row(rowId)->issueSummary.value_or("");

        model.startIngest(rowId, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.row(rowId)->progress.filesDone > 10; }, 30000));
        ASSERT_TRUE(drive.unmount());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return model.footerStatus() == localizedText("Ingest needs attention"); }, 60000))
            << model.footerStatus().toStdString();
        ASSERT_TRUE(awaitModelAtRest(*real.activity));

        auto bridge = applicationBridgeFactory(real.defaults)();
        ASSERT_TRUE(bridge);
        auto runs = (*bridge)->listIngestRuns(std::nullopt);
        ASSERT_TRUE(runs && runs->size() == 1u);
        auto receipt = (*bridge)->runReceipt(runs->at(0).projectId.value_or(""), runs->at(0).id, true);
        ASSERT_TRUE(receipt) << receipt.error().description();
        const RunFileCounts counts = RunFileCounts::of(*receipt);
        ASSERT_GT(counts.withoutCopy(), 0);
        const QString left = runShortfallText(counts);

        const CardRow row = *model.row(rowId);
        EXPECT_EQ(row.state, CardRowState::warning);
        const QString detail = centerDetail(row, row.destinationRoot, language);
        EXPECT_TRUE(detail.endsWith(left)) << detail.toStdString() << " / " << left.toStdString();
        HistoryRowView historyRow;
        historyRow.setRun(runs->at(0), false, false, false, std::nullopt);
        ASSERT_TRUE(historyRow.failureText());
        EXPECT_EQ(detail, *historyRow.failureText());
        BackupScene::Record record{runs->at(0), *receipt, {}};
        const QStringList texts = receiptTexts(record);
        EXPECT_TRUE(texts.contains(detail)) << texts.join(" | ").toStdString();
        QStringList said = texts;
        said << detail << historyCounts(runs->at(0));
        test::expectCountsAsRecorded(said, counts);
    }
}

}  // namespace
}  // namespace quivane::app::testing
