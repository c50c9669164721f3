// Ejecting and following the safety backup over the real bridge, with folders under a temporary volumes folder
// standing for cards and drives.
#include <filesystem>
#include <gtest/gtest.h>

#include "app/card_session/application_bridge.hpp"
#include "tests/app/card_session/model_support.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::testing {
namespace {

TEST(ModelBackupEndToEnd, EjectingAFolderThatIsNoMountPointFailsAndKeepsTheRow) {
    quivane::test::TempDir temp("quivane-card-eject");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    std::filesystem::create_directories(volumes / "CARD" / "DCIM" / "100CANON");
    quivane::test::write_file(volumes / "CARD" / "DCIM" / "100CANON" / "IMG_0001.JPG", "jpeg bytes");

    app::test::FakeDefaultsStore defaults(
        {{QStringLiteral("QuivaneVolumesRoot"), QString::fromStdString(volumes.string())}});
    SlotCardServices services;
    services.bridgeFactory = applicationBridgeFactory(defaults);
    services.defaults = &defaults;
    SlotCardViewModel model(std::move(services));
    bool started = false;
    model.bootstrap([&] { started = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 10000));
    ASSERT_EQ(model.rows().size(), 1u);
    const std::string id = model.rows()[0].id;
    ASSERT_TRUE(model.canEject(id));

    model.eject(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.ejectingRowIds().empty(); }, 10000));
    ASSERT_EQ(model.rows().size(), 1u);
    const NativeSlotRow& row = model.rows()[0];
    EXPECT_EQ(model.footerStatus(), "Eject failed");
    EXPECT_EQ(row.state, SlotVisualState::warning);
    EXPECT_EQ(row.mountPath, (volumes / "CARD").string());
    ASSERT_TRUE(row.issueSummary);
    ASSERT_TRUE(model.bridgeMessage());
    EXPECT_EQ(model.bridgeMessage()->toStdString(), *row.issueSummary);
    EXPECT_NE(row.issueSummary->find("not a mount point"), std::string::npos) << *row.issueSummary;
}

}  // namespace
}  // namespace quivane::app::testing
