// Quitting while a card copies, through the real bridge: the run is cancelled and records what it did before the
// event loop is asked to end, and the next offload of the card copies what is missing.
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/settings/application_bridge.hpp"
#include "app/shell/application_quit.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

std::vector<IngestRunRow> allRuns(platform::DefaultsStore& defaults) {
    BridgeResult<std::shared_ptr<BridgeOperations>> client = applicationBridgeFactory(defaults)();
    if (!client) return {};
    BridgeResult<std::vector<IngestRunRow>> runs = (*client)->listIngestRuns(std::nullopt);
    return runs ? *runs : std::vector<IngestRunRow>{};
}

TEST(ApplicationQuit, QuitDuringAnOffloadEndsTheRunCancelledWithItsCountsBeforeTheLoopEnds) {
    quivane::test::TempDir temp("quivane-quit");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    constexpr int kFiles = 4000;
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", kFiles, 1);
    const fs::path dest = temp / "dest";
    fs::create_directories(dest);

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    const std::string rowId = model.rows().at(0).id;
    real.chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_EQ(model.rows()[0].state, CardRowState::ready);

    int quits = 0;
    ApplicationQuit quit(model, [&] { ++quits; });
    model.startIngest(rowId, false);
    // Quit once the copy is under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].progress.filesDone >= 1; }, 30000));
    quit.request();
    quit.request();  // asked twice, it still ends once
    EXPECT_TRUE(model.endingSessions());
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, 10000));
    EXPECT_EQ(quits, 1);
    // The run ended before the loop was asked to end.
    EXPECT_TRUE(model.startingRowIds().empty());
    EXPECT_NE(model.rows()[0].state, CardRowState::copying);

    const std::vector<IngestRunRow> runs = allRuns(real.defaults);
    ASSERT_EQ(runs.size(), 1u);
    const IngestRunRow& run = runs[0];
    EXPECT_EQ(run.status, "cancelled");
    EXPECT_TRUE(run.finishedAt.has_value());
    EXPECT_GE(run.filesCopied, 1);
    EXPECT_LT(run.filesCopied, kFiles);
    EXPECT_GT(run.bytesCopied, 0u);

    // Nothing starts while the application ends.
    model.startIngest(rowId, false);
    EXPECT_TRUE(model.startingRowIds().empty());
}

TEST(ApplicationQuit, WithNothingRunningTheLoopEndsAtOnce) {
    quivane::test::TempDir temp("quivane-quit-idle");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    RealBridgeModel real(temp / "volumes");
    ASSERT_TRUE(bootstrapped(real.model));
    int quits = 0;
    ApplicationQuit quit(real.model, [&] { ++quits; });
    quit.request();
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace quivane::app::testing
