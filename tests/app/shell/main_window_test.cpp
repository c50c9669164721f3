/*
 * Checks the application shell around the main window, mostly by building a real AppDelegate over
 * fake updater, card model and defaults, opening the window and driving it through its actions,
 * signals and buttons. LaunchedWindow is the shared setup: it opens the window and waits until it
 * is exposed before a test inspects geometry, pixels or menus. The tests cover content height
 * figures, the window's look and menus, one reusable Settings window, the updater flag, fitting on
 * a 1200-pixel screen, reopening after close, projects read at launch, the History panel and the
 * named symbols. The screen test re-runs this same test program in a child process so that it gets
 * a screen of a known size.
 */
#include "app/projects/project_selection_model.hpp"
#include "app/shell/content_layout.hpp"
#include "app/base/palette.hpp"
#include "app/shell/updater.hpp"
#include "app/history/ui/history_panel.hpp"
#include "app/shell/ui/app_delegate.hpp"
#include "app/shell/ui/beta_capsule.hpp"
#include "app/shell/ui/main_content_view.hpp"
#include "app/shell/ui/main_window.hpp"
#include "app/shell/ui/status_bar.hpp"
#include "app/base/ui/symbols.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/settings/settings_model.hpp"
#include "app/settings/ui/settings_window.hpp"
#include "tests/app/support/fake_card_session_model.hpp"
#include "tests/app/support/fake_defaults_store.hpp"

#include <QAction>
#include <QtMath>
#include <QScreen>
#include <QFile>
#include <QProcess>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

// Updater whose ability to check is set by the test; it starts unable, and it counts each
// checkForUpdates call so a test can see that the menu action reached it.
class FakeUpdater final : public Updater {
public:
    bool canCheckForUpdates() const override { return canCheck_; }
    void checkForUpdates() override { ++checks; }
    // Emits canCheckForUpdatesChanged on every call, even when the value is unchanged, so the
    // window's action is told each time.
    void setCanCheck(bool canCheck) {
        canCheck_ = canCheck;
        emit canCheckForUpdatesChanged(canCheck);
    }
    int checks = 0;

private:
    bool canCheck_ = false;
};

// Worked from the expected values: no rows give 64 whatever the second argument; with false, one
// row gives 124.5 and a second adds 60.5; with true, the same two cases give 12 and 24 more, so 12
// per row; a row marked true adds another 12 (197 against 185).
TEST(ContentHeight, RowsDividersTheFolderSourceLineAndTheStatusBar) {
    EXPECT_EQ(contentHeight({}, false), 64.0);
    EXPECT_EQ(contentHeight({}, true), 64.0);
    EXPECT_EQ(contentHeight({false}, false), 124.5);
    EXPECT_EQ(contentHeight({false}, true), 136.5);
    EXPECT_EQ(contentHeight({false, false}, false), 185.0);
    EXPECT_EQ(contentHeight({false, false}, true), 209.0);
    EXPECT_EQ(contentHeight({true, false}, false), 197.0);
}

// Separators become "-" so that one expected string list shows both the item texts and where the
// menu is divided.
QStringList actionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QString("-") : action->text());
    return texts;
}

// Members are built in declaration order, so the delegate, declared last, can take the updater,
// model, defaults and projects folder; it is also the first to be destroyed.
struct LaunchedWindow {
    FakeUpdater updater;
    FakeCardSessionModel model;
    test::FakeDefaultsStore defaults;
    QTemporaryDir projectsFolder;
    AppDelegate delegate{updater, defaults, ProjectStore(projectsFolder.path()), &model};
    MainWindow* window() { return delegate.window(); }
    LaunchedWindow() {
        delegate.openMainWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(delegate.window()));
    }
};

// The 64-pixel height is contentHeight with no rows, so a freshly opened window shows only its
// fixed parts; the minimum width is 860 and the title bar has no maximise button.
TEST(MainWindow, OpensDarkAt980By64UnderItsMenus) {
    LaunchedWindow launched;
    MainWindow* window = launched.window();
    EXPECT_EQ(window->windowTitle(), "Quivane");
    EXPECT_EQ(window->centralWidget()->size(), QSize(980, 64));
    EXPECT_EQ(window->centralWidget()->minimumWidth(), 860);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);

    // The status bar under the rows.
    const QImage content = window->centralWidget()->grab().toImage();
    // At y 48 of the 64-high content the pixel must be the status bar's fixed colour, while the
    // middle column at y 16 must show the row surface colour.
    EXPECT_EQ(content.pixelColor(5, 48).rgb(), QColor::fromRgbF(0.09f, 0.096f, 0.11f).rgb());
    EXPECT_EQ(content.pixelColor(490, 16).rgb(), palette::rowSurfaceColor().rgb());

    // The capsule sits at the right end of the menu bar, drawn, and lets clicks through.
    BetaCapsule* capsule = window->betaCapsule();
    // The capsule's rectangle is mapped into menu-bar coordinates; it has to start in the bar's
    // right half and end within 24 pixels of the bar's right edge.
    const QRect inBar(capsule->mapTo(window->menuBar(), QPoint(0, 0)), capsule->size());
    EXPECT_GT(inBar.left(), window->menuBar()->width() / 2);
    EXPECT_LE(window->menuBar()->width() - inBar.right(), 24);
    EXPECT_TRUE(capsule->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage bar = window->menuBar()->grab().toImage();
    // The bar's own colour is sampled 2 pixels in from its right edge at y 1; the capsule counts
    // as drawn if any pixel along its middle row differs from it.
    const QColor barBackground = bar.pixelColor(window->menuBar()->width() - 2, 1);
    bool capsuleDrawn = false;
    for (int x = inBar.left(); x <= inBar.right(); ++x) {
        capsuleDrawn = capsuleDrawn || bar.pixelColor(x, inBar.center().y()) != barBackground;
    }
    EXPECT_TRUE(capsuleDrawn);

    // Asking for the maximised or full-screen state must leave the window as it was.
    window->setWindowState(Qt::WindowMaximized);
    EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
    window->setWindowState(Qt::WindowFullScreen);
    EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
}

// Exactly two menus, in this order, with exactly these items; LaunchedWindow sets no settings
// model and Settings… stays disabled here, while the next test enables it by setting one.
TEST(MainWindow, MenusHoldTheirExactItems) {
    LaunchedWindow launched;
    QList<QMenu*> menus;
    for (QAction* action : launched.window()->menuBar()->actions())
        menus << action->menu();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->title(), "Quivane");
    EXPECT_EQ(actionTexts(menus[0]),
              (QStringList{"About Quivane", "Check for Updates…", "-", "Settings…", "-", "Quit Quivane"}));
    EXPECT_EQ(menus[1]->title(), "Window");
    EXPECT_EQ(actionTexts(menus[1]), QStringList{"Quivane"});
    EXPECT_EQ(launched.window()->quitAction()->shortcut(), QKeySequence("Ctrl+Q"));
    EXPECT_FALSE(launched.window()->settingsAction()->isEnabled());
}

// The menu entry and the status bar's button must both show the same SettingsWindow: after the
// first is closed, the second must bring back that very object, and the model's appeared signal
// fires once per showing, so twice.
TEST(MainWindow, SettingsEntryAndStatusBarButtonOpenOneSettingsWindow) {
    FakeUpdater updater;
    FakeCardSessionModel model;
    test::FakeDefaultsStore defaults;
    QTemporaryDir projectsFolder;
    settings::SettingsServices services;
    services.defaults = &defaults;
    settings::SettingsModel settingsModel(services);
    AppDelegate delegate{updater, defaults, ProjectStore(projectsFolder.path()), &model};
    delegate.setSettingsModel(&settingsModel);
    delegate.openMainWindow();
    QAction* entry = delegate.window()->settingsAction();
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_EQ(entry->shortcut(), QKeySequence("Ctrl+,"));

    QSignalSpy appeared(&settingsModel, &settings::SettingsModel::appeared);
    entry->trigger();
    QPointer<settings::SettingsWindow> opened = delegate.settingsWindow();
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(opened->windowTitle(), "Quivane Settings");
    EXPECT_FALSE(opened->isModal());
    opened->close();
    emit delegate.content()->statusBar()->openSettings();
    // Because a QPointer turns null when its object is deleted, this equality also shows that
    // closing kept the window alive.
    EXPECT_EQ(delegate.settingsWindow(), opened.data());
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(appeared.count(), 2);
}

// The action's enabled state follows each canCheckForUpdatesChanged signal, and one trigger gives
// exactly one check.
TEST(MainWindow, UpdaterFlagDrivesCheckForUpdates) {
    LaunchedWindow launched;
    QAction* check = launched.window()->checkForUpdatesAction();
    EXPECT_FALSE(check->isEnabled());
    launched.updater.setCanCheck(true);
    EXPECT_TRUE(check->isEnabled());
    check->trigger();
    EXPECT_EQ(launched.updater.checks, 1);
    launched.updater.setCanCheck(false);
    EXPECT_FALSE(check->isEnabled());

    // The real updater without a feed never enables it.
    FeedUpdater noFeed(QUrl(), "1.0");
    // A MainWindow built directly over a FeedUpdater with an empty feed URL must start with the
    // action disabled.
    MainWindow window(noFeed);
    EXPECT_FALSE(window.checkForUpdatesAction()->isEnabled());
}

// The window on a screen 1200 pixels high (this test program run again with the offscreen screen of that size): with
// a safety backup set up, eight cards make it taller than the space below where it opened; it grows upwards and its
// frame stays on the screen, with the status bar (and its History and Settings buttons) in view. Twenty cards are
// more than the screen holds: the rows scroll and the status bar stays at the window's bottom, on the screen.
TEST(MainWindowOnItsScreen, EightRowsWithASafetyBackupOnA1200PixelScreenKeepTheWindowOnIt) {
    // Parent run: it writes an offscreen platform configuration with one 1920 by 1200 screen and
    // starts this program again with only this suite selected and the marker variable set, so the
    // child takes the branch below.
    if (qEnvironmentVariable("QUIVANE_TEST_SCREEN_HEIGHT") != QLatin1String("1200")) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString config = dir.filePath(QStringLiteral("screens.json"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"screens":[{"name":"tall","x":0,"y":0,"width":1920,"height":1200,"logicalDpi":96,)"
                   R"("logicalBase":96,"dpr":1}]})");
        file.close();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        environment.insert(QStringLiteral("QUIVANE_TEST_SCREEN_HEIGHT"), QStringLiteral("1200"));
        child.setProcessEnvironment(environment);
        // Merged channels put the child's error output into the same text that is printed when an
        // expectation fails.
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=MainWindowOnItsScreen.*")});
        // The child has 60 seconds; it passes only if it exits normally with code 0 and its
        // summary reports exactly one passed test, which a filter matching nothing would not
        // print.
        ASSERT_TRUE(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        return;
    }
    // Child run: the screen must really be 1200 pixels high, or the numbers below mean nothing.
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->geometry().height(), 1200);
    LaunchedWindow launched;
    // A safety backup is configured, which is why the expected height below calls contentHeight
    // with true.
    launched.defaults.setValue(settings::keys::BackupEnabled, true);
    launched.defaults.setValue(settings::keys::BackupRootPath, QStringLiteral("/media/u/SHUTTLE"));
    launched.defaults.setValue(settings::keys::BackupDisplayName, QStringLiteral("SHUTTLE"));
    launched.defaults.setValue(settings::keys::BackupVolumeUuid, QStringLiteral("5A5A-0001"));
    MainWindow* window = launched.window();
    // The window is centred first, so its growth starts from the middle of the screen rather than
    // from the top.
    window->centreOnScreen();
    const QRect available = screen->availableGeometry();
    StatusBar* bar = launched.delegate.content()->statusBar();
    // A widget counts as on screen when its global rectangle lies inside the available area and
    // some part of it is actually visible.
    const auto onScreen = [&](const QWidget* widget) {
        const QRect shown(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        return available.contains(shown) && !widget->visibleRegion().isEmpty();
    };

    for (const int cards : {8, 20}) {
        SCOPED_TRACE(cards);
        launched.model.setRows(QList<bool>(cards, false));
        // The expected height is the wanted content height rounded up, capped at the available
        // height less the menu bar's preferred height and the frame's decoration (frame height
        // minus window height).
        const int wanted = qCeil(contentHeight(QList<bool>(cards, false), true));
        const int expected = std::min(wanted, available.height() - window->menuBar()->sizeHint().height() -
                                                  (window->frameGeometry().height() - window->geometry().height()));
        // The window follows its content one event-loop turn later, so the height is polled
        // instead of read once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->centralWidget()->height() == expected; }, 3000))
            << window->centralWidget()->height() << " wanted " << expected;
        // Lets pending move and resize events settle before the frame geometry is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(available.contains(window->frameGeometry()))
            << window->frameGeometry().top() << " " << window->frameGeometry().bottom();
        EXPECT_TRUE(onScreen(bar));
        EXPECT_TRUE(onScreen(bar->historyButton()));
        EXPECT_TRUE(onScreen(bar->settingsButton()));
        // The status bar is the content's last line, right at the window's bottom.
        EXPECT_EQ(bar->mapTo(window, QPoint(0, bar->height())).y(), window->height());
    }
}

// Closing only hides: the same window and content come back with their rows, and the model's
// bootstrap call happens only at the first showing.
TEST(MainWindow, CloseThenShowBringsBackTheSameWindowAndRows) {
    LaunchedWindow launched;
    QPointer<MainWindow> window = launched.window();
    QPointer<MainContentView> content = launched.delegate.content();
    EXPECT_EQ(launched.model.calls, std::vector<std::string>{"bootstrap"});  // started when first shown
    launched.model.setRows({false});
    // The window follows its content one turn later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->centralWidget()->height() == 125; }, 2000))
        << window->centralWidget()->height();
    window->close();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());

    launched.delegate.showMainWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.data()));
    EXPECT_EQ(launched.delegate.window(), window.data());
    EXPECT_EQ(launched.delegate.content(), content.data());
    EXPECT_EQ(content->contentHeight(), 124.5);

    // The Window menu's "Quivane" does the same.
    window->close();
    window->showMainWindowAction()->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(launched.model.calls, std::vector<std::string>{"bootstrap"});  // never started twice
}

// The selected-project key holds an uppercase UUID without braces, the form written in both blocks
// here.
TEST(AppDelegate, ReadsSavedProjectsThroughTheStoreAtLaunch) {
    const QString key = "QuivaneNativeLastSelectedProjectId";
    {
        // No projects.json: no projects, and a stored selection naming none is removed.
        FakeUpdater updater;
        test::FakeDefaultsStore defaults;
        // A random id names no saved project, so once no projects are read the delegate must
        // delete the key.
        defaults.setValue(key, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        QTemporaryDir folder;
        AppDelegate delegate(updater, defaults, ProjectStore(folder.path()));
        delegate.openMainWindow();
        EXPECT_TRUE(delegate.projectSelectionModel().projects().isEmpty());
        EXPECT_FALSE(defaults.contains(key));
    }
    FakeUpdater updater;
    test::FakeDefaultsStore defaults;
    QTemporaryDir folder;
    QuivaneProject saved;
    saved.id = QUuid::createUuid();
    saved.name = "Feature";
    // The second block saves one project into the same folder, so the delegate must read it and
    // restore it as the selection.
    ProjectStore writer(folder.path());
    writer.setProjects({saved});
    ASSERT_TRUE(writer.save());
    defaults.setValue(key, saved.id.toString(QUuid::WithoutBraces).toUpper());
    AppDelegate delegate(updater, defaults, ProjectStore(folder.path()));
    delegate.openMainWindow();
    ASSERT_EQ(delegate.projectSelectionModel().projects().size(), 1);
    EXPECT_EQ(delegate.projectSelectionModel().projects().front().name, "Feature");
    EXPECT_EQ(delegate.projectSelectionModel().selectedProjectID(), saved.id);
}

// The History button toggles the panel, whose window must settle on historyPanelOpenFrame computed
// from the main window's frame; on first showing, the list asks the model for the current
// destination's runs.
TEST(AppDelegate, TheHistoryButtonSlidesThePanelOutUnderTheWindowAndQuittingClosesIt) {
    LaunchedWindow launched;
    launched.delegate.setHistoryOperations(&launched.model);
    HistoryPanel* panel = launched.delegate.historyPanel();
    ASSERT_NE(panel, nullptr);
    QToolButton* history = launched.delegate.content()->statusBar()->historyButton();
    history->click();
    ASSERT_TRUE(panel->controller().isOpen());
    ASSERT_NE(panel->window(), nullptr);
    const QRect frame = launched.window()->frameGeometry();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->window()->geometry() == historyPanelOpenFrame(frame); }, 2000));
    // The list asks the card model for the current destination's runs when it is first shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->list()->contentState() == "empty"; }, 2000));
    EXPECT_NE(std::ranges::find(launched.model.calls, "list currentDestination"), launched.model.calls.end());
    history->click();
    EXPECT_FALSE(panel->controller().isOpen());

    // Closing the window releases the panel; shown again, the button works again.
    launched.window()->close();
    // Closing the main window releases the panel's window; applicationWillTerminate must both
    // close the panel and release that window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->window() == nullptr; }, 2000));
    launched.delegate.showMainWindow();
    history->click();
    EXPECT_TRUE(panel->controller().isOpen());
    launched.delegate.applicationWillTerminate();
    EXPECT_FALSE(panel->controller().isOpen());
    EXPECT_EQ(panel->window(), nullptr);
}

// Every listed name must exist and render at size 24 with more than ten fully opaque pixels, each
// exactly the tint's colour; an unknown name reports no symbol and gives a null pixmap.
TEST(Symbols, EveryNamedSymbolDrawsInItsTint) {
    const char* names[] = {"arrow.clockwise",
                           "arrow.down.to.line",
                           "checkmark",
                           "checkmark.circle.fill",
                           "checkmark.shield",
                           "checkmark.shield.fill",
                           "chevron.down",
                           "chevron.right",
                           "chevron.up.chevron.down",
                           "clock",
                           "eject.fill",
                           "exclamationmark.triangle.fill",
                           "externaldrive",
                           "folder",
                           "folder.badge.gearshape",
                           "folder.badge.plus",
                           "folder.fill",
                           "gearshape",
                           "info.circle",
                           "magnifyingglass",
                           "minus.circle",
                           "play.fill",
                           "tray.full",
                           "xmark"};
    const QColor tint = palette::runStatusFailedColor();
    for (const char* name : names) {
        ASSERT_TRUE(hasSymbol(name)) << name;
        const QImage image = symbolPixmap(name, 24, tint).toImage();
        int inked = 0;
        bool onlyTint = true;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are checked, so edge pixels with partial alpha cannot
                // fail the exact colour comparison.
                if (pixel.alpha() == 255) {
                    ++inked;
                    onlyTint = onlyTint && pixel.rgb() == tint.rgb();
                }
            }
        }
        EXPECT_GT(inked, 10) << name;
        EXPECT_TRUE(onlyTint) << name;
    }
    EXPECT_FALSE(hasSymbol("no.such.symbol"));
    EXPECT_TRUE(symbolPixmap("no.such.symbol", 24, tint).isNull());
}

}  // namespace
}  // namespace quivane::app
