// What the main window says, in the window itself at its size: a saved projects file it could not read, a folder
// source taking the project's destination with the status bar naming its drive, and a drive chosen for one row
// pulled while the project's own drive stays. The card model runs over the real bridge, with folders and real tmpfs
// mounts under a temporary volumes folder standing for cards and drives.
#include "app/base/localization.hpp"
#include "app/base/ui/elided_label.hpp"
#include "app/settings/application_bridge.hpp"
#include "app/card_session/card_session_model.hpp"
#include "app/projects/engine_destination_bookmarks.hpp"
#include "app/platform/volume_facts.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/projects/project_store.hpp"
#include "app/shell/main_content_controller.hpp"
#include "app/shell/ui/app_delegate.hpp"
#include "app/shell/ui/card_model_wiring.hpp"
#include "app/shell/ui/main_content_view.hpp"
#include "app/shell/ui/main_window.hpp"
#include "app/shell/ui/status_bar.hpp"
#include "app/shell/updater.hpp"
#include "tests/app/support/fake_card_session_model.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_folder_chooser.hpp"
#include "tests/app/support/fake_unmount_watcher.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/tmpfs_mount.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;

class QuietUpdater final : public Updater {
public:
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
};

QString windowPath(const fs::path& path) { return QString::fromStdString(path.string()); }

// A saved projects file cut short by a crash: the menu has no projects, and the window says why and names the file
// kept aside, in either language.
TEST(MainWindowWords, ASavedProjectsFileThatCannotBeReadIsNamedInTheWindow) {
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        test::InterfaceLanguageScope scope(language);
        quivane::test::TempDir folder("quivane-unreadable-projects");
        quivane::test::write_file(folder / "projects.json", R"([{"id":"6F1C0E2A-)");
        QuietUpdater updater;
        FakeCardSessionModel model;
        test::FakeDefaultsStore defaults;
        AppDelegate delegate(updater, defaults, ProjectStore(windowPath(folder.path())), &model);
        delegate.openMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(delegate.window()));
        EXPECT_TRUE(delegate.projectSelectionModel().projects().isEmpty());

        const std::optional<QString>& kept = delegate.projectSelectionModel().store().setAsidePath();
        ASSERT_TRUE(kept);
        EXPECT_TRUE(QFileInfo::exists(*kept));
        QMessageBox* alert = delegate.unreadableProjectsAlert();
        ASSERT_NE(alert, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
        EXPECT_EQ(alert->parentWidget(), delegate.window());
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->text(), localizedText("Saved projects could not be read"));
        EXPECT_TRUE(alert->informativeText().contains(QFileInfo(*kept).fileName()))
            << alert->informativeText().toStdString();
        EXPECT_EQ(alert->informativeText(),
                  localizedFormat("The saved projects file could not be read, so no projects are listed. It was "
                                  "kept unchanged as “%1$@”.",
                                  {*kept}));
        alert->buttons().constFirst()->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.unreadableProjectsAlert() == nullptr; }, 5000));
    }
    // A file read as it should be raises nothing.
    quivane::test::TempDir folder("quivane-readable-projects");
    quivane::test::write_file(folder / "projects.json", "[]");
    QuietUpdater updater;
    FakeCardSessionModel model;
    test::FakeDefaultsStore defaults;
    AppDelegate delegate(updater, defaults, ProjectStore(windowPath(folder.path())), &model);
    delegate.openMainWindow();
    EXPECT_EQ(delegate.unreadableProjectsAlert(), nullptr);
}

// The window over the real bridge with a saved project "Feature" whose destination is DRIVE/Feature, selected at
// launch.
struct ProjectWindow {
    quivane::test::TempDir temp{"quivane-window-words"};
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    fs::path volumes = temp / "volumes";
    QString primary;
    test::FakeDefaultsStore defaults;
    EngineDestinationBookmarks bookmarks{engineDestinationDriveCheck(applicationBridgeFactory(defaults))};
    QuietUpdater updater;
    test::FakeUnmountWatcher unmounts;
    test::FakeFolderChooser chooser;
    platform::LinuxVolumeFacts volumeFacts;
    std::unique_ptr<test::ScopedTmpfs> drive;           // the project's drive, when its destination is a drive's root
    std::unique_ptr<test::ScopedTmpfs> driveOfFeature;  // the drive at volumes/DRIVE otherwise
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<CardSessionModel> model;
    std::unique_ptr<CardModelWiring> wiring;

    // The destination is the folder Feature on a tmpfs drive (one without a volume UUID) at volumes/DRIVE; with
    // `atADrivesRoot`, the root of such a drive at volumes/RAID_A, saved while it is mounted.
    explicit ProjectWindow(bool withCard, bool atADrivesRoot = false) {
        if (withCard) quivane::test::write_file(volumes / "CARD_A" / "DCIM" / "100CANON" / "IMG_0001.JPG", "jpeg");
        if (!atADrivesRoot) driveOfFeature = std::make_unique<test::ScopedTmpfs>(volumes / "DRIVE");
        fs::create_directories(volumes / "DRIVE" / "Feature");
        fs::create_directories(temp / "projects");
        primary = windowPath(volumes / "DRIVE" / "Feature");
        if (atADrivesRoot) {
            drive = std::make_unique<test::ScopedTmpfs>(volumes / "RAID_A");
            primary = windowPath(volumes / "RAID_A");
        }
        QuivaneProject feature;
        feature.id = QUuid::createUuid();
        feature.name = "Feature";
        feature.destinationBookmarks = {{ProjectDestinationRole::primary, *bookmarks.create(primary)}};
        ProjectStore store(windowPath(temp / "projects"));
        store.setProjects({feature});
        EXPECT_TRUE(store.save());
        defaults.setValue("QuivaneVolumesRoot", windowPath(volumes));
        defaults.setValue("QuivaneNativeLastSelectedProjectId", uuidText(feature.id));
    }
    void launch() {
        delegate = std::make_unique<AppDelegate>(updater, defaults, ProjectStore(windowPath(temp / "projects")));
        CardSessionServices services;
        services.bridgeFactory = applicationBridgeFactory(defaults);
        services.defaults = &defaults;
        services.projectSelection = &delegate->projectSelectionModel();
        services.unmountWatcher = &unmounts;
        services.volumeFacts = &volumeFacts;
        services.folderChooser = &chooser;
        model = std::make_unique<CardSessionModel>(std::move(services));
        wiring = std::make_unique<CardModelWiring>(*delegate, *model, volumeFacts);
        delegate->openMainWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(delegate->window()));
    }
    ~ProjectWindow() {
        wiring.reset();
        delegate.reset();
        model.reset();
        drive.reset();
        driveOfFeature.reset();
    }
    StatusBar* bar() const { return delegate->content()->statusBar(); }
};

// With the project selected, a folder added as a source copies to the project's drive like a card does, and with
// no card in the window the status bar names that drive's folder and its free space.
TEST(MainWindowWords, AFolderSourceTakesTheProjectsDestinationAndTheStatusBarItsDrive) {
    ProjectWindow w(false);
    if (!w.driveOfFeature->mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << w.driveOfFeature->failure;
    const fs::path footage = w.temp / "footage" / "DAY_01";
    quivane::test::write_file(footage / "A001C001.MOV", "movie bytes");
    w.launch();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w.model->sessionDefaultDestinationRoot() == w.primary.toStdString(); }, 15000));
    EXPECT_EQ(w.bar()->destinationLabel()->text(), "--");

    w.chooser.choose(windowPath(footage));
    w.model->addFolderSource();
    ASSERT_EQ(w.model->rows().size(), 1u);
    EXPECT_EQ(w.model->rows()[0].destinationRoot, w.primary.toStdString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.model->rows()[0].state == CardRowState::ready; }, 15000))
        << w.model->rows()[0].issueSummary.value_or("");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.bar()->destinationLabel()->text() == "Feature"; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.bar()->freeSpaceLabel()->text() != "--"; }, 5000));
    EXPECT_TRUE(w.bar()->freeSpaceLabel()->text().endsWith(" free")) << w.bar()->freeSpaceLabel()->text().toStdString();
}

// A project saved at the root of a drive without a volume UUID, its drive not mounted when the application starts:
// the empty folder the drive left behind is not taken for it. The status bar says the project's destination is
// unavailable, the card's row gets no destination, and Start stays off.
TEST(MainWindowWords, AProjectAtTheRootOfADriveNotMountedAtLaunchIsUnavailableAndStartStaysOff) {
    ProjectWindow w(true, true);
    if (!w.drive->mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << w.drive->failure;
    ASSERT_TRUE(w.drive->unmount());
    ASSERT_TRUE(fs::is_directory(w.volumes / "RAID_A"));
    w.launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.bar()->noticeLabel()->isVisible(); }, 15000));
    EXPECT_EQ(w.bar()->noticeLabel()->text(), localizedText("Project destination unavailable"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.model->rows().empty(); }, 15000));
    QTest::qWait(500);
    const CardRow& row = w.model->rows()[0];
    EXPECT_NE(row.destinationRoot, w.primary.toStdString());
    EXPECT_FALSE(canStart(row)) << row.issueSummary.value_or("");
    EXPECT_NE(w.model->sessionDefaultDestinationRoot(), std::optional<std::string>(w.primary.toStdString()));
}

// A drive chosen by hand for one card is pulled while the project's own drive stays mounted: the status bar says a
// destination is unavailable, not the project's.
TEST(MainWindowWords, ADriveChosenForOneRowPulledIsNotCalledTheProjectsDestination) {
    ProjectWindow w(true);
    if (!w.driveOfFeature->mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << w.driveOfFeature->failure;
    test::ScopedTmpfs ssd(w.volumes / "SSD");
    if (!ssd.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << ssd.failure;
    w.launch();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !w.model->rows().empty() && w.model->rows()[0].destinationRoot == w.primary.toStdString(); },
        15000));
    const std::string rowId = w.model->rows()[0].id;
    const fs::path own = ssd.point / "Shoot";
    w.chooser.choose(windowPath(own));
    w.model->chooseDestination(rowId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.bar()->destinationLabel()->text() == "Shoot"; }, 5000));
    EXPECT_FALSE(w.bar()->noticeLabel()->isVisible());

    ASSERT_TRUE(ssd.unmount());
    w.unmounts.announce(windowPath(ssd.point));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.bar()->noticeLabel()->isVisible(); }, 5000));
    EXPECT_EQ(w.bar()->noticeLabel()->text(), "Destination unavailable");
    EXPECT_EQ(w.bar()->noticeLabel()->toolTip(), windowPath(own));
}

}  // namespace
}  // namespace quivane::app
