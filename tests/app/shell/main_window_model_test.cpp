// The main window over the real card session model and the real bridge: folders under a temporary volumes folder
// stand for cards and drives, the catalog lives under a temporary data folder.
#include "app/settings/application_bridge.hpp"
#include "app/card_session/card_session_model.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/shell/card_session_model_adapter.hpp"
#include "app/shell/updater.hpp"
#include "app/shell/ui/app_delegate.hpp"
#include "app/shell/ui/card_model_wiring.hpp"
#include "app/shell/ui/main_content_view.hpp"
#include "app/shell/ui/main_window.hpp"
#include "app/shell/ui/main_window_alerts.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_folder_chooser.hpp"
#include "tests/app/support/fake_volume_facts.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace quivane::app {
namespace {

namespace fs = std::filesystem;

// The application's delegate and the real card session model over the real bridge, looking for cards under
// `volumes`; the test ties them as it needs.
struct WindowOverRealModel {
    FeedUpdater updater{QUrl(), "1.0"};
    test::FakeDefaultsStore defaults;
    QTemporaryDir projects;
    AppDelegate delegate;
    test::FakeVolumeFacts volumeFacts;
    test::FakeFolderChooser chooser;
    CardSessionModel model;

    explicit WindowOverRealModel(const fs::path& volumes)
        : defaults({{"QuivaneVolumesRoot", QString::fromStdString(volumes.string())}}),
          delegate(updater, defaults, ProjectStore(projects.path())),
          model(services()) {}

private:
    CardSessionServices services() {
        CardSessionServices s;
        s.bridgeFactory = applicationBridgeFactory(defaults);
        s.defaults = &defaults;
        s.projectSelection = &delegate.projectSelectionModel();
        s.volumeFacts = &volumeFacts;
        s.folderChooser = &chooser;
        return s;
    }
};

TEST(MainWindowWithModel, ACardInsertedAtStartBecomesARowOfTheWindow) {
    quivane::test::TempDir temp("quivane-main-window");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    fs::create_directories(volumes / "CARD_A" / "DCIM" / "100CANON");
    quivane::test::write_file(volumes / "CARD_A" / "DCIM" / "100CANON" / "IMG_0001.JPG", "jpeg bytes");
    fs::create_directories(volumes / "DRIVE");

    WindowOverRealModel shown(volumes);
    AppDelegate& delegate = shown.delegate;
    CardSessionModel& model = shown.model;
    CardSessionModelAdapter port(model);
    delegate.setCardSessionModel(&port);

    delegate.openMainWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 1; }, 15000));
    EXPECT_EQ(delegate.content()->contentHeight(), 124.5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.window()->centralWidget()->height() == 125; }, 5000));

    // Closing the window and bringing it back keeps the row.
    delegate.window()->close();
    delegate.showMainWindow();
    EXPECT_EQ(model.rows().size(), 1u);
    EXPECT_EQ(delegate.content()->contentHeight(), 124.5);
}

// The engine finds a catalog too old to bring up to date: it copies it aside, starts a new one, and the main window
// says where the old one went.
TEST(MainWindowWithModel, AnOldCatalogSetAsideIsToldWithWhereItWent) {
    quivane::test::TempDir temp("quivane-old-catalog");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    quivane::test::write_file(volumes / "CARD_A" / "DCIM" / "100CANON" / "IMG_0001.JPG", "jpeg bytes");
    // A catalog of an early version, written with Python's SQLite module: recognising the card opens it.
    const fs::path catalog = temp / "data" / "com.quivane.app" / "catalog.sqlite3";
    fs::create_directories(catalog.parent_path());
    const std::string make =
        "python3 -c \"import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); "
        "c.execute('CREATE TABLE projects(id TEXT)'); c.execute(\\\"INSERT INTO projects VALUES('old')\\\"); "
        "c.execute('PRAGMA user_version = 40'); c.commit()\" '" +
        catalog.string() + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    WindowOverRealModel shown(volumes);
    AppDelegate& delegate = shown.delegate;
    CardSessionModel& model = shown.model;
    CardModelWiring wiring(delegate, model, shown.volumeFacts);  // as the application ties them
    delegate.openMainWindow();
    ASSERT_NE(delegate.alerts(), nullptr);
    followCardModelAlerts(*delegate.alerts(), model);

    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.alerts()->catalogSetAsideAlert() != nullptr; }, 15000));
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(catalog.parent_path())) {
        if (entry.path().filename().native().starts_with("catalog.sqlite3.rebuild-backup-")) {
            backups.push_back(entry.path());
        }
    }
    ASSERT_EQ(backups.size(), 1u);
    QMessageBox* alert = delegate.alerts()->catalogSetAsideAlert();
    EXPECT_EQ(alert->text(), "Catalog started anew");
    EXPECT_TRUE(alert->informativeText().contains("\"" + QString::fromStdString(backups[0].string()) + "\""))
        << alert->informativeText().toStdString();
    alert->buttons()[0]->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.catalogSetAsideBackup().has_value(); }, 5000));
}

// A folder the window does not take, as a source (on the listed card, holding it, on the destination) or as the
// card's destination (on the card): the window says why in an alert, in the interface language, where the user
// looks; the status bar counts the cards. Closing the alert lets the next refusal be said.
TEST(MainWindowWithModel, AFolderRefusedAsASourceOrADestinationIsSaidInAnAlert) {
    quivane::test::TempDir temp("quivane-refused-folders");
    quivane::test::ScopedEnv data("XDG_DATA_HOME", (temp / "data").string());
    const fs::path volumes = temp / "volumes";
    const fs::path dest = temp / "dest";
    quivane::test::write_file(volumes / "CARD_A" / "DCIM" / "100CANON" / "IMG_0001.JPG", "jpeg bytes");
    fs::create_directories(dest / "Cam A");

    WindowOverRealModel shown(volumes);
    AppDelegate& delegate = shown.delegate;
    CardSessionModel& model = shown.model;
    CardModelWiring wiring(delegate, model, shown.volumeFacts);
    delegate.openMainWindow();
    ASSERT_NE(delegate.alerts(), nullptr);
    followCardModelAlerts(*delegate.alerts(), model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 1; }, 15000));
    const std::string card = model.rows()[0].id;

    enum class Chosen { source, destination };
    const auto refused = [&](const fs::path& folder, Chosen as) {
        shown.chooser.choose(QString::fromStdString(folder.string()));
        if (as == Chosen::source) {
            model.addFolderSource();
        } else {
            model.chooseDestination(card);
        }
    };
    const struct {
        fs::path folder;
        Chosen as;
        Language language;
        const char* why;
    } cases[] = {
        {volumes / "CARD_A" / "DCIM", Chosen::source, Language::English, "This card is already listed"},
        {volumes, Chosen::source, Language::English, "This folder holds a listed card"},
        {volumes, Chosen::source, Language::TraditionalChinese, "此資料夾包含清單中的記憶卡"},
        {volumes / "CARD_A" / "Backup", Chosen::destination, Language::English,
         "A destination cannot be on a source or hold one"},
        {volumes / "CARD_A" / "Backup", Chosen::destination, Language::TraditionalChinese,
         "目的地不能位於來源內，也不能包含來源"},
        {dest / "Cam A", Chosen::source, Language::English, "A folder source cannot be on a destination or hold one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The card's destination is chosen before the folder source inside it is.
        if (c.folder == dest / "Cam A") {
            refused(dest, Chosen::destination);
            ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows()[0].destinationRoot == dest.string(); }, 5000));
        }
        const std::optional<std::string> destinationBefore = model.rows()[0].destinationRoot;
        test::InterfaceLanguageScope language(c.language);
        refused(c.folder, c.as);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.alerts()->folderRefusalAlert() != nullptr; }, 5000));
        QMessageBox* alert = delegate.alerts()->folderRefusalAlert();
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->parentWidget(), delegate.window());
        EXPECT_EQ(alert->text(), QString::fromUtf8(c.why));
        EXPECT_EQ(model.rows().size(), 1u);
        EXPECT_EQ(model.rows()[0].destinationRoot, destinationBefore);
        alert->buttons()[0]->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return delegate.alerts()->folderRefusalAlert() == nullptr; }, 5000));
        EXPECT_EQ(model.folderRefusal(), std::nullopt);
    }
}

}  // namespace
}  // namespace quivane::app
