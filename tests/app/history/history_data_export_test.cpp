// The data export flow with its services replaced: loader, save chooser, writer and file reveal.
#include "app/history/history_data_export.hpp"
#include "app/platform/atomic_file.hpp"
#include "tests/app/support/fake_file_reveal.hpp"
#include "tests/app/support/fake_save_chooser.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;
using quivane::test::read_file;
using quivane::test::write_file;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

IngestRunRow runRow() {
    IngestRunRow row;
    row.id = "run-9";
    row.camId = "cam-id";
    row.camName = "A Cam";
    row.cardId = "card-id";
    row.cardSubfolder = "Card 3";
    row.status = "completed";
    return row;
}

ReportData report() {
    ReportData r;
    r.run.id = "run-9";
    r.run.startedAt = 1781911800;  // 2026-06-19 23:30:00 UTC
    r.run.status = "completed";
    ReportFile f;
    f.relPath = "DCIM/A001.MOV";
    f.size = 42;
    f.xxh64 = "00000000000000ab";
    ReportFileDestination d;
    d.rootPath = "/media/B";
    d.status = "verified";
    d.xxh64 = "00000000000000AB";
    f.destinations = {d};
    r.files = {f};
    return r;
}

const QTimeZone kPlusTwo(7200);
const QDateTime kNow(QDate(2026, 6, 20), QTime(8, 15, 30, 123), QTimeZone::utc());

class DataExportFlow : public ::testing::Test {
protected:
    quivane::test::TempDir dir{"quivane-data-export"};
    test::FakeSaveChooser chooser;
    test::FakeFileReveal reveal;
    std::optional<BridgeResult<ReportData>> loaded = report();
    std::vector<IngestRunRow> loadedRows;
    HistoryDataExport::WriteFile write;  // the real atomic writer unless a test sets one

    HistoryReportDataLoader loader() {
        return [this](const IngestRunRow& row, HistoryCompletion<ReportData> done) {
            loadedRows.push_back(row);
            if (loaded) done(*loaded);
        };
    }

    // Runs one export to its end and returns what it completed with (nullopt when it did not complete).
    std::optional<HistoryExportOutcome> run(HistoryDataExportFormat format) {
        HistoryDataExport exporter(chooser, reveal, QStringLiteral("2.5.0"), write);
        exporter.setTimeZone([] { return kPlusTwo; });
        exporter.setClock([] { return kNow; });
        std::optional<HistoryExportOutcome> result;
        exporter.exportData(runRow(), format, loader(), [&](HistoryExportOutcome r) { result = std::move(r); });
        return result;
    }
};

TEST_F(DataExportFlow, ALoaderFailureEndsTheExportBeforeAnyDialog) {
    loaded = std::unexpected(BridgeClientError::bridgeFailure("catalog", "no such run"));
    const auto result = run(HistoryDataExportFormat::csv);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "catalog: no such run");
    EXPECT_TRUE(chooser.asked.isEmpty());
    EXPECT_TRUE(reveal.revealed.isEmpty());
    EXPECT_EQ(loadedRows.size(), 1u);
}

TEST_F(DataExportFlow, ACancelWritesRevealsAndReportsNothing) {
    chooser.cancel();
    const auto result = run(HistoryDataExportFormat::json);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result);
    EXPECT_EQ(**result, std::nullopt);
    ASSERT_EQ(chooser.asked.size(), 1);
    const platform::SaveChoice& asked = chooser.asked.first();
    EXPECT_EQ(asked.title, "Export Quivane Data");
    EXPECT_EQ(asked.message, "Choose where to save the exported data.");
    EXPECT_EQ(asked.fileNameLabel, "File name:");
    EXPECT_EQ(asked.buttonText, "Export");
    EXPECT_EQ(asked.proposedName, "Quivane_A Cam_Card 3_2026-06-20.json");
    EXPECT_EQ(asked.suffix, "json");
    EXPECT_TRUE(asked.canCreateFolders);
    EXPECT_TRUE(reveal.revealed.isEmpty());
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(DataExportFlow, AFailedWriteRevealsNothingAndLeavesTheOldFileAndNoTemporaryFile) {
    // A folder at the chosen name.
    write_file(dir / "taken.csv" / "inside", "x");
    chooser.choose(q(dir / "taken.csv"));
    auto result = run(HistoryDataExportFormat::csv);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_TRUE(result->error().contains("taken.csv")) << result->error().toStdString();
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken.csv"});
    EXPECT_EQ(read_file(dir / "taken.csv" / "inside"), "x");

    // The chosen folder removed while the dialog was open.
    fs::create_directories(dir / "Exports");
    chooser.whileOpen = [&] { fs::remove_all(dir / "Exports"); };
    chooser.choose(q(dir / "Exports" / "run.csv"));
    result = run(HistoryDataExportFormat::csv);
    chooser.whileOpen = nullptr;
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_FALSE(fs::exists(dir / "Exports"));

    // The writing itself fails over an existing file.
    write_file(dir / "old.json", "old content");
    write = [](const QString& path, const QByteArray& bytes) -> std::expected<void, QString> {
        platform::AtomicWriteOptions options;
        options.writeData = [](const QByteArray&, int) {
            return std::expected<void, platform::AtomicWriteError>(std::unexpect,
                                                                   platform::AtomicWriteError{"No space left", 28});
        };
        auto written = platform::writeFileAtomically(path, bytes, options);
        if (!written) return std::unexpected(written.error().description);
        return {};
    };
    chooser.choose(q(dir / "old.json"));
    result = run(HistoryDataExportFormat::json);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "No space left");
    EXPECT_EQ(read_file(dir / "old.json"), "old content");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"old.json", "taken.csv"}));
    EXPECT_TRUE(reveal.revealed.isEmpty());
}

TEST_F(DataExportFlow, ASuccessWritesTheBuildersBytesOverAnOldFileAndRevealsIt) {
    write_file(dir / "run.csv", "an older export that is longer than the new one, many times over\n");
    chooser.choose(q(dir / "run.csv"));
    auto result = run(HistoryDataExportFormat::csv);
    ASSERT_TRUE(result && *result && **result);
    EXPECT_EQ(***result, q(dir / "run.csv"));
    EXPECT_EQ(read_file(dir / "run.csv"), history_export::csv(report(), runRow(), kPlusTwo));
    EXPECT_EQ(chooser.asked.last().proposedName, "Quivane_A Cam_Card 3_2026-06-20.csv");
    EXPECT_EQ(chooser.asked.last().suffix, "csv");

    chooser.choose(q(dir / "run.json"));
    result = run(HistoryDataExportFormat::json);
    ASSERT_TRUE(result && *result && **result);
    EXPECT_EQ(read_file(dir / "run.json"), history_export::json(report(), kNow, "2.5.0")->toStdString());
    EXPECT_NE(read_file(dir / "run.json").find(R"("app": "Quivane 2.5.0")"), std::string::npos);

    EXPECT_EQ(reveal.revealed, (QStringList{q(dir / "run.csv"), q(dir / "run.json")}));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"run.csv", "run.json"}));
}

TEST_F(DataExportFlow, AnInvalidReportWritesNothing) {
    ReportData bad = report();
    bad.originalPayload = "[]";
    loaded = bad;
    chooser.choose(q(dir / "run.json"));
    const auto result = run(HistoryDataExportFormat::json);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), "Report data was not a JSON object.");
    EXPECT_TRUE(entries(dir.path()).empty());
    EXPECT_TRUE(reveal.revealed.isEmpty());
}

TEST_F(DataExportFlow, AnExporterGoneWhileLoadingDoesNothingMore) {
    HistoryCompletion<ReportData> pending;
    auto gone = std::make_unique<HistoryDataExport>(chooser, reveal, "1");
    bool completed = false;
    gone->exportData(
        runRow(), HistoryDataExportFormat::csv,
        [&](const IngestRunRow&, HistoryCompletion<ReportData> done) { pending = std::move(done); },
        [&](HistoryExportOutcome) { completed = true; });
    gone.reset();
    pending(report());
    EXPECT_FALSE(completed);
    EXPECT_TRUE(chooser.asked.isEmpty());
}

}  // namespace
}  // namespace quivane::app
