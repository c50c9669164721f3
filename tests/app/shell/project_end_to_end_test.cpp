// The main window with the real bridge: a saved project applied at launch, its destination gone, and the current
// setup saved, with folders under a temporary volumes folder standing for cards and drives.
#include "app/settings/application_bridge.hpp"
#include "app/card_session/card_session_model.hpp"
#include "app/projects/engine_destination_bookmarks.hpp"
#include "app/platform/volume_facts.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/projects/project_store.hpp"
#include "app/shell/main_content_controller.hpp"
#include "app/shell/project_application.hpp"
#include "app/shell/ui/app_delegate.hpp"
#include "app/shell/ui/card_model_wiring.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/shell/ui/main_content_view.hpp"
#include "app/shell/ui/main_window_alerts.hpp"
#include "app/projects/ui/project_menu.hpp"
#include "app/shell/ui/status_bar.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/idle_updater.hpp"
#include "tests/app/support/fake_unmount_watcher.hpp"
#include "tests/app/support/tmpfs_mount.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

namespace quivane::app {
namespace {

QString endToEndPath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

TEST(ProjectEndToEnd, ASavedProjectIsAppliedAtLaunchItsLossIsShownAndTheSetupIsSaved) {
    quivane::test::TempDir temp("quivane-project-e2e");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    std::filesystem::create_directories(volumes / "CARD_A" / "DCIM" / "100CANON");
    quivane::test::write_file(volumes / "CARD_A" / "DCIM" / "100CANON" / "IMG_0001.JPG", "jpeg bytes");
    // The drive is a drive: a folder of the volumes folder that is no mount point is one an unplugged drive left.
    test::ScopedTmpfs drive(volumes / "DRIVE");
    if (!drive.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << drive.failure;
    std::filesystem::create_directories(volumes / "DRIVE" / "Feature");
    std::filesystem::create_directories(temp / "projects");
    const QString primary = endToEndPath(volumes / "DRIVE" / "Feature");

    test::FakeDefaultsStore defaults({{"QuivaneVolumesRoot", endToEndPath(volumes)}});
    EngineDestinationBookmarks bookmarks(engineDestinationDriveCheck(applicationBridgeFactory(defaults)));
    QuivaneProject feature;
    feature.id = QUuid::createUuid();
    feature.name = "Feature";
    feature.destinationBookmarks = {{ProjectDestinationRole::primary, *bookmarks.create(primary)}};
    {
        ProjectStore store(endToEndPath(temp / "projects"));
        store.setProjects({feature});
        ASSERT_TRUE(store.save());
    }

    defaults.setValue("QuivaneNativeLastSelectedProjectId", uuidText(feature.id));
    test::IdleUpdater updater;
    AppDelegate delegate(updater, defaults, ProjectStore(endToEndPath(temp / "projects")));
    test::FakeUnmountWatcher unmounts;
    platform::LinuxVolumeFacts volumeFacts;
    CardSessionServices services;
    services.bridgeFactory = applicationBridgeFactory(defaults);
    services.defaults = &defaults;
    services.projectSelection = &delegate.projectSelectionModel();
    services.unmountWatcher = &unmounts;
    services.volumeFacts = &volumeFacts;
    CardSessionModel model(std::move(services));
    CardModelWiring wiring(delegate, model, volumeFacts);
    delegate.openMainWindow();

    // At launch the restored project's primary becomes the card's destination and the status bar's folder.
    const auto rowsTake = [&](const QString& root) {
        return !model.rows().empty() && model.rows()[0].destinationRoot == root.toStdString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowsTake(primary); }, 15000));
    StatusBar* bar = delegate.content()->statusBar();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->destinationLabel()->text() == "Feature"; }, 5000));
    EXPECT_EQ(bar->projectMenu()->labelText(), "Feature");
    EXPECT_FALSE(bar->noticeLabel()->isVisible());

    // With the folder moved away, choosing the project again leaves the rows where they are and says so.
    std::filesystem::rename(volumes / "DRIVE" / "Feature", volumes / "DRIVE" / "Moved");
    delegate.contentController()->selectProject(feature.id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->noticeLabel()->isVisible(); }, 5000));
    EXPECT_EQ(bar->noticeLabel()->text(), "Project destination unavailable");
    EXPECT_EQ(bar->noticeLabel()->toolTip(), "Feature");
    EXPECT_TRUE(rowsTake(primary));

    // Back in place, the current setup is saved as a second project with one primary bookmark.
    std::filesystem::rename(volumes / "DRIVE" / "Moved", volumes / "DRIVE" / "Feature");
    ProjectApplication* projects = delegate.projectApplication();
    ASSERT_NE(projects, nullptr);
    projects->beginSaveCurrentSetup();
    projects->setProjectNameDraft("Second Unit");
    delegate.alerts()->projectNameSaveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.projectSelectionModel().projects().size() == 2; }, 15000));
    EXPECT_FALSE(projects->projectOperationError()) << projects->projectOperationError().value_or("").toStdString();
    const QList<QuivaneProject> saved = ProjectStore(endToEndPath(temp / "projects")).load();
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[1].name, "Second Unit");
    ASSERT_EQ(saved[1].destinationBookmarks.size(), 1);
    EXPECT_EQ(saved[1].destinationBookmarks[0].role, ProjectDestinationRole::primary);
    EXPECT_EQ(bookmarks.recordedPath(saved[1].destinationBookmarks[0].bookmarkData), primary);
    EXPECT_EQ(bar->projectMenu()->labelText(), "Second Unit");
}

}  // namespace
}  // namespace quivane::app
