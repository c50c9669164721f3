// The data export over the real bridge: a folder of JPEGs copied to a temporary destination, then exported as CSV
// and as JSON through the history actions the history panel is given.
#include <filesystem>
#include <gtest/gtest.h>

#include "app/settings/application_bridge.hpp"
#include "app/history/history_actions.hpp"
#include "app/history/history_data_export.hpp"
#include "app/history/history_service.hpp"
#include "tests/app/support/await_result.hpp"
#include "tests/app/support/folder_ingest.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/app/support/fake_file_reveal.hpp"
#include "tests/app/support/fake_save_chooser.hpp"
#include "tests/app/support/jpeg_image.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <QStringList>

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

// Runs a real ingest of three JPEGs from a temporary source into a temporary destination. It then
// reads the history rows back through makeHistoryActions and exports that run with
// HistoryDataExport. A fake save chooser supplies each chosen path, and a fake reveal records what
// was shown. The CSV is checked field by field, and the JSON is decoded and compared with the
// report loaded again through the same actions.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

class DataExportEndToEnd : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-export-e2e"};
    // Members are built in declaration order, so temp exists before XDG_DATA_HOME points into it.
    // The run history then starts empty for each test.
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    fs::path volumes = temp / "volumes";
    fs::path source = temp / "shoot" / "A001";
    fs::path destination = temp / "backup" / "Shoot";
    fs::path exports = temp / "exports";
    std::unique_ptr<RealBridgeModel> real;

    void SetUp() override {
        for (int i = 1; i <= 3; ++i) {
            // Three JPEGs of different content, IMG_0001.JPG to IMG_0003.JPG, all under DCIM.
            quivane::test::write_file(source / "DCIM" / ("IMG_000" + std::to_string(i) + ".JPG"),
                                      app::test::jpegBytes(60 * i));
        }
        fs::create_directories(volumes);
        fs::create_directories(destination);
        fs::create_directories(exports);
        real = std::make_unique<RealBridgeModel>(volumes);
        // Ingesting needs a bootstrapped bridge, so the test stops here if bootstrapping failed.
        ASSERT_TRUE(bootstrapped(real->model));
    }

    // Returns the new run's id; an empty string means the ingest failed.
    std::string ingest() { return ingestFolder(real->defaults, {"a", "Cam A", "A001", source, destination}); }
};

TEST_F(DataExportEndToEnd, BothFormatsOfARealRun) {
    const std::string runId = ingest();
    ASSERT_FALSE(runId.empty());
    HistoryService history(applicationBridgeFactory(real->defaults));
    // nullptr is passed where the other end-to-end test passes its project selection model.
    const HistoryActions actions = makeHistoryActions(history, nullptr);
    auto rows = await<std::vector<IngestRunRow>>(
        [&](auto done) { actions.loadRows(HistoryRowsRequest::list, HistoryScope::allDestinations, done); });
    ASSERT_TRUE(rows) << rows.error().description();
    ASSERT_EQ(rows->size(), 1u);
    const IngestRunRow row = rows->at(0);
    ASSERT_EQ(row.id, runId);

    app::test::FakeSaveChooser chooser;
    app::test::FakeFileReveal reveal;
    HistoryDataExport exporter(chooser, reveal, QStringLiteral("1.0.0"));
    // Primes the chooser with the path, starts the export and waits up to ten seconds, since the
    // report loads through the bridge.
    const auto exportAs = [&](HistoryDataExportFormat format, const fs::path& path) {
        chooser.choose(q(path));
        std::optional<HistoryExportOutcome> result;
        exporter.exportData(row, format, actions.loadReportData,
                            [&](HistoryExportOutcome r) { result = std::move(r); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        // The outcome holds an error, or else an optional path that is empty on cancel. So this
        // checks completion, no error and no cancel, in that order.
        ASSERT_TRUE(result && *result && **result) << (result && !*result ? result->error().toStdString() : "");
        EXPECT_EQ(***result, q(path));
    };

    exportAs(HistoryDataExportFormat::csv, exports / "run.csv");
    // Only the camera and card labels are checked. The date that follows depends on the run's
    // start time and the local zone.
    EXPECT_TRUE(chooser.asked.last().proposedName.startsWith("Quivane_Cam A_A001_"))
        << chooser.asked.last().proposedName.toStdString();
    const QStringList lines = QString::fromStdString(quivane::test::read_file(exports / "run.csv")).split('\n');
    // Splitting on '\n' after the final line feed leaves an empty last piece, giving five pieces
    // for three files.
    ASSERT_EQ(lines.size(), 5) << "a header, three files and the empty rest after the final line feed";
    EXPECT_EQ(lines[0], "relPath,size,xxh64,state,destinations,camModel,camSerial,runId,runDate,camName,cardName");
    QStringList paths;
    for (int i = 1; i <= 3; ++i) {
        // Plain splitting on ',' works only because none of these paths needs quoting.
        const QStringList fields = lines[i].split(',');
        ASSERT_EQ(fields.size(), 11) << lines[i].toStdString();
        paths.append(fields[0]);
        EXPECT_EQ(fields[3], "verified") << lines[i].toStdString();
        EXPECT_EQ(fields[7], QString::fromStdString(runId));
        EXPECT_EQ(fields[9], "Cam A");
        EXPECT_EQ(fields[10], "A001");
    }
    // Sorted first, because the test does not assume the order in which the export lists files.
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG", "DCIM/IMG_0003.JPG"}));
    EXPECT_EQ(lines[4], "");

    exportAs(HistoryDataExportFormat::json, exports / "run.json");
    const Json document = parseJsonDocument(quivane::test::read_file(exports / "run.json"));
    EXPECT_EQ(document.at("quivaneExport").at("app"), "Quivane 1.0.0");
    EXPECT_EQ(document.at("quivaneExport").at("formatVersion"), 1);
    auto loaded = await<ReportData>([&](auto done) { actions.loadReportData(row, done); });
    ASSERT_TRUE(loaded) << loaded.error().description();
    // The "report" member must decode to the same ReportData that a fresh load gives.
    EXPECT_EQ(ReportData::fromJson(document.at("report")), *loaded);

    // One reveal per successful export, in the order the exports ran.
    EXPECT_EQ(reveal.revealed, (QStringList{q(exports / "run.csv"), q(exports / "run.json")}));
}

}  // namespace
}  // namespace quivane::app::testing
