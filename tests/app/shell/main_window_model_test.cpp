// The main window over the real card session model and the real bridge: folders under a temporary volumes folder
// stand for cards and drives, the catalog lives under a temporary data folder.
#include "app/card_session/application_bridge.hpp"
#include "app/card_session/slot_card_view_model.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/shell/slot_card_model_port.hpp"
#include "app/shell/updater.hpp"
#include "app/shell/ui/app_delegate.hpp"
#include "app/shell/ui/main_content_view.hpp"
#include "app/shell/ui/main_window.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_volume_facts.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;

TEST(MainWindowWithModel, ACardInsertedAtStartBecomesARowOfTheWindow) {
    quivane::test::TempDir temp("quivane-main-window");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    fs::create_directories(volumes / "CARD_A" / "DCIM" / "100CANON");
    quivane::test::write_file(volumes / "CARD_A" / "DCIM" / "100CANON" / "IMG_0001.JPG", "jpeg bytes");
    fs::create_directories(volumes / "DRIVE");

    FeedUpdater updater(QUrl(), "1.0");
    test::FakeDefaultsStore defaults({{"QuivaneVolumesRoot", QString::fromStdString(volumes.string())}});
    QTemporaryDir projects;
    AppDelegate delegate(updater, defaults, ProjectStore(projects.path()));
    test::FakeVolumeFacts volumeFacts;
    SlotCardServices services;
    services.bridgeFactory = applicationBridgeFactory(defaults);
    services.defaults = &defaults;
    services.projectSelection = &delegate.projectSelectionModel();
    services.volumeFacts = &volumeFacts;
    SlotCardViewModel model(std::move(services));
    SlotCardModelPort port(model);
    delegate.setCardSessionModel(&port);

    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 1; }, 15000));
    EXPECT_EQ(delegate.content()->contentHeight(), 124.5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.window()->centralWidget()->height() == 125; }, 5000));

    // Closing the window and bringing it back keeps the row.
    delegate.window()->close();
    delegate.showMainWindow();
    EXPECT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(delegate.content()->contentHeight(), 124.5);
}

}  // namespace
}  // namespace quivane::app
