// One card, one row, through the real bridge: the row of a card takes the card the engine's listing recognised,
// whatever ids the rows of other cards propose, and a mounted card is never listed a second time as a folder source.
#include <filesystem>
#include <gtest/gtest.h>

#include "app/card_session/row_presentation.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

namespace fs = std::filesystem;

const CardRow* rowAtPath(const CardSessionModel& model, const fs::path& mount) {
    for (const CardRow& row : model.rows()) {
        if (row.mountPath == mount.string()) return &row;
    }
    return nullptr;
}

// An offloaded card goes; two twins of it come (the same names, sizes and two-second times, other pictures: the same
// fingerprint), then the card itself. Its row is the catalogued card, planned to be checked against its copies, no
// twin's row carries that card's id, and its run copies nothing.
TEST(ModelOneCardOneRowEndToEnd, AnOffloadedCardAfterTwoMountedTwinsIsTheCatalogedCard) {
    quivane::test::TempDir temp("quivane-one-card-one-row");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    const fs::path dest = temp / "dest";
    const fs::path aside = temp / "aside";
    fs::create_directories(dest);
    writeTakes(volumes / "CARD", 'a', 'a');

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(offloadFirstRowInto(real, dest));
    const std::string offloadedId = model.rows().at(0).cardId;
    ASSERT_EQ(jpegCopiesByFolder(dest), (std::map<std::string, int>{{"Cam A/Card 1", 3}}));

    fs::rename(volumes / "CARD", aside);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().empty(); }, 10000));
    writeTakes(volumes / "TWIN1", 'y', 'y', 1);
    writeTakes(volumes / "TWIN2", 'z', 'z', 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 2; }, 10000));
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    fs::rename(aside, volumes / "CARD");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 3; }, 10000));
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const CardRow* row = rowAtPath(model, volumes / "CARD");
            return row != nullptr && row->state == CardRowState::ready;
        },
        10000));

    const CardRow card = *rowAtPath(model, volumes / "CARD");
    ASSERT_TRUE(card.recognizedCard);
    EXPECT_EQ(card.cardId, offloadedId);
    EXPECT_EQ(card.camName + "/" + card.cardSubfolder, "Cam A/Card 1");
    // Known by its files only until they are read: the plan says where they would go if they showed another card.
    EXPECT_EQ(centerDetail(card, card.destinationRoot, Language::English),
              "3 to check against earlier copies · if another card, it goes to Cam A/Card 1 (2) · 0 filtered");
    for (const char* twin : {"TWIN1", "TWIN2"}) {
        const CardRow* row = rowAtPath(model, volumes / twin);
        ASSERT_NE(row, nullptr) << twin;
        EXPECT_NE(row->cardId, offloadedId) << twin;
        EXPECT_FALSE(row->recognizedCard) << twin;
    }

    model.startIngest(card.id, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest complete"; }, 30000))
        << model.footerStatus().toStdString();
    EXPECT_EQ(jpegCopiesByFolder(dest), (std::map<std::string, int>{{"Cam A/Card 1", 3}}));
    const CardRow* done = rowAtPath(model, volumes / "CARD");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->verifiedFiles, 0);
}

// A mounted card's own folder, or a folder on it, chosen as a folder source adds no second row for the card: the
// window says the card is listed already, in an alert (the status bar shows its counters after a first run).
TEST(ModelOneCardOneRowEndToEnd, AMountedCardIsNeverAddedAgainAsAFolderSource) {
    quivane::test::TempDir temp("quivane-one-card-one-row");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    writeTakes(volumes / "CARD", 'a', 'a');

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    ASSERT_TRUE(bootstrapped(model));
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_EQ(model.rows().size(), 1u);
    for (const fs::path& folder : {volumes / "CARD", volumes / "CARD" / "DCIM", volumes / "CARD" / "DCIM" / ""}) {
        SCOPED_TRACE(folder.string());
        real.chooser.choose(QString::fromStdString(folder.string()));
        model.addFolderSource();
        ASSERT_TRUE(awaitModelAtRest(*real.activity));
        EXPECT_EQ(model.rows().size(), 1u);
        EXPECT_FALSE(model.rows().back().isFolderSource);
        EXPECT_EQ(model.footerStatus(), "This card is already listed");
        ASSERT_TRUE(model.folderRefusal());
        EXPECT_EQ(model.folderRefusal()->why, "This card is already listed");
        model.clearFolderRefusal();
    }
    EXPECT_EQ(model.folderRefusal(), std::nullopt);
    // A folder beside the card is a source of its own.
    writeTakes(temp / "Footage", 'b', 'b');
    real.chooser.choose(QString::fromStdString((temp / "Footage").string()));
    model.addFolderSource();
    ASSERT_TRUE(awaitModelAtRest(*real.activity));
    ASSERT_EQ(model.rows().size(), 2u);
    EXPECT_TRUE(model.rows().back().isFolderSource);
}

}  // namespace
}  // namespace quivane::app::testing
