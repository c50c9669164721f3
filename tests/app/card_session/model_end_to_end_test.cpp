// The card session model over the real bridge, with folders under a temporary volumes folder standing for cards and
// drives, and the catalog under a temporary data folder.
#include <QDir>
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/app/card_session/model_support.hpp"
#include "tests/app/support/real_bridge_model.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

TEST(ModelEndToEnd, CardsArrivingAndLeavingBecomeRowsAndGo) {
    quivane::test::TempDir temp("quivane-card-session");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    std::filesystem::create_directories(volumes / "CARD_A" / "DCIM" / "100CANON");
    quivane::test::write_file(volumes / "CARD_A" / "DCIM" / "100CANON" / "IMG_0001.JPG", "jpeg bytes");
    std::filesystem::create_directories(volumes / "DRIVE");

    RealBridgeModel real(volumes);
    CardSessionModel& model = real.model;
    app::test::FakeUnmountWatcher& unmounts = real.unmounts;
    ASSERT_TRUE(bootstrapped(model));
    EXPECT_EQ(model.bridgeMessage(), std::nullopt);
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string cardA = (volumes / "CARD_A").string();
    EXPECT_EQ(model.rows()[0].camName, "Cam A");
    EXPECT_EQ(model.rows()[0].mountPath, cardA);
    EXPECT_EQ(model.statusBarLeftStatus(), "1 source card detected");

    // The watch first announces the card already listed: its row is refreshed, not doubled.
    awaitWatchAnnouncement(model);
    ASSERT_EQ(model.rows().size(), 1u);

    std::filesystem::create_directories(volumes / "CARD_B" / "DCIM");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 2; }, 10000));
    const std::string cardB = (volumes / "CARD_B").string();
    EXPECT_EQ(model.rows()[1].camName, "Cam B");
    EXPECT_EQ(model.rows()[1].mountPath, cardB);
    EXPECT_EQ(model.footerStatus(), "2 source cards detected");

    std::filesystem::remove_all(volumes / "CARD_A");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 1; }, 10000));
    EXPECT_EQ(model.rows()[0].mountPath, cardB);

    // The system saying the volume went away removes its rows at once.
    unmounts.announce(QString::fromStdString(cardB));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().empty(); }, 2000));
    EXPECT_EQ(model.footerStatus(), "No inserted card found");
}

}  // namespace
}  // namespace quivane::app::testing
