// Preview plans over the real bridge: a card folder under a temporary volumes folder, a folder source elsewhere,
// destinations chosen through a scripted chooser, and the catalog under a temporary data folder.
#include <QDir>
#include <algorithm>
#include <filesystem>
#include <utility>
#include <gtest/gtest.h>

#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

TEST(ModelPreviewEndToEnd, CardAndFolderSourcePreviewAgainstTheirDestinations) {
    quivane::test::TempDir temp("quivane-preview");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    const std::uint64_t cardBytes = writeJpegs(volumes / "CARD" / "DCIM" / "100TEST", 3);
    const std::uint64_t folderBytes = writeJpegs(temp / "footage" / "DCIM" / "100TEST", 2);
    std::filesystem::create_directories(temp / "dest");

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    app::test::FakeFolderChooser& chooser = real.chooser;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_EQ(model.rows().size(), 1u);
    // Each start of the device watch (at start-up, and again for each destination a card row is given) announces the
    // card once more: the footer then counts the cards, and a row still waiting for its plan is previewed again.
    // Each step waits until the model has handled all of that.
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    const std::string cardRowId = model.rows()[0].id;
    std::vector<CardRowState> states;
    QObject::connect(&model, &CardSessionModel::rowsChanged, [&] {
        for (const CardRow& row : model.rows()) {
            if (row.id == cardRowId && (states.empty() || states.back() != row.state)) states.push_back(row.state);
        }
    });
    // The footer with the card row's state when it was set; the watch's announcement may come after the plan and
    // count the cards over it.
    std::vector<std::pair<QString, CardRowState>> footers;
    QObject::connect(&model, &CardSessionModel::footerStatusChanged,
                     [&] { footers.emplace_back(model.footerStatus(), model.rows()[0].state); });

    chooser.choose(QString::fromStdString((temp / "dest").string()));
    model.chooseDestination(cardRowId);
    const auto cardRow = [&]() -> const CardRow& { return model.rows()[0]; };
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_EQ(cardRow().state, CardRowState::ready);
    EXPECT_EQ(states.front(), CardRowState::scanning);
    ASSERT_TRUE(cardRow().plan);
    EXPECT_EQ(cardRow().plan->filesNew, 3);
    EXPECT_EQ(cardRow().plan->bytesToCopy, cardBytes);
    EXPECT_EQ(cardRow().progress.filesTotal, 3);
    EXPECT_NE(std::ranges::find(footers, std::pair{QStringLiteral("Ready"), CardRowState::ready}), footers.end());

    // A folder source waits for a destination of its own, then is previewed.
    chooser.choose(QString::fromStdString((temp / "footage").string()));
    model.addFolderSource();
    ASSERT_EQ(model.rows().size(), 2u);
    const std::string folderRowId = model.rows()[1].id;
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    EXPECT_EQ(model.rows()[1].state, CardRowState::detected);
    EXPECT_EQ(model.rows()[1].plan, std::nullopt);
    chooser.choose(QString::fromStdString((temp / "dest").string()));
    model.chooseDestination(folderRowId);
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_EQ(model.rows()[1].state, CardRowState::ready);
    EXPECT_EQ(model.rows()[1].plan->filesNew, 2);
    EXPECT_EQ(model.rows()[1].plan->bytesToCopy, folderBytes);

    // A destination inside the card itself is refused in words before it is stored: the row keeps its destination
    // and its plan.
    const std::filesystem::path inside = volumes / "CARD" / "copies";
    std::filesystem::create_directories(inside);
    chooser.choose(QString::fromStdString(inside.string()));
    model.chooseDestination(cardRowId);
    EXPECT_EQ(model.footerStatus(), "A destination cannot be on a source or hold one");
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    EXPECT_EQ(cardRow().destinationRoot, (temp / "dest").string());
    EXPECT_EQ(cardRow().state, CardRowState::ready);
    EXPECT_EQ(cardRow().issueSummary, std::nullopt);
}

}  // namespace
}  // namespace quivane::app::testing
