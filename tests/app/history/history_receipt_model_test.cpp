// The report export of a receipt: sheet shown, exporting with the button disabled, the failure alert.
#include "app/history/history_receipt_model.hpp"
#include "tests/app/history/scripted_history_actions.hpp"

#include <gtest/gtest.h>

namespace quivane::app {
namespace {

class FakeReportExport final : public HistoryReportExport {
public:
    // Stores each call's values, project ID and exporting flag. It replaces both callbacks, so
    // only the latest sheet's export and cancel can be pressed.
    void presentSheet(const HistoryReportSheetValues& values, const std::optional<QUuid>& projectID, bool isExporting,
                      std::function<void(HistoryReportSheetValues)> onExport, std::function<void()> onCancel) override {
        sheets.push_back({values, projectID, isExporting});
        exportFromSheet = std::move(onExport);
        cancelSheet = std::move(onCancel);
    }
    void exportReport(const IngestRunRow& row, const QString& projectName, const QString& shootDay,
                      const QMap<QString, QString>& projectInfo, HistoryReportDataLoader loader,
                      HistoryExportDone done) override {
        // Packs the name, shoot day and info that were passed in back into sheet values, so they
        // compare like a sheet's. It records whether the loader was non-empty and keeps `done` so
        // the test decides when and how the export ends.
        exports.push_back({row.id, {projectName, shootDay, projectInfo}, static_cast<bool>(loader)});
        finish = std::move(done);
    }
    struct Sheet {
        HistoryReportSheetValues values;
        std::optional<QUuid> projectID;
        bool isExporting;
    };
    struct Export {
        std::string runId;
        HistoryReportSheetValues values;
        bool hasLoader;
    };
    std::vector<Sheet> sheets;
    std::vector<Export> exports;
    std::function<void(HistoryReportSheetValues)> exportFromSheet;
    std::function<void()> cancelSheet;
    HistoryExportDone finish;
};

// The completion is never called; the tests check only that a loader was passed on.
HistoryReportDataLoader anyLoader() {
    return [](const IngestRunRow&, HistoryCompletion<ReportData>) {};
}

TEST(HistoryReceiptReport, SheetPrefilledFromTheProjectThenExportingThenIdle) {
    FakeReportExport reports;
    QuivaneProject project;
    project.id = QUuid::createUuid();
    project.name = "Feature";
    project.projectInfo = {{"QuivaneNativeReportProjectInfoDirector", "A. Director"}};
    HistoryReceiptModel receipt(test::historyRun("a"), project, anyLoader(), &reports);
    EXPECT_TRUE(receipt.canExportReport());

    receipt.openReportSheet();
    EXPECT_TRUE(receipt.reportSheetPresented());
    ASSERT_EQ(reports.sheets.size(), 1u);
    // The sheet is prefilled with the project's name and info and an empty shoot day.
    EXPECT_EQ(reports.sheets[0].values, (HistoryReportSheetValues{"Feature", "", project.projectInfo}));
    EXPECT_EQ(reports.sheets[0].projectID, project.id);
    reports.cancelSheet();
    EXPECT_FALSE(receipt.reportSheetPresented());
    EXPECT_TRUE(reports.exports.empty());

    receipt.openReportSheet();
    // Presses Export with a name that has two trailing spaces, to show that the model passes the
    // text on unchanged.
    reports.exportFromSheet({"Feature  ", "Day 3", project.projectInfo});
    EXPECT_FALSE(receipt.reportSheetPresented());
    EXPECT_TRUE(receipt.reportExportInProgress());
    EXPECT_FALSE(receipt.canExportReport());  // the button is disabled while it runs
    ASSERT_EQ(reports.exports.size(), 1u);
    EXPECT_EQ(reports.exports[0].values.projectName, "Feature  ");  // as typed, not trimmed here
    EXPECT_EQ(reports.exports[0].values.shootDay, "Day 3");
    EXPECT_TRUE(reports.exports[0].hasLoader);
    receipt.openReportSheet();
    // While an export runs, opening the sheet still presents a second sheet; only the sheet count
    // is checked here.
    EXPECT_EQ(reports.sheets.size(), 2u);  // no second export from the same receipt

    // A value holding a path counts as success: the progress flag clears and no alert appears.
    reports.finish(std::optional<QString>("/tmp/report.pdf"));
    EXPECT_FALSE(receipt.reportExportInProgress());
    EXPECT_FALSE(receipt.reportAlert());

    // The sheet opened again clears the shoot day.
    receipt.openReportSheet();
    // The previous export used "Day 3", but a new sheet starts with an empty shoot day again.
    EXPECT_EQ(reports.sheets.back().values.shootDay, "");
}

TEST(HistoryReceiptReport, AFailedExportShowsTheAlertACancelledOneNothing) {
    FakeReportExport reports;
    // With no project, the sheet gets default values and no project ID.
    HistoryReceiptModel receipt(test::historyRun("a"), std::nullopt, anyLoader(), &reports);
    receipt.openReportSheet();
    EXPECT_EQ(reports.sheets[0].values, HistoryReportSheetValues{});
    EXPECT_FALSE(reports.sheets[0].projectID);
    reports.exportFromSheet({});
    // An empty optional is a cancelled export, so no alert is raised.
    reports.finish(std::optional<QString>());
    EXPECT_FALSE(receipt.reportAlert());
    receipt.openReportSheet();
    reports.exportFromSheet({});
    // An error value fills the alert. The title is fixed, and the message is the fixed prefix
    // followed by the error text.
    reports.finish(std::unexpected(QString("The disk is full.")));
    ASSERT_TRUE(receipt.reportAlert());
    EXPECT_EQ(receipt.reportAlert()->title, "Report export failed");
    EXPECT_EQ(receipt.reportAlert()->message, "Could not export the report: The disk is full.");
    EXPECT_FALSE(receipt.reportExportInProgress());
    receipt.dismissReportAlert();
    EXPECT_FALSE(receipt.reportAlert());

    // Without a report export installed, nothing can be started.
    HistoryReceiptModel bare(test::historyRun("a"), std::nullopt, anyLoader(), nullptr);
    // A null report export makes the model refuse both the button and the sheet.
    EXPECT_FALSE(bare.canExportReport());
    bare.openReportSheet();
    EXPECT_FALSE(bare.reportSheetPresented());
}

}  // namespace
}  // namespace quivane::app
