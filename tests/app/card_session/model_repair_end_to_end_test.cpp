// A damaged copy repaired over the real bridge: a card offloaded, one of its copies found damaged by a verification,
// and the card put back. The returning card's run moves the damaged copy aside and copies the file again: the row
// says the card is safe to remove, with the repair as a note; the receipt counts each file of the card once and names
// the reason by its title in either language; the PDF report holds the file's state word whole.
#include <QDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/bridge_client/report_data.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/history/history_format.hpp"
#include "app/history/ui/history_receipt_view.hpp"
#include "app/reports/report_pdf_renderer.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/reports/pdf_readback.hpp"
#include "tests/app/support/bridge_runs.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

// Offloads the model's one card row to its destination and waits until the run is over.
void offload(RealBridgeModel& real) {
    CardSessionModel& model = real.model;
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_EQ(model.rows().size(), 1u);
    ASSERT_EQ(model.rows()[0].state, CardRowState::ready) << model.rows()[0].issueSummary.value_or("");
    model.startIngest(model.rows()[0].id, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
        << model.footerStatus().toStdString() << " " << model.rows()[0].issueSummary.value_or("");
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
}

TEST(ModelRepairEndToEnd, AReplacedDamagedCopyLeavesTheCardSafeToRemoveCountedOnceAndNamedByTitle) {
    quivane::test::TempDir temp("quivane-repair");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    constexpr int kCardFiles = 10;
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", kCardFiles, 300);
    const fs::path dest = temp / "dest";
    fs::create_directories(dest);

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    real.chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(model.rows()[0].id);
    ASSERT_NO_FATAL_FAILURE(offload(real));
    ASSERT_EQ(model.rows()[0].verifiedFiles, kCardFiles);

    // One copy damaged on the drive and proven so by a verification of the run.
    auto client = applicationBridgeFactory(real.defaults)();
    ASSERT_TRUE(client.has_value()) << client.error().description();
    BridgeOperations& bridge = **client;
    auto runs = bridge.listIngestRuns(std::nullopt);
    ASSERT_TRUE(runs && runs->size() == 1u);
    fs::path damaged;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
        if (entry.path().filename() == "IMG_0007.JPG") damaged = entry.path();
    }
    ASSERT_FALSE(damaged.empty());
    {
        std::fstream f(damaged, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(40);
        f.write("damage", 6);
    }
    auto verification = runVerification(bridge, "verify", runs->at(0).id, dest);
    ASSERT_TRUE(verification.has_value());
    ASSERT_EQ(verification->filesFailed, 1);

    // The card taken out and put back: its row plans it again, and its run copies the damaged file again.
    fs::rename(volumes / "CARD", temp / "CARD-away");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().empty() || !model.rows()[0].mountPath; }, 10000));
    fs::rename(temp / "CARD-away", volumes / "CARD");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.rows().size() == 1u && model.rows()[0].state == CardRowState::ready; }, 20000));
    ASSERT_NO_FATAL_FAILURE(offload(real));

    // The row: done and safe to remove, the repair a note beside it.
    const CardRow& row = model.rows()[0];
    EXPECT_EQ(row.state, CardRowState::done);
    EXPECT_EQ(centerTitle(row, Language::English), "Done");
    EXPECT_TRUE(centerDetail(row, row.destinationRoot, Language::English).startsWith("Safe to remove - "))
        << centerDetail(row, row.destinationRoot, Language::English).toStdString();
    EXPECT_EQ(centerNote(row), std::optional<QString>("1 damaged copy replaced"));
    EXPECT_EQ(row.issueTone, IssueTone::info);

    // The returning run's receipt: each file of the card counted once.
    runs = bridge.listIngestRuns(std::nullopt);
    ASSERT_TRUE(runs.has_value());
    const auto again = std::ranges::find_if(*runs, [](const IngestRunRow& r) {
        return r.kind != std::optional<std::string>("verify") && r.filesCopied == 1;
    });
    ASSERT_NE(again, runs->end());
    auto receipt = bridge.runReceipt(again->projectId.value_or(""), again->id, true);
    ASSERT_TRUE(receipt.has_value()) << receipt.error().description();
    EXPECT_EQ(historyReceiptRunningTotalText(*receipt, historyRunningTotal(*again, *runs)),
              QStringLiteral("1/1 · total %1/%1").arg(kCardFiles));

    // The reason by its title, in English and in Traditional Chinese.
    HistoryReceiptState state;
    state.kind = HistoryReceiptState::Kind::loaded;
    state.receipt = *receipt;
    const struct {
        Language language;
        QString title;
    } languages[] = {{Language::English, QStringLiteral("Copy missing or damaged — copied again")},
                     {Language::TraditionalChinese, QStringLiteral("拷貝遺失或損壞 — 已重新拷貝")}};
    for (const auto& l : languages) {
        app::test::InterfaceLanguageScope language(l.language);
        HistoryReceiptView view(*again, std::nullopt, {}, nullptr);
        view.resize(760, 400);
        view.setState(state, historyRunningTotal(*again, *runs));
        const QString shown = view.shownTexts().join(QStringLiteral(" | "));
        EXPECT_TRUE(shown.contains(
            localizedFormat("%1$@: %2$@", {QStringLiteral("DCIM/100TEST/IMG_0007.JPG"), l.title}, l.language)))
            << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("Dest Missing Recopied"))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("dest_missing_recopied"))) << shown.toStdString();
    }

    // The PDF report of the run: the file's state whole in its column, its reason by title under its row.
    auto report = reportDataForRun(bridge, again->id);
    ASSERT_TRUE(report.has_value()) << report.error().description();
    const quivane::test::WrittenPdf pdf = quivane::test::writePdf(
        temp / "again.pdf", [&](ReportPDFCanvas& canvas) { ReportPDFRenderer::drawFilesPages(*report, {}, canvas); });
    // The flagged row's path goes on below its mark ("DCIM/100TEST/", then "IMG_0007.JPG"); its state word stays
    // whole on the row's first line.
    const quivane::test::PdfWord* file = nullptr;
    for (const quivane::test::PdfWord& word : pdf.words) {
        if (file == nullptr && word.text.endsWith(QStringLiteral("G_0007.JPG"))) file = &word;
    }
    ASSERT_NE(file, nullptr) << pdf.text.toStdString();
    bool stateWhole = false;
    for (const quivane::test::PdfWord& word : pdf.words) {
        if (word.text == QStringLiteral("recopied") && word.yMin < file->yMin + 3 && file->yMin - word.yMin < 20) {
            stateWhole = true;
        }
        EXPECT_FALSE(word.text.startsWith(QStringLiteral("des")) && word.text.contains(QStringLiteral("...")))
            << word.text.toStdString();
    }
    EXPECT_TRUE(stateWhole) << pdf.text.toStdString();
    EXPECT_TRUE(QString(pdf.text).simplified().contains(QStringLiteral("Copy missing or damaged — copied again:")))
        << pdf.text.toStdString();
}

}  // namespace
}  // namespace quivane::app::testing
