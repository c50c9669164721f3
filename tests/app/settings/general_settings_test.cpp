// The settings window's frame and its General section: the model with fakes, the page bound to it offscreen, the
// logo over real files, and the relaunch's wait in the built program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <filesystem>
#include <fstream>

#include "app/platform/defaults_store.hpp"
#include "app/reports/report_branding.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/settings/ui/general_settings_page.hpp"
#include "app/settings/ui/settings_window.hpp"
#include "app/shell/settings_services.hpp"
#include "tests/app/settings/settings_support.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane::app;
using namespace quivane::app::settings;
using quivane::app::test::SettingsHarness;
namespace fs = std::filesystem;
namespace keys = quivane::app::settings::keys;

namespace {

// Expected texts for the model and page, compared whole, so any change of wording in the model
// must be made here too.
const QString kRelaunchFailed = "Relaunch failed. Quit and reopen Quivane to apply the language change.";
const QString kNotAnImage = "The selected file is not a valid PNG or JPEG image.";
const QString kCannotRemove = "Quivane couldn't remove the report logo.";

// Converts a filesystem path through its native string, for every path handed to Qt, the store or
// the fake chooser.
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }
// The arguments each relaunch is expected to start with: the wait flag and this test process's own
// pid, so the new process waits for the one that asked for it.
QStringList pidArguments() { return {"--wait-for-exit", QString::number(QCoreApplication::applicationPid())}; }

// Finds a widget by object name and records a failure naming it when absent, yet still returns the
// null pointer; gtest's ASSERT macros only work in functions returning void, hence EXPECT here.
template <class T>
T* child(QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

}  // namespace

// Without a selection the window shows the General page and the sidebar has no current row.
TEST(SettingsWindow, ListsTheFourSectionsAndShowsGeneralWithoutASelection) {
    SettingsHarness h;
    SettingsWindow window(*h.model);
    EXPECT_EQ(window.windowTitle(), "Quivane Settings");
    // The fixed 740 by 400 size is the same size the placement cases below pass to positionBeside.
    EXPECT_EQ(window.size(), QSize(740, 400));
    QStringList titles;
    for (int row = 0; row < window.sidebar()->count(); ++row)
        titles << window.sidebar()->item(row)->text();
    EXPECT_EQ(titles, (QStringList{"General", "Copy Destinations", "Folder Structure", "Projects"}));
    EXPECT_EQ(window.shownPage()->objectName(), "generalSettingsPage");
    EXPECT_EQ(window.sectionPage(SettingsSection::destinations)->objectName(), "destinationsSettingsPage");
    EXPECT_EQ(window.sectionPage(SettingsSection::folderStructure)->objectName(), "folderStructureSettingsPage");

    // Row 2 is the third title, Folder Structure: a sidebar click writes the section into the
    // model, and the shown page follows.
    window.sidebar()->setCurrentRow(2);
    EXPECT_EQ(h.model->selectedSection(), SettingsSection::folderStructure);
    EXPECT_EQ(window.shownPage(), window.sectionPage(SettingsSection::folderStructure));
    // The binding runs the other way too: clearing the model's selection falls back to the General
    // page and sets the sidebar row to -1.
    h.model->setSelectedSection(std::nullopt);
    EXPECT_EQ(window.shownPage(), window.sectionPage(SettingsSection::general));
    EXPECT_EQ(window.sidebar()->currentRow(), -1);

    // Opening it again raises the same window and runs the show hooks again.
    QSignalSpy appeared(h.model.get(), &SettingsModel::appeared);
    // Each present emits appeared, not only the first, so two calls give a count of 2.
    window.present();
    window.present();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(appeared.count(), 2);
}

// A wheel turned over a closed picker (to scroll the page) chooses nothing: no setting is written, the picker shows
// what it showed, and the event is left for the page around it.
TEST(SettingsWindow, AWheelOverAPickerWritesNoSetting) {
    // Every value is chosen so each picker below is enabled and has a current entry: backups on
    // with drive U1 fill the backup picker, and the date folder on enables its format picker.
    SettingsHarness h({{keys::AppleLanguages, QStringList{"en"}},
                       {keys::CompletionSounds, true},
                       {keys::CompletionSoundName, "Glass"},
                       {keys::FailureSoundName, "Basso"},
                       {keys::BackupEnabled, true},
                       {keys::BackupRootPath, "/media/alex/First"},
                       {keys::BackupVolumeUuid, "U1"},
                       {keys::DateFolderEnabled, true},
                       {keys::DateFolderSelectedFormatPreset, "YYYY/MM/DD"}});
    // A second model over the same h.defaults: it gets the stubbed drive list, while the stored
    // map compared below still records its writes.
    SettingsServices services = h.services(h.defaults, {});
    // Three candidate drives, one without a UUID, so the backup picker holds more than two
    // entries.
    services.listDestinationCandidates = [](const std::vector<std::string>&, const std::optional<std::string>&,
                                            const std::optional<BackupDriveQuestion>&) {
        return BridgeResult<std::vector<VolumeCandidate>>(std::vector<VolumeCandidate>{
            {"/media/alex/First", "First", "ext4", "U1", VolumeRole::destinationCandidate, ""},
            {"/media/alex/Second", "Second", "ext4", std::nullopt, VolumeRole::destinationCandidate, ""},
            {"/media/alex/Third", "Third", "ext4", "U3", VolumeRole::destinationCandidate, ""}});
    };
    SettingsModel model(std::move(services));
    SettingsWindow window(model);
    window.present();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The candidates load asynchronously; the backup picker is only filled once loading ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isLoadingDestinationCandidates(); }, 10'000));
    const std::pair<SettingsSection, const char*> pickers[] = {
        {SettingsSection::general, "languagePicker"},
        {SettingsSection::general, "successSound"},
        {SettingsSection::general, "failureSound"},
        {SettingsSection::destinations, "backupDrivePicker"},
        {SettingsSection::folderStructure, "dateFolderFormat"},
    };
    for (const auto& [section, name] : pickers) {
        SCOPED_TRACE(name);
        // Selects the picker's section first so its page is the one shown when the wheel reaches
        // it.
        model.setSelectedSection(section);
        auto* picker = window.findChild<QComboBox*>(name);
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(picker->isEnabled());
        // More than two entries, so a wheel step either way would have an entry to move to.
        ASSERT_GT(picker->count(), 2);
        const int shown = picker->currentIndex();
        const QVariantMap before = h.defaults.stored;
        // 120 is one wheel notch in Qt's angle delta; the set tries one notch and three notches in
        // each direction.
        for (const int delta : {-120, 120, -120 * 3, 120 * 3}) {
            const QPointF at = QPointF(picker->rect().center());
            QWheelEvent wheel(at, picker->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(picker, &wheel);
            // An ignored event propagates to the parent, which is how the scrolling page still
            // receives it.
            EXPECT_FALSE(wheel.isAccepted()) << "left for the scrolling page";
        }
        EXPECT_EQ(picker->currentIndex(), shown);
        EXPECT_EQ(h.defaults.stored, before);
        // A default LanguageChangeState means no language change was started by a stray wheel on
        // the language picker.
        EXPECT_EQ(model.languageChange(), LanguageChangeState{});
    }
    auto* general = static_cast<GeneralSettingsPage*>(window.sectionPage(SettingsSection::general));
    // No relaunch prompt was created either.
    EXPECT_EQ(general->relaunchPrompt(), nullptr);
}

// The interface font is sized in pixels: captions are drawn at 0.85 of it, not at body size, and Qt is never handed
// a point size it refuses (it warns for each).
TEST(SettingsWindow, CaptionsAreSmallerThanTheBodyTextOfAPixelSizedFont) {
    // Static because the handler must be a captureless lambda to convert to QtMessageHandler, and
    // it still has to reach the list.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg && text.contains(QStringLiteral("QFont"))) warnings << text;
        });
    // The application font is restored after the block so later tests see the original font.
    const QFont appFont = QApplication::font();
    QFont pixels = appFont;
    // Body text at 13 pixels: captions at 0.85 of it give 11.05, checked as 11.
    pixels.setPixelSize(13);
    QApplication::setFont(pixels);
    {
        SettingsHarness h({{keys::BackupEnabled, true}, {keys::DateFolderEnabled, true}});
        SettingsWindow window(*h.model);
        for (const char* name : {"autoImportCaption", "logoCaption", "backupSummary", "ditModeCaption",
                                 "primaryPreview", "backupPreview", "primaryPreviewTitle"}) {
            auto* caption = window.findChild<QWidget*>(name);
            ASSERT_NE(caption, nullptr) << name;
            EXPECT_EQ(caption->font().pixelSize(), 11) << name;
        }
        // Ordinary text keeps the body's 13 pixels.
        EXPECT_EQ(window.findChild<QWidget*>("completionNotifications")->font().pixelSize(), 13);
    }
    QApplication::setFont(appFont);
    qInstallMessageHandler(previous);
    // Checked after the previous handler is back, so a failure's message prints normally.
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST(SettingsWindow, ItsTitleIsTranslatedAndEscapeOrControlWCloseIt) {
    {
        // The language lasts only for this block; the shortcut checks below run in the default
        // language.
        test::InterfaceLanguageScope chinese(Language::TraditionalChinese);
        SettingsHarness h;
        SettingsWindow window(*h.model);
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Quivane 設定"));
    }
    // A fresh harness and window for each key, since each must hide its own window.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        SettingsHarness h;
        SettingsWindow window(*h.model);
        window.present();
        // Key events are sent only once the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // From wherever the focus is in the window: the sidebar, or a page's field.
        window.sidebar()->setFocus();
        QTest::keySequence(&window, keys);
        // The hide may happen after the key event returns, so the test waits up to 5 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 5000));
    }
}

// Worked cases on a 1920 by 1080 screen, with a 12 pixel gap: right of 100..899 gives x 900 + 12 =
// 912; left of 1000 gives 1000 - 12 - 740 = 248; at y 900 the 400 tall window is clamped to 1080 -
// 400 = 680.
TEST(SettingsWindow, ItOpensBesideTheMainWindow) {
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(740, 400);
    struct Case {
        const char* what;
        QRect main;
        QPoint expected;
    };
    // In the last case at x 0 the window overlaps the main window over 440 columns (300 to 739);
    // at the right edge it would overlap 520 (1180 to 1699).
    const Case cases[] = {
        {"room on the right", QRect(100, 100, 800, 600), QPoint(912, 100)},
        {"room only on the left", QRect(1000, 200, 800, 600), QPoint(248, 200)},
        {"kept on the screen", QRect(100, 900, 400, 300), QPoint(512, 680)},
        // No side has room: where it covers the least of the main window, never centred over its rows.
        {"no room either side: pushed to the left edge", QRect(300, 50, 1400, 900), QPoint(0, 50)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(positionBeside(c.main, size, screen), c.expected) << c.what;
    }
    // The slim main window centred on a screen 1600 wide: no side has room, and below it covers least of it.
    const QRect main1600(310, 345, 980, 209);
    // Expected 429 is the main window's centre x, (310 + 1289) / 2 = 799, minus half of 740; y 566
    // below it is clamped to 900 - 400 = 500.
    const QPoint below = positionBeside(main1600, size, QRect(0, 0, 1600, 900));
    EXPECT_EQ(below, QPoint(429, 500));
    const QRect covered = QRect(below, size).intersected(main1600);
    // Overlap is rows 500 to 553, 54 rows by 740 columns, under the 740 by 60 bound.
    EXPECT_LT(covered.width() * covered.height(), 740 * 60);

    SettingsHarness h;
    QWidget main;
    // The offscreen screen is 800 wide: room for the 740 wide window on the right of a narrow main window.
    main.setGeometry(8, 60, 30, 300);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    SettingsWindow window(*h.model);
    window.present(&main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // QRect's right() is inclusive, so equal edges would still share a column; the intersects
    // check rules that out.
    EXPECT_GE(window.frameGeometry().left(), main.frameGeometry().right()) << "beside, not over it";
    EXPECT_FALSE(window.frameGeometry().intersects(main.frameGeometry()));
}

// The old wait pair and the old -AppleLanguages pair are dropped and every other argument is kept
// in order; a chosen language is appended in parenthesised form, and the system option appends
// nothing.
TEST(GeneralSettings, TheRelaunchKeepsTheLaunchArgumentsAndReplacesTheLanguage) {
    SettingsHarness h({{keys::AppleLanguages, QStringList{"en"}}});
    SettingsServices services = h.services(h.defaults, {});
    // Holds a stale pid, 4242, and a stale language, so both replacements are observable.
    services.launchArguments = {
        "-QuivaneVolumesRoot", "/srv/volumes", "--wait-for-exit", "4242", "-AppleLanguages", "(en)",
        "--verbose",           "-style",       "fusion"};
    SettingsModel model(std::move(services));
    model.setSelectedLanguageOption(LanguageOption::traditionalChinese);
    // Each relaunch appends one argument list to the fake's record, giving two lists for two
    // calls.
    model.relaunchForLanguageChange();
    model.setSelectedLanguageOption(LanguageOption::system);
    model.relaunchForLanguageChange();
    const QStringList kept{"-QuivaneVolumesRoot", "/srv/volumes", "--verbose", "-style", "fusion"};
    EXPECT_EQ(h.relauncher.started,
              (QList<QStringList>{pidArguments() + kept + QStringList{"-AppleLanguages", "(zh-Hant)"},
                                  pidArguments() + kept}));
}

// The stored auto-start true is ignored while remember is absent: the model reads false and the
// box is disabled.
TEST(GeneralSettings, RememberAndAutoStartKeepAutoStartBehindRemember) {
    SettingsHarness h({{keys::AutoImportRecognizedCards, true}});
    GeneralSettingsPage page(*h.model);
    auto* autoImport = child<QCheckBox>(page, "autoImportCards");
    // Auto-start stored on reads off and cannot be switched while remember is off.
    EXPECT_FALSE(h.model->autoImportRecognizedCards());
    EXPECT_FALSE(autoImport->isEnabled());
    // Setting auto-start while remember is off writes false, not the requested true.
    h.model->setAutoImportRecognizedCards(true);
    EXPECT_EQ(h.defaults.stored.value(keys::AutoImportRecognizedCards), false);

    // A real click on remember writes true and enables auto-start without switching it on.
    child<QCheckBox>(page, "rememberCards")->click();
    EXPECT_EQ(h.defaults.stored.value(keys::RememberCardsAutomatically), true);
    EXPECT_FALSE(h.model->autoImportRecognizedCards());
    EXPECT_TRUE(autoImport->isEnabled());
    autoImport->click();
    EXPECT_EQ(h.defaults.stored.value(keys::AutoImportRecognizedCards), true);
    EXPECT_TRUE(h.model->autoImportRecognizedCards());

    // Remember off writes false to both; on again leaves auto-start off.
    h.model->setRememberCardsAutomatically(false);
    EXPECT_EQ(h.defaults.stored.value(keys::RememberCardsAutomatically), false);
    EXPECT_EQ(h.defaults.stored.value(keys::AutoImportRecognizedCards), false);
    EXPECT_FALSE(autoImport->isChecked());
    EXPECT_FALSE(autoImport->isEnabled());
    // Remember on again does not bring back the earlier auto-start true.
    h.model->setRememberCardsAutomatically(true);
    EXPECT_FALSE(h.model->autoImportRecognizedCards());
    EXPECT_FALSE(autoImport->isChecked());
}

TEST(GeneralSettings, ChoosingALanguageStoresItAndRelaunchesWithItsArguments) {
    SettingsHarness h({{keys::AppleLanguages, QStringList{"en"}}});
    QSignalSpy quit(h.model.get(), &SettingsModel::quitRequested);
    EXPECT_EQ(h.model->selectedLanguageOption(), LanguageOption::english);

    // The option shown already: nothing written, nothing asked.
    h.model->setSelectedLanguageOption(LanguageOption::english);
    EXPECT_EQ(h.defaults.writes, 0);
    EXPECT_EQ(h.model->languageChange(), LanguageChangeState{});

    // The system option removes the language key rather than storing an empty list.
    h.model->setSelectedLanguageOption(LanguageOption::system);
    EXPECT_FALSE(h.defaults.stored.contains(keys::AppleLanguages));
    EXPECT_EQ(h.model->languageChange(), (LanguageChangeState{true, true, std::nullopt}));
    h.model->relaunchForLanguageChange();
    // A system relaunch passes only the wait arguments; there is no language to append.
    EXPECT_EQ(h.relauncher.started, QList<QStringList>{pidArguments()});
    // A relaunch that starts asks the application to quit, once.
    EXPECT_EQ(quit.count(), 1);

    SettingsHarness chinese;
    // With nothing stored, choosing Traditional Chinese stores the single tag zh-Hant, and the
    // relaunch passes it as "(zh-Hant)".
    chinese.model->setSelectedLanguageOption(LanguageOption::traditionalChinese);
    EXPECT_EQ(chinese.defaults.stored.value(keys::AppleLanguages), QStringList{"zh-Hant"});
    chinese.model->relaunchForLanguageChange();
    EXPECT_EQ(chinese.relauncher.started, QList<QStringList>{pidArguments() << "-AppleLanguages"
                                                                            << "(zh-Hant)"});
}

TEST(GeneralSettings, AFailedRelaunchShowsItsTextAndKeepsRunning) {
    SettingsHarness h;
    // The fake now reports that starting the new process failed.
    h.relauncher.succeeds = false;
    GeneralSettingsPage page(*h.model);
    QSignalSpy quit(h.model.get(), &SettingsModel::quitRequested);
    // With nothing stored the shown option is not English, so this counts as a change.
    h.model->setSelectedLanguageOption(LanguageOption::english);
    h.model->relaunchForLanguageChange();
    EXPECT_EQ(h.model->languageChange(), (LanguageChangeState{true, false, kRelaunchFailed}));
    EXPECT_EQ(child<QLabel>(page, "languageRelaunchError")->text(), kRelaunchFailed);
    EXPECT_FALSE(child<QLabel>(page, "languageRelaunchError")->isHidden());
    // A failed relaunch does not ask to quit, so the application keeps running.
    EXPECT_EQ(quit.count(), 0);

    // A settings file that cannot be written: its folder's name is taken by a plain file.
    quivane::test::TempDir dir;
    quivane::test::write_file(dir / "config", "not a folder");
    // The store's file would be inside config, which is a plain file, so writing fails.
    platform::LinuxDefaultsStore unwritable(q(dir / "config"));
    SettingsHarness second;
    // The second harness supplies fresh fakes, but the model reads and writes the unwritable
    // store.
    SettingsModel model(second.services(unwritable, {}));
    QSignalSpy quitSecond(&model, &SettingsModel::quitRequested);
    model.setSelectedLanguageOption(LanguageOption::traditionalChinese);
    model.relaunchForLanguageChange();
    EXPECT_EQ(model.languageChange().relaunchError, kRelaunchFailed);
    // The failure surfaces as the same relaunch error and no process is started.
    EXPECT_TRUE(second.relauncher.started.isEmpty());
    EXPECT_EQ(quitSecond.count(), 0);
}

TEST(GeneralSettings, LaterThenShowingAgainIsIdleWithTheStoredOption) {
    SettingsHarness h;
    SettingsWindow window(*h.model);
    auto* page = static_cast<GeneralSettingsPage*>(window.sectionPage(SettingsSection::general));
    auto* picker = child<QComboBox>(*page, "languagePicker");
    // Index 2 is Traditional Chinese, as the checks after showing again confirm; setCurrentIndex
    // alone emits no activated, so it is emitted by hand as a user's choice would.
    picker->setCurrentIndex(2);
    emit picker->activated(2);
    ASSERT_NE(page->relaunchPrompt(), nullptr);
    EXPECT_EQ(page->relaunchPrompt()->text(), "Relaunch required to change language");
    EXPECT_EQ(page->relaunchPrompt()->informativeText(), "Quivane will relaunch to apply the new language.");
    // Later leaves the stored choice and clears any pending state without starting a relaunch.
    page->relaunchPrompt()->findChild<QPushButton*>("relaunchLater")->click();
    EXPECT_EQ(h.model->languageChange(), (LanguageChangeState{true, false, std::nullopt}));
    EXPECT_TRUE(h.relauncher.started.isEmpty());

    // Showing the window again resets the change state but keeps the chosen option in the picker.
    window.present();
    EXPECT_EQ(h.model->languageChange(), LanguageChangeState{});
    EXPECT_EQ(h.model->selectedLanguageOption(), LanguageOption::traditionalChinese);
    EXPECT_EQ(picker->currentText(), QString::fromUtf8("繁體中文"));

    // A regional English tag first, set by the system, is not the application's English.
    for (const QStringList& stored : {QStringList{"en-GB"}, QStringList{"en-US", "en"}, QStringList{}}) {
        SettingsHarness regional({{keys::AppleLanguages, stored}});
        EXPECT_EQ(regional.model->selectedLanguageOption(), LanguageOption::system) << stored.join(",").toStdString();
    }
}

TEST(GeneralSettings, CompanyNameLineBreaksBecomeSpaces) {
    // Each of \n, \r, U+2028, U+2029, U+0085 and \v becomes one space, so \r\n gives two, and
    // surrounding spaces are not trimmed.
    const std::vector<std::pair<QString, QString>> cases{
        {"A\nB", "A B"},
        {"A\r\nB", "A  B"},
        {QString("A") + QChar(0x2028) + "B", "A B"},
        {QString("A") + QChar(0x2029) + QChar(0x0085) + "B\v", "A  B "},
        {"  Plain  ", "  Plain  "},
    };
    SettingsHarness h;
    for (const auto& [typed, stored] : cases) {
        h.model->setReportBrandingCompanyName(typed);
        EXPECT_EQ(h.defaults.stored.value(keys::ReportBrandingCompanyName), stored) << typed.toStdString();
    }
}

TEST(GeneralSettings, LogoIsStoredReplacedAndRemovedByItsTwoNamesOnly) {
    quivane::test::TempDir dir;
    // The branding store's folder; the fixed logo names are checked there with fs::exists.
    const fs::path app = dir / "app";
    QImage picture(6, 4, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    fs::create_directories(dir / "in");
    ASSERT_TRUE(picture.save(q(dir / "in/logo.png"), "PNG"));
    ASSERT_TRUE(picture.save(q(dir / "in/photo.jpeg"), "JPG"));
    // A .png name holding text, so the type is judged by content, not by extension.
    quivane::test::write_file(dir / "in/text.png", "not an image");

    SettingsHarness h({}, reportLogoFiles(ReportBrandingStore(q(app))));
    GeneralSettingsPage page(*h.model);
    auto* choose = child<QPushButton>(page, "chooseLogo");
    EXPECT_EQ(choose->text(), "Choose logo…");
    EXPECT_TRUE(child<QPushButton>(page, "removeLogo")->isHidden());

    // The fake chooser returns queued answers in order, one per chooseReportLogo call.
    h.chooser.choose(q(dir / "in/logo.png"));
    h.model->chooseReportLogo();
    ASSERT_EQ(h.chooser.asked.size(), 1);
    EXPECT_EQ(h.chooser.asked[0].title, "Choose Report Logo");
    EXPECT_EQ(h.chooser.asked[0].buttonText, "Choose logo");
    EXPECT_EQ(h.chooser.asked[0].message, "Choose a PNG or JPEG image for PDF reports.");
    // The file is stored under a fixed name, not its original logo.png.
    EXPECT_EQ(h.defaults.stored.value(keys::ReportBrandingLogoFilename), "report-logo.png");

    h.chooser.choose(q(dir / "in/photo.jpeg"));
    h.model->chooseReportLogo();
    // A .jpeg source is stored as report-logo.jpg, and the earlier png is deleted, so one logo
    // file remains.
    EXPECT_EQ(h.defaults.stored.value(keys::ReportBrandingLogoFilename), "report-logo.jpg");
    EXPECT_TRUE(fs::exists(app / "report-logo.jpg"));
    EXPECT_FALSE(fs::exists(app / "report-logo.png"));
    EXPECT_EQ(choose->text(), "Replace logo…");
    EXPECT_FALSE(child<QLabel>(page, "logoPreview")->pixmap().isNull());

    // Not an image: the error, and the stored logo and its name as they were; a cancel then keeps the error.
    h.chooser.choose(q(dir / "in/text.png"));
    h.chooser.cancel();
    h.model->chooseReportLogo();
    h.model->chooseReportLogo();
    EXPECT_EQ(h.model->reportBrandingError(), kNotAnImage);
    EXPECT_EQ(child<QLabel>(page, "reportBrandingError")->text(), kNotAnImage);
    EXPECT_EQ(h.defaults.stored.value(keys::ReportBrandingLogoFilename), "report-logo.jpg");
    EXPECT_TRUE(fs::exists(app / "report-logo.jpg"));

    // Removing deletes the file, stores an empty name and clears the error.
    h.model->removeReportLogo();
    EXPECT_EQ(h.model->reportBrandingLogoFilename(), "");
    EXPECT_EQ(h.model->reportBrandingError(), std::nullopt);
    EXPECT_FALSE(fs::exists(app / "report-logo.jpg"));
    EXPECT_EQ(choose->text(), "Choose logo…");

    // A stored name outside the two is neither shown nor removed, and the file it names stays.
    quivane::test::write_file(dir / "x", "keep me");
    ASSERT_TRUE(picture.save(q(app / "other.png"), "PNG"));
    // ../x would name a file outside the store's folder, other.png a valid image inside it;
    // neither is loaded, removal fails with its error and leaves the stored name and the file.
    for (const QString& name : {QString("../x"), QString("other.png")}) {
        // Written straight into the fake store, skipping the model's choose path.
        h.defaults.setValue(keys::ReportBrandingLogoFilename, name);
        EXPECT_EQ(h.model->reportLogo(), std::nullopt);
        h.model->removeReportLogo();
        EXPECT_EQ(h.model->reportBrandingError(), kCannotRemove);
        EXPECT_EQ(h.model->reportBrandingLogoFilename(), name);
    }
    EXPECT_TRUE(fs::exists(dir / "x"));
    EXPECT_TRUE(fs::exists(app / "other.png"));
}

TEST(GeneralSettings, PreviewPlaysTheSelectedSoundOnlyWhileSoundsAreOn) {
    struct Case {
        QString name;
        bool soundsOn;
        QStringList played;
    };
    // A name of None or an empty name plays nothing even with sounds on, and sounds off plays
    // nothing whatever the name.
    const std::vector<Case> cases{{"Ping", true, {"Ping"}}, {"None", true, {}}, {"", true, {}}, {"Ping", false, {}}};
    for (const Case& c : cases) {
        SettingsHarness h({{keys::CompletionSounds, c.soundsOn}, {keys::CompletionSoundName, c.name}});
        GeneralSettingsPage page(*h.model);
        page.findChild<QPushButton*>("successSoundPreview")->click();
        EXPECT_EQ(h.player.played, c.played) << c.name.toStdString() << c.soundsOn;
    }

    SettingsHarness h({{keys::FailureSoundName, "Funk"}});
    GeneralSettingsPage page(*h.model);
    auto* failure = child<QComboBox>(page, "failureSound");
    // 15 entries in the failure sound picker; Funk is shown from the store.
    EXPECT_EQ(failure->count(), 15);
    EXPECT_EQ(failure->currentText(), "Funk");
    // With no success sound stored, Glass is shown.
    EXPECT_EQ(child<QComboBox>(page, "successSound")->currentText(), "Glass");
    page.findChild<QPushButton*>("failureSoundPreview")->click();
    EXPECT_EQ(h.player.played, QStringList{"Funk"});
    // Sounds off: both pickers hide, their names stay.
    child<QCheckBox>(page, "completionSounds")->click();
    EXPECT_EQ(h.defaults.stored.value(keys::CompletionSounds), false);
    EXPECT_TRUE(child<QWidget>(page, "successSoundRow")->isHidden());
    EXPECT_TRUE(child<QWidget>(page, "failureSoundRow")->isHidden());
    EXPECT_EQ(h.defaults.stored.value(keys::FailureSoundName), "Funk");
}

TEST(Relaunch, TheNewProcessWaitsForTheOldOneToEnd) {
    QProcess old;
    // The pid passed to the wait flag belongs to a 60 second sleep, which the test kills when the
    // wait should end.
    old.start("sleep", {"60"});
    ASSERT_TRUE(old.waitForStarted());
    quivane::test::TempDir dir;
    fs::create_directories(dir / "volumes");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display variables, and config and temporary files go under the test's folder, so the
    // config check below sees only this run.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("XDG_CONFIG_HOME", q(dir / "config"));
    env.insert("TMPDIR", q(dir.path()));
    QProcess relaunched;
    relaunched.setProcessEnvironment(env);
    // QUIVANE_APP_EXECUTABLE is the path of the built program.
    relaunched.start(QUIVANE_APP_EXECUTABLE, {"--wait-for-exit", QString::number(old.processId()),
                                              "--bridge-smoke-count", "1", "-QuivaneVolumesRoot", q(dir / "volumes")});
    ASSERT_TRUE(relaunched.waitForStarted());
    // After 1.5 seconds the new process is still waiting and has printed nothing.
    EXPECT_FALSE(relaunched.waitForFinished(1500));
    EXPECT_TRUE(relaunched.readAllStandardOutput().isEmpty());
    // Nothing has been opened either: the settings file is written only after the wait.
    EXPECT_FALSE(fs::exists(dir / "config"));

    // Once the old process ends, the new one must finish within 30 seconds and print the smoke
    // call's result.
    old.kill();
    ASSERT_TRUE(old.waitForFinished());
    ASSERT_TRUE(relaunched.waitForFinished(30'000));
    EXPECT_TRUE(relaunched.readAllStandardOutput().startsWith("BRIDGE_SMOKE_CALL 1\nOK code=0"));
}
