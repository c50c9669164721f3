// The main window's project alerts and the height follower, shown offscreen over a real project store, scripted
// snapshots and the card model as a fake.
#include "app/projects/project_selection_model.hpp"
#include "app/shell/project_application.hpp"
#include "app/shell/ui/main_window.hpp"
#include "app/shell/ui/main_window_alerts.hpp"
#include "app/shell/ui/window_height_follower.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/idle_updater.hpp"
#include "tests/app/support/fake_destination_bookmarks.hpp"
#include "tests/app/support/fake_project_target.hpp"
#include "tests/app/support/fake_volume_facts.hpp"

#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/app/support/interface_language.hpp"

namespace quivane::app {
namespace {

// Delivers what was posted (queued calls, layout requests, deferred updates): what the widgets would do next has been
// done.
void deliverPosted() {
    // Two passes: events posted by handlers during the first pass, such as a deferred update from
    // a queued call, are delivered by the second.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

// Button labels in the box's button order, which the tests compare and index into when clicking.
QStringList buttonTexts(const QMessageBox* box) {
    QStringList texts;
    for (const QAbstractButton* button : box->buttons())
        texts << button->text();
    return texts;
}

// A shown main window with alerts over a ProjectApplication whose snapshot provider answers from
// `snapshot`. Members are built in declaration order, so the window exists before the alerts, and
// the folder and defaults exist before the selection. The selection starts with no projects.
struct AlertedWindow {
    test::IdleUpdater updater;
    MainWindow window{updater};
    QTemporaryDir folder;
    test::FakeDefaultsStore defaults;
    std::shared_ptr<test::FakeDestinationBookmarks> bookmarks = std::make_shared<test::FakeDestinationBookmarks>();
    test::FakeVolumeFacts volumes;
    test::FakeProjectTarget target;
    ProjectSelectionModel selection{ProjectStore(folder.path()), {}, defaults};
    // Starts as a failure, so a save ends in the error alert unless a test assigns a snapshot
    // first.
    std::expected<ProjectSnapshot, QString> snapshot =
        std::unexpected(QString("Choose a destination before saving a Project."));
    // The provider reads `snapshot` at the moment it is asked and calls `done` at once, so the
    // save does not wait on anything.
    ProjectApplication projects{target, selection, defaults, bookmarks, volumes, [this](auto done) { done(snapshot); }};
    MainWindowAlerts alerts{&window, projects};
    // The window is shown and exposed first, so that window-modal alerts have a visible parent.
    AlertedWindow() {
        window.setCentralWidget(new QWidget);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

// Save stays disabled while the field holds only blanks and becomes enabled once it has other
// text. The draft keeps the text as typed, leading blanks included.
TEST(MainWindowAlerts, TheNamePromptSavesOnlyANameWithMoreThanBlanks) {
    AlertedWindow shown;
    shown.projects.beginSaveCurrentSetup();
    ASSERT_NE(shown.alerts.projectNamePrompt(), nullptr);
    EXPECT_TRUE(shown.alerts.projectNamePrompt()->isVisible());
    EXPECT_EQ(shown.alerts.projectNamePrompt()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(shown.alerts.projectNameField()->placeholderText(), "Project name");
    QPushButton* save = shown.alerts.projectNameSaveButton();
    EXPECT_EQ(save->text(), "Save");
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(shown.alerts.projectNameField(), "  ");
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(shown.alerts.projectNameField(), "Feature");
    EXPECT_TRUE(save->isEnabled());
    EXPECT_EQ(shown.projects.projectNameDraft(), "  Feature");

    // Save with no destination: the prompt closes and the error alert says why.
    save->click();
    // The save's outcome arrives through posted events, so they are delivered before looking for
    // the alert.
    deliverPosted();
    EXPECT_FALSE(shown.projects.projectNamePromptPresented());
    // The alert shows a fixed title and, as its detail, the failure message from the snapshot
    // provider.
    QMessageBox* error = shown.alerts.projectOperationErrorAlert();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), "Project could not be saved");
    EXPECT_EQ(error->informativeText(), "Choose a destination before saving a Project.");
    EXPECT_EQ(buttonTexts(error), QStringList{"OK"});
    error->buttons()[0]->click();
    deliverPosted();
    EXPECT_FALSE(shown.projects.projectOperationError()) << "closing the alert clears the error";

    // Cancel saves nothing and ends the prompt.
    shown.projects.beginSaveCurrentSetup();
    // A fresh prompt does not carry the text typed for the previous one.
    EXPECT_EQ(shown.alerts.projectNameField()->text(), "") << "the prompt opens empty";
    // reject() ends the prompt, checked without delivering posted events, and the selection stays
    // empty.
    shown.alerts.projectNamePrompt()->reject();
    EXPECT_FALSE(shown.projects.projectNamePromptPresented());
    EXPECT_TRUE(shown.selection.projects().isEmpty());
}

// A save whose snapshot has bookmark failures still saves the project and warns. The warning is
// plain text, so markup in a failure path shows as written.
TEST(MainWindowAlerts, TheWarningListsTheDestinationsLeftOutAndPlainTextStaysPlain) {
    AlertedWindow shown;
    ProjectSnapshot taken;
    taken.destinationBookmarks = {{ProjectDestinationRole::primary, "bookmark:/media/DRIVE"}};
    // The failure holds tag-like text, which the checks below expect to appear unchanged in the
    // detail.
    taken.destinationBookmarkFailures = {"/media/<i>GONE</i>: No such file or directory"};
    shown.snapshot = taken;
    shown.projects.beginSaveCurrentSetup();
    shown.projects.setProjectNameDraft("Feature");
    shown.alerts.projectNameSaveButton()->click();
    deliverPosted();
    ASSERT_EQ(shown.selection.projects().size(), 1);
    QMessageBox* warning = shown.alerts.projectBookmarkWarningAlert();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text(), "Project saved without unavailable destinations");
    EXPECT_EQ(warning->textFormat(), Qt::PlainText);
    // The detail is a header line, a newline, then the failures.
    EXPECT_EQ(warning->informativeText(),
              "Could not create destination bookmarks:\n/media/<i>GONE</i>: No such file or directory");
    EXPECT_FALSE(Qt::mightBeRichText(warning->informativeText())) << "shown as it is";
    EXPECT_EQ(buttonTexts(warning), QStringList{"OK"});
    warning->buttons()[0]->click();
    deliverPosted();
    EXPECT_FALSE(shown.projects.projectBookmarkWarningPresented());
}

// Each answer to the backup question calls only its own callback, and the default button is
// Cancel.
TEST(MainWindowAlerts, TheBackupDriveQuestionAndTheWrongCardWarningCallTheirOperations) {
    AlertedWindow shown;
    for (const bool turnOff : {true, false}) {
        QStringList calls;
        // The drive name carries angle brackets and appears unchanged inside the quoted text. The
        // second argument false gives the unplugged wording; a later test passes true.
        shown.alerts.showBackupUnavailablePrompt(
            "Backup <Drive>", false, [&] { calls << "turn off"; }, [&] { calls << "cancel"; });
        QMessageBox* prompt = shown.alerts.backupUnavailablePrompt();
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->windowModality(), Qt::WindowModal);
        EXPECT_EQ(prompt->text(), "Backup drive not connected");
        EXPECT_EQ(prompt->informativeText(),
                  "The safety backup drive \"Backup <Drive>\" isn't mounted. Continue without a "
                  "safety backup, or connect the drive and rescan.");
        EXPECT_EQ(buttonTexts(prompt), (QStringList{"Turn Off Safety Backup", "Cancel"}));
        EXPECT_EQ(prompt->defaultButton()->text(), "Cancel");
        // Buttons come in the order Turn Off, then Cancel, so index 0 turns the backup off.
        prompt->buttons()[turnOff ? 0 : 1]->click();
        deliverPosted();
        EXPECT_EQ(calls, QStringList{turnOff ? "turn off" : "cancel"});
    }
    // Return and Escape cancel: turning the backup off takes its own button.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        QStringList calls;
        shown.alerts.showBackupUnavailablePrompt(
            "Backup", false, [&] { calls << "turn off"; }, [&] { calls << "cancel"; });
        // A QPointer, because the prompt is deleted once it closes. The wait below ends when the
        // pointer becomes null, or after 5000 ms.
        QPointer<QMessageBox> prompt = shown.alerts.backupUnavailablePrompt();
        ASSERT_NE(prompt, nullptr);
        // Key clicks need the prompt to be on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt));
        QTest::keyClick(prompt, key);
        EXPECT_TRUE(QTest::qWaitFor([&] { return prompt.isNull(); }, 5000));
        EXPECT_EQ(calls, QStringList{"cancel"}) << "key " << key;
    }

    bool dismissed = false;
    // The wrong-card warning has one OK button, and clicking it calls the dismissal callback.
    shown.alerts.showCameraMismatchPrompt([&] { dismissed = true; });
    QMessageBox* warning = shown.alerts.cameraMismatchPrompt();
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->text(), "Possible wrong card");
    EXPECT_EQ(warning->informativeText(),
              "This card previously had footage from a different camera. Check that you "
              "inserted the intended card before reusing it.");
    EXPECT_EQ(buttonTexts(warning), QStringList{"OK"});
    warning->buttons()[0]->click();
    deliverPosted();
    EXPECT_TRUE(dismissed);
}

// A backup drive a row reads from is connected: the question names it as the source it is, never as unplugged, in
// the interface language, with the same two answers.
TEST(MainWindowAlerts, TheBackupDriveQuestionNamesADriveReadAsASourceAsOne) {
    // Each case holds an interface language and the exact title and text expected in it.
    struct Case {
        Language language;
        const char* title;
        const char* text;
    };
    const Case cases[] = {
        {Language::English, "Backup drive is a source",
         "The safety backup drive \"SOUND\" is connected, but it is read as a source, and a drive being read takes no "
         "backup. Continue without a safety backup, or eject or remove that source and start again."},
        {Language::TraditionalChinese, "備份硬碟是來源",
         "安全備份硬碟「SOUND」已連接，但正作為來源讀取，而正被讀取的硬碟不接受備份。請在沒有安全備份的情況下繼續，"
         "或退出或移除該來源後重新開始。"},
    };
    for (const Case& c : cases) {
        // The language scope is opened before the window and alerts are built, so their texts come
        // in that language.
        app::test::InterfaceLanguageScope scope(c.language);
        AlertedWindow shown;
        QStringList calls;
        // true marks the drive as read as a source, which selects the source wording instead of
        // the unplugged one.
        shown.alerts.showBackupUnavailablePrompt(
            "SOUND", true, [&] { calls << "turn off"; }, [&] { calls << "cancel"; });
        QMessageBox* prompt = shown.alerts.backupUnavailablePrompt();
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(prompt->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(prompt->informativeText(), QString::fromUtf8(c.text));
        // The same two answers as the unplugged wording; index 0 still turns the backup off.
        EXPECT_EQ(prompt->buttons().size(), 2);
        prompt->buttons()[0]->click();
        deliverPosted();
        EXPECT_EQ(calls, QStringList{"turn off"});
    }
}

// The alert quotes the set-aside path in full, inside double quotes, and calls its callback when
// OK is clicked.
TEST(MainWindowAlerts, ACatalogSetAsideIsToldWithWhereTheOldOneWent) {
    AlertedWindow shown;
    bool dismissed = false;
    shown.alerts.showCatalogSetAsideAlert("/data/catalog.sqlite3.rebuild-backup-20260620T090502Z",
                                          [&] { dismissed = true; });
    QMessageBox* alert = shown.alerts.catalogSetAsideAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert->text(), "Catalog started anew");
    EXPECT_EQ(alert->informativeText(),
              "The catalog was made by an older version of Quivane and could not be brought up to date, so a new, "
              "empty one was started. The old catalog was kept as "
              "\"/data/catalog.sqlite3.rebuild-backup-20260620T090502Z\".");
    EXPECT_EQ(buttonTexts(alert), QStringList{"OK"});
    alert->buttons()[0]->click();
    deliverPosted();
    EXPECT_TRUE(dismissed);
}

// A folder refused (a destination inside a folder source, a folder on a card the list shows, a folder the engine
// could not be asked about) is told in an alert: the status bar shows the count of cards, then its counters once a
// card was offloaded. The engine's sentence, when there is one, goes below the words.
TEST(MainWindowAlerts, AFolderSourceRefusedIsAnsweredWithTheRightWords) {
    // Each case pairs a way to show an alert with the accessor for the box it shows (a member
    // function pointer), plus the expected title and detail.
    struct Case {
        std::function<void(MainWindowAlerts&, std::function<void()>)> show;
        QMessageBox* (MainWindowAlerts::*shown)() const;
        const char* text;
        const char* detail;
    };
    // Wraps showFolderRefusalAlert with its reason and detail bound, giving it the same
    // two-argument shape as showFolderSourceDestinationAlert.
    const auto refusal = [](const char* why, const char* detail) {
        return [why, detail](MainWindowAlerts& alerts, std::function<void()> dismissed) {
            alerts.showFolderRefusalAlert(why, detail, std::move(dismissed));
        };
    };
    for (const Case& c :
         {Case{&MainWindowAlerts::showFolderSourceDestinationAlert, &MainWindowAlerts::folderSourceDestinationAlert,
               "Choose a destination outside the source folder.", ""},
          Case{refusal("This card is already listed", ""), &MainWindowAlerts::folderRefusalAlert,
               "This card is already listed", ""},
          Case{refusal("The folder could not be checked", "engine_error: no bridge"),
               &MainWindowAlerts::folderRefusalAlert, "The folder could not be checked", "engine_error: no bridge"}}) {
        SCOPED_TRACE(c.text);
        // A fresh window for each case, so no alert from an earlier case is still open.
        AlertedWindow shown;
        bool dismissed = false;
        c.show(shown.alerts, [&] { dismissed = true; });
        QMessageBox* alert = (shown.alerts.*c.shown)();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(alert->text(), c.text);
        // An empty detail gives an empty informative text; otherwise the engine's sentence appears
        // as given.
        EXPECT_EQ(alert->informativeText(), c.detail);
        EXPECT_EQ(buttonTexts(alert), QStringList{"OK"});
        alert->buttons()[0]->click();
        deliverPosted();
        EXPECT_TRUE(dismissed);
    }
}

// A second refusal while the alert of the first is open says itself in that alert: one alert, the latest words.
TEST(MainWindowAlerts, ARefusalWhileTheLastIsOpenReplacesItsWords) {
    // A second refusal reuses the open box: same pointer, new title, and the detail emptied
    // because the new refusal has none. One click on OK brings one dismissal in total, not one per
    // refusal.
    AlertedWindow shown;
    int dismissed = 0;
    shown.alerts.showFolderRefusalAlert("The folder could not be checked", "engine_error: no bridge",
                                        [&] { ++dismissed; });
    QMessageBox* first = shown.alerts.folderRefusalAlert();
    ASSERT_NE(first, nullptr);
    shown.alerts.showFolderRefusalAlert("This folder holds a listed card", "", [&] { ++dismissed; });
    EXPECT_EQ(shown.alerts.folderRefusalAlert(), first);
    EXPECT_EQ(first->text(), "This folder holds a listed card");
    EXPECT_EQ(first->informativeText(), "");
    first->buttons()[0]->click();
    deliverPosted();
    EXPECT_EQ(dismissed, 1);
}

// The follower's height reaches the central widget only after posted events are delivered, hence
// deliverPosted after each step.
TEST(WindowHeightFollower, TheWindowTakesEachContentHeightOneTurnLaterKeepingItsWidth) {
    test::IdleUpdater updater;
    MainWindow window(updater);
    window.setCentralWidget(new QWidget);
    // The first size is the one the widget takes and the second its minimum, as the checks below
    // expect: width 1000, minimum width 860.
    window.setContentSize(QSize(1000, 64), QSize(860, 64));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    WindowHeightFollower follower(&window);
    const struct {
        double wanted;
        int pixels;
    } steps[] = {{64, 64}, {124.5, 125}, {136.5, 137}, {185, 185}, {209, 209}, {197, 197}, {20, 32}};
    for (const auto& step : steps) {
        follower.setContentHeight(step.wanted);
        deliverPosted();
        EXPECT_EQ(window.centralWidget()->height(), step.pixels) << step.wanted;
        EXPECT_EQ(window.centralWidget()->width(), 1000) << step.wanted;
        EXPECT_EQ(window.centralWidget()->minimumSize(), QSize(860, step.pixels)) << step.wanted;
    }
    // A move of not more than half a point is not followed.
    follower.setContentHeight(124.5);
    deliverPosted();
    // 124.8 is only 0.3 above 124.5, so the scheduled height stays at 124.5.
    follower.setContentHeight(124.8);
    EXPECT_EQ(follower.scheduledContentHeight(), 124.5);
}

}  // namespace
}  // namespace quivane::app
