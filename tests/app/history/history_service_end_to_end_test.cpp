// The history service over the real bridge, following a card session model as the application ties them: a card of
// a few JPEGs under a temporary volumes folder is copied to a destination elsewhere, then the history finds, shows,
// reads and clears that run however the destination is written, and after the destination's drive went away; and a
// past run's destination is verified again as a row of the card window.
#include <QSemaphore>
#include <QThreadPool>
#include <filesystem>
#include <memory>
#include <optional>
#include <gtest/gtest.h>

#include "app/settings/application_bridge.hpp"
#include "app/history/history_service.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/projects/project_store.hpp"
#include "app/shell/card_window_history.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/await_result.hpp"
#include "tests/app/support/folder_ingest.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/app/support/jpeg_image.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

using quivane::app::test::jpegBytes;

class HistoryServiceEndToEnd : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-history-e2e"};
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    fs::path volumes = temp / "volumes";
    fs::path card = volumes / "CARD";
    fs::path master = temp / "elsewhere" / "Shoot";
    app::test::FakeDefaultsStore defaults{
        {{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}}};
    app::test::FakeUnmountWatcher unmounts;
    ProjectStore projects{QString::fromStdString((temp / "support").string())};
    QuivaneProject feature;
    std::unique_ptr<ProjectSelectionModel> selection;
    std::unique_ptr<CardSessionModel> model;
    HistoryService history{applicationBridgeFactory(defaults)};

    void SetUp() override {
        for (int i = 1; i <= 3; ++i) {
            quivane::test::write_file(card / "DCIM" / "100CAM" / ("IMG_000" + std::to_string(i) + ".JPG"),
                                      jpegBytes(60 * i));
        }
        fs::create_directories(master);
        feature.id = QUuid::createUuid();
        feature.name = "Feature";
        projects.setProjects({feature});
        selection = std::make_unique<ProjectSelectionModel>(projects, projects.projects(), defaults);
        CardSessionServices services;
        services.projectSelection = selection.get();
        services.bridgeFactory = applicationBridgeFactory(defaults);
        services.defaults = &defaults;
        services.unmountWatcher = &unmounts;
        model = std::make_unique<CardSessionModel>(std::move(services));
        followCardWindow(history, *model);
        ASSERT_TRUE(bootstrapped(*model));
        ASSERT_EQ(model->bridgeMessage(), std::nullopt);
    }

    std::string ingest() { return ingestFolder(defaults, {"a", "Cam A", "A001", card, master}); }

    // The project the engine files a run at `root` under, as the history asks it.
    std::optional<std::string> projectOf(const fs::path& root) {
        auto client = applicationBridgeFactory(defaults)();
        EXPECT_TRUE(client) << client.error().description();
        if (!client) return std::nullopt;
        auto ids = HistoryService::projectIDsOf(**client, {root.string()});
        EXPECT_TRUE(ids && ids->size() == 1u) << root;
        if (!ids || ids->size() != 1u) return std::nullopt;
        return ids->front();
    }

    // The current-destination list with the card row's destination written as `root`.
    BridgeResult<std::vector<IngestRunRow>> listFor(const fs::path& root) {
        EXPECT_EQ(model->rows().size(), 1u);
        if (model->rows().empty()) return std::unexpected(BridgeClientError::invalidPayload("no card row"));
        model->updateRow(model->rows()[0].id, [&](CardRow& row) { row.destinationRoot = root.string(); });
        EXPECT_EQ(history.currentDestinationRoots(), std::vector<std::string>{root.string()});
        return await<std::vector<IngestRunRow>>(
            [&](auto done) { history.listHistoryRows(HistoryScope::currentDestination, done); });
    }
};

TEST_F(HistoryServiceEndToEnd, TheEnginesProjectIdIsFoundHoweverTheDestinationIsWritten) {
    // Before any run, with no catalog yet, the history is empty rather than an error.
    auto empty = await<std::vector<IngestRunRow>>(
        [&](auto done) { history.listHistoryRows(HistoryScope::allDestinations, done); });
    ASSERT_TRUE(empty) << empty.error().description();
    EXPECT_TRUE(empty->empty());

    const std::string runId = ingest();
    ASSERT_FALSE(runId.empty());
    fs::create_directory_symlink(temp / "elsewhere", temp / "link");

    std::string projectId;
    for (const fs::path& root : {master, fs::path(master.string() + "/"), temp / "link" / "Shoot"}) {
        auto rows = listFor(root);
        ASSERT_TRUE(rows) << root << ": " << rows.error().description();
        ASSERT_EQ(rows->size(), 1u) << root;
        EXPECT_EQ(rows->at(0).id, runId);
        ASSERT_TRUE(rows->at(0).projectId.has_value());
        projectId = *rows->at(0).projectId;
        EXPECT_EQ(projectOf(root), projectId) << root;
    }

    // The receipt names the destination; the report data decodes, without the engine's bytes.
    const IngestRunRow row = listFor(master)->at(0);
    auto receipt = await<RunReceipt>([&](auto done) { history.runReceipt(row, done); });
    ASSERT_TRUE(receipt) << receipt.error().description();
    ASSERT_EQ(receipt->destinations.size(), 1u);
    EXPECT_EQ(receipt->destinations[0].rootPath, master.string());
    EXPECT_EQ(receipt->destinations[0].verified, 3);
    auto report = await<ReportData>([&](auto done) { history.reportData(row, done); });
    ASSERT_TRUE(report) << report.error().description();
    EXPECT_EQ(report->run.id, runId);
    EXPECT_EQ(report->files.size(), 3u);
    EXPECT_EQ(report->originalPayload, std::nullopt);

    // The drive goes away: the destination no longer exists, and its runs are still listed.
    fs::rename(temp / "elsewhere", temp / "moved");
    EXPECT_EQ(projectOf(master), projectId);
    auto away = listFor(master);
    ASSERT_TRUE(away) << away.error().description();
    ASSERT_EQ(away->size(), 1u);
    EXPECT_EQ(away->at(0).id, runId);

    // Clearing empties the list of the current destination.
    auto cleared = await<ClearIngestRunsResult>([&](auto done) { history.clearHistoryRows(done); });
    ASSERT_TRUE(cleared) << cleared.error().description();
    EXPECT_EQ(cleared->visibleRowsCleared, 1);
    auto after = listFor(master);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
}

// The window hands its long work (cards planned, drives listed, ejects, reports probed) to the global pool, which a
// few such calls can hold whole for a long while. The history's list and a receipt asked meanwhile still arrive.
TEST_F(HistoryServiceEndToEnd, AReceiptArrivesWhileLongWorkHoldsEveryThreadOfTheGlobalPool) {
    const std::string runId = ingest();
    ASSERT_FALSE(runId.empty());
    const IngestRunRow row = listFor(master)->at(0);

    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore holding;
    QSemaphore released;
    for (int i = 0; i < threads; ++i) {
        pool->start([&holding, &released] {
            holding.release();
            released.acquire();
        });
    }
    ASSERT_TRUE(holding.tryAcquire(threads, 30000)) << "the global pool's threads were not all taken";

    // The answers outlive this scope should they come only after the pool is let go.
    auto receipt = std::make_shared<std::optional<BridgeResult<RunReceipt>>>();
    auto rows = std::make_shared<std::optional<BridgeResult<std::vector<IngestRunRow>>>>();
    history.runReceiptWithWarnings(row, [receipt](BridgeResult<RunReceipt> answer) { *receipt = std::move(answer); });
    history.listHistoryRows(HistoryScope::allDestinations,
                            [rows](BridgeResult<std::vector<IngestRunRow>> answer) { *rows = std::move(answer); });
    const bool arrived = QTest::qWaitFor([&] { return receipt->has_value() && rows->has_value(); }, 30000);
    released.release(threads);
    pool->waitForDone();

    ASSERT_TRUE(arrived) << "the receipt " << (receipt->has_value() ? "arrived" : "did not arrive") << ", the list "
                         << (rows->has_value() ? "arrived" : "did not arrive");
    ASSERT_TRUE(**receipt) << (*receipt)->error().description();
    ASSERT_EQ((*receipt)->value().destinations.size(), 1u);
    EXPECT_EQ((*receipt)->value().destinations[0].verified, 3);
    ASSERT_TRUE(**rows) << (*rows)->error().description();
    ASSERT_EQ((*rows)->value().size(), 1u);
    EXPECT_EQ((*rows)->value()[0].id, runId);
}

// A drive with a file system UUID used at one mount folder, then mounted at another where no run has happened yet:
// the current destination there lists the drive's runs, under the project a Start there files its run under.
TEST_F(HistoryServiceEndToEnd, ADriveMountedAtAnotherFolderKeepsItsHistory) {
    quivane::test::LoopDrive drive(temp / "drive.img", temp / "mnt" / "DRIVE");
    if (!drive.mounted()) GTEST_SKIP() << "no loop drive here: " << drive.why();
    const fs::path first = temp / "mnt" / "DRIVE" / "Shoot";
    fs::create_directories(first);
    const std::string firstRun = ingestFolder(defaults, {"a", "Cam A", "A001", card, first});
    ASSERT_FALSE(firstRun.empty());

    ASSERT_TRUE(drive.remount_at(temp / "mnt" / "DRIVE1")) << drive.why();
    const fs::path moved = temp / "mnt" / "DRIVE1" / "Shoot";
    auto before = listFor(moved);
    ASSERT_TRUE(before) << before.error().description();
    ASSERT_EQ(before->size(), 1u);
    EXPECT_EQ(before->at(0).id, firstRun);
    const std::optional<std::string> projectId = before->at(0).projectId;
    ASSERT_TRUE(projectId.has_value());
    EXPECT_EQ(projectOf(moved), projectId);

    const fs::path second = volumes / "CARD2";
    quivane::test::write_file(second / "DCIM" / "100CAM" / "IMG_0100.JPG", jpegBytes(90));
    const std::string secondRun = ingestFolder(defaults, {"b", "Cam B", "B001", second, moved});
    ASSERT_FALSE(secondRun.empty());
    auto after = listFor(moved);
    ASSERT_TRUE(after) << after.error().description();
    ASSERT_EQ(after->size(), 2u);
    for (const IngestRunRow& row : *after)
        EXPECT_EQ(row.projectId, projectId) << row.id;
}

TEST_F(HistoryServiceEndToEnd, VerifyingAPastRunsDestinationAgain) {
    const std::string runId = ingest();
    ASSERT_FALSE(runId.empty());
    auto rows = listFor(master);
    ASSERT_TRUE(rows && rows->size() == 1u);
    const IngestRunRow run = rows->at(0);
    auto receipt = await<RunReceipt>([&](auto done) { history.runReceipt(run, done); });
    ASSERT_TRUE(receipt && receipt->destinations.size() == 1u);
    const RunReceiptDestination destination = receipt->destinations[0];

    // Verifies again and waits for the verification row to end; returns that row.
    const auto verify = [&]() -> CardRow {
        history.verifyHistoryRun(run, destination);
        const std::string rowId = model->rows().back().id;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const std::optional<CardRow> row = model->row(rowId);
                return row && (row->state == CardRowState::done || row->state == CardRowState::warning) &&
                       !model->startingRowIds().contains(rowId);
            },
            20000));
        return *model->row(rowId);
    };

    // A project selected when the verification starts gets its run.
    ASSERT_TRUE(selection->selectProject(feature.id));
    const auto savedRunIds = [&] {
        ProjectStore reread(projects.applicationSupportDirectory());
        const QList<QuivaneProject> saved = reread.load();
        return saved.size() == 1 ? saved[0].runIds : QStringList{"<missing>"};
    };

    // A verification that ran to its end counts in the history.
    const std::int64_t sequence = model->historyRefreshSequence();
    const CardRow clean = verify();
    EXPECT_EQ(model->historyRefreshSequence(), sequence + 1);
    EXPECT_EQ(clean.state, CardRowState::done);
    EXPECT_EQ(clean.issueSummary, "verified 3 · failed 0");
    EXPECT_EQ(model->footerStatus(), "Verification complete");
    const QStringList recorded = savedRunIds();
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_NE(recorded[0], QString::fromStdString(runId)) << "the verification's own run, not the ingest's";
    EXPECT_EQ(selection->projects().at(0).runIds, recorded);

    // One byte of one copy flipped.
    fs::path copy;
    for (const auto& entry : fs::recursive_directory_iterator(master)) {
        if (entry.path().extension() == ".JPG") copy = entry.path();
    }
    ASSERT_FALSE(copy.empty());
    std::string bytes = quivane::test::read_file(copy);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    quivane::test::write_file(copy, bytes);
    const CardRow damaged = verify();
    EXPECT_EQ(damaged.state, CardRowState::warning);
    EXPECT_EQ(damaged.filesFailed, 1);
    EXPECT_EQ(model->historyRefreshSequence(), sequence + 2);
    EXPECT_EQ(damaged.issueSummary, "verified 2 · failed 1");
    EXPECT_EQ(model->footerStatus(), "Verification needs attention");

    // The drive went away.
    fs::rename(temp / "elsewhere", temp / "moved");
    const CardRow away = verify();
    EXPECT_EQ(away.state, CardRowState::warning);
    EXPECT_EQ(away.issueSummary, "Destination not found — reconnect the drive and try again");
    EXPECT_NE(away.issueSummaryHelp.value_or("").find("destination root not found"), std::string::npos);
}

}  // namespace
}  // namespace quivane::app::testing
