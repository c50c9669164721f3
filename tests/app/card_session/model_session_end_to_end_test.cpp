// A whole offload through the real bridge: a card folder under a temporary volumes folder, a destination elsewhere,
// the catalog under a temporary data folder.
#include <filesystem>
#include <gtest/gtest.h>

#include "app/settings/defaults_keys.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

TEST(ModelSessionEndToEnd, AReadyCardIsCopiedVerifiedAndCounted) {
    quivane::test::TempDir temp("quivane-session");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    const std::filesystem::path dcim = volumes / "CARD" / "DCIM" / "100TEST";
    writeJpegs(dcim, 3, 500);
    const std::filesystem::path dest = temp / "dest";
    std::filesystem::create_directories(dest);

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    app::test::FakeFolderChooser& chooser = real.chooser;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    // Each start of the device watch announces the card once more, which counts the cards in the footer: the
    // announcements of the start-up's watch and of the one restarted for the destination are in before the ingest
    // starts, so none comes over its footer.
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    const std::string rowId = model.rows()[0].id;
    std::vector<CardRowState> states;
    QObject::connect(&model, &CardSessionModel::rowsChanged, [&] {
        const std::optional<CardRow> row = model.row(rowId);
        if (row && (states.empty() || states.back() != row->state)) states.push_back(row->state);
    });

    chooser.choose(QString::fromStdString(dest.string()));
    model.chooseDestination(rowId);
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_EQ(model.rows()[0].state, CardRowState::ready);
    const std::int64_t historyBefore = model.historyRefreshSequence();

    model.startIngest(rowId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
        << model.footerStatus().toStdString() << " " << model.rows()[0].issueSummary.value_or("");
    const CardRow& row = model.rows()[0];
    EXPECT_EQ(row.state, CardRowState::done);
    EXPECT_EQ(row.verifiedFiles, 3);
    EXPECT_EQ(row.filesFailed, 0);
    EXPECT_EQ(row.progress.percent, 100);
    EXPECT_EQ(row.issueSummary, std::nullopt);
    EXPECT_NE(std::ranges::find(states, CardRowState::copying), states.end());
    EXPECT_EQ(model.historyRefreshSequence(), historyBefore + 1);
    EXPECT_TRUE(model.startingRowIds().empty());

    int copies = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dest)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.starts_with("IMG_000") && name.ends_with(".JPG")) {
            ++copies;
            EXPECT_EQ(entry.file_size(), std::filesystem::file_size(dcim / name));
        }
    }
    EXPECT_EQ(copies, 3);
}

TEST(ModelSessionEndToEnd, ACardOffloadedBeforeARestartIsPlannedAsItsRunGoes) {
    quivane::test::TempDir temp("quivane-session-restart");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 3, 500);
    const std::filesystem::path dest = temp / "dest";
    std::filesystem::create_directories(dest);
    const auto remembering = [&](RealBridgeModel& real) {
        real.defaults.setValue(settings::keys::RememberCardsAutomatically, true);
    };

    {
        // The card offloaded under names of its own; its marker is written.
        RealBridgeModel real(volumes);
        remembering(real);
        CardSessionModel& model = real.model;
        ASSERT_TRUE(bootstrapped(model));
        ASSERT_TRUE(awaitModelAtRest(*real.activity));
        const std::string rowId = model.rows().at(0).id;
        model.updateAssignment(rowId, "Cam Z", "Z001");
        real.chooser.choose(QString::fromStdString(dest.string()));
        model.chooseDestination(rowId);
        ASSERT_TRUE(awaitModelAtRest(*real.activity));
        ASSERT_EQ(model.rows().at(0).state, CardRowState::ready);
        model.startIngest(rowId, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
            << model.footerStatus().toStdString();
    }

    // A restart without a destination remembered: the card is listed before the destination is chosen, then
    // recognised by the watch started for it.
    RealBridgeModel real(volumes);
    remembering(real);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    real.chooser.choose(QString::fromStdString(dest.string()));
    const std::string unrecognisedId = model.rows().at(0).id;
    model.chooseDestination(unrecognisedId);
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    const CardRow planned = model.rows().at(0);
    ASSERT_EQ(planned.state, CardRowState::ready);
    ASSERT_TRUE(planned.recognizedCard);
    EXPECT_EQ(planned.camName, "Cam Z");
    ASSERT_TRUE(planned.plan);
    EXPECT_EQ(planned.plan->filesNew, 0);
    EXPECT_EQ(planned.plan->filesAlreadyOffloaded, 3);

    // The run does what the plan said.
    model.startIngest(planned.id, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
        << model.footerStatus().toStdString();
    EXPECT_EQ(model.rows().at(0).state, CardRowState::done);
    ASSERT_TRUE(model.rows().at(0).plan);
    EXPECT_EQ(model.rows().at(0).plan->filesAlreadyOffloaded, 3);
}

}  // namespace
}  // namespace quivane::app::testing

namespace quivane::app::testing {
namespace {

// Four cards ready: starting one copies it and leaves the other three ready, their plans and Start untouched; its
// Start, once it is done, starts a new run of the card.
TEST(ModelSessionEndToEnd, AStartLeavesTheOtherReadyRowsAloneAndAFinishedRowStartsAgain) {
    quivane::test::TempDir temp("quivane-four-cards");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    const std::vector<std::string> cards{"A001", "B001", "C001", "D001"};
    // Each card holds photos of its own sizes, so no two cards look alike.
    for (std::size_t i = 0; i < cards.size(); ++i)
        writeJpegs(volumes / cards[i] / "DCIM" / "100TEST", 4, 300 + 7 * static_cast<int>(i));
    const std::filesystem::path dest = temp / "dest";
    std::filesystem::create_directories(dest);

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 4u);
    ASSERT_TRUE(awaitModelAtRest(*real.activity, 4));
    model.applyProjectPrimaryDestination(dest.string());
    ASSERT_TRUE(awaitModelAtRest(*real.activity, 4));
    for (const CardRow& row : model.rows())
        ASSERT_EQ(row.state, CardRowState::ready) << row.id;
    const std::string started = rowAt(model, (volumes / "A001").string()).id;

    // Every state any other row passes through from the start on.
    std::vector<std::pair<std::string, CardRowState>> others;
    QObject::connect(&model, &CardSessionModel::rowsChanged, [&] {
        for (const CardRow& row : model.rows()) {
            if (row.id != started && row.state != CardRowState::ready) others.emplace_back(row.id, row.state);
        }
    });
    model.startIngest(started, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
        << model.footerStatus().toStdString();
    ASSERT_TRUE(awaitModelAtRest(*real.activity, 4));
    EXPECT_EQ(others, (std::vector<std::pair<std::string, CardRowState>>{}));
    for (const CardRow& row : model.rows()) {
        if (row.id == started) continue;
        EXPECT_TRUE(row.plan.has_value()) << row.id;
    }

    // Start on the finished row runs the card again: a second run, nothing copied twice.
    const std::optional<CardRow> finished = model.row(started);
    ASSERT_TRUE(finished);
    ASSERT_EQ(finished->state, CardRowState::done);
    ASSERT_TRUE(canStart(*finished));
    const std::int64_t historyBefore = model.historyRefreshSequence();
    model.startIngest(started, false);
    EXPECT_EQ(model.row(started)->state, CardRowState::copying);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.historyRefreshSequence() > historyBefore; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.startingRowIds().empty(); }, 30000));
    EXPECT_EQ(model.row(started)->state, CardRowState::done) << model.row(started)->issueSummary.value_or("");
}

}  // namespace
}  // namespace quivane::app::testing
