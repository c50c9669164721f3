// The report sheet offscreen: its exporting state, and where its project information goes as it closes (the
// project in projects.json, the five settings when that project is selected, nowhere without a project).
#include "app/reports/ui/report_export_sheet.hpp"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/settings/defaults_keys.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/interface_language.hpp"
#include "tests/app/support/tmpfs_mount.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app {
namespace {

namespace keys = settings::keys;

// A file that cannot be opened reads as an empty array, so the before-and-after snapshots below
// compare equal whether the file is missing or unchanged.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The second constructor argument starts the sheet in its exporting state; setExporting(false)
// must then re-enable the same nine controls and restore the button title.
TEST(ReportExportSheet, ExportingDisablesEveryFieldAndButton) {
    ReportExportSheet sheet({"Film", "Day 1", {{keys::ReportProjectInfoDIT, "Kim"}}}, true);
    EXPECT_EQ(sheet.width(), 380);
    EXPECT_EQ(sheet.exportButton()->text(), "Exporting...");
    std::vector<QWidget*> controls{sheet.projectNameField(), sheet.shootDayField(), sheet.cancelButton(),
                                   sheet.exportButton()};
    // Five project-information fields, indexed 0 to 4; the DIT value passed in the values map
    // shows up in field 3.
    for (int i = 0; i < 5; ++i)
        controls.push_back(sheet.infoField(i));
    for (QWidget* control : controls)
        EXPECT_FALSE(control->isEnabled());
    EXPECT_EQ(sheet.infoField(3)->text(), "Kim");
    sheet.setExporting(false);
    EXPECT_EQ(sheet.exportButton()->text(), "Export");
    for (QWidget* control : controls)
        EXPECT_TRUE(control->isEnabled());
}

// Builds a projects folder holding two projects with the first selected, plus a flow wired to the
// selection model, so each test can check the file, the model and the settings after the sheet
// closes.
class ReportExportSheetSaving : public ::testing::Test {
protected:
    quivane::test::TempDir dir{"quivane-report-sheet"};
    app::test::FakeDefaultsStore defaults;
    // Read by the store's writer on every write, so a test that sets it after SetUp makes only its
    // own later saves fail.
    bool failWrites = false;
    // Held by pointer because the model needs the store, which exists only once SetUp runs.
    std::unique_ptr<ProjectSelectionModel> projects;
    ReportExportController controller{ReportExportServices{}};
    std::unique_ptr<ReportExportFlow> flow;
    QuivaneProject selected, other;

    void SetUp() override {
        // A director already in settings shows whether closing the sheet overwrites the settings
        // or leaves them alone.
        defaults.setValue(QString(keys::ReportProjectInfoDirector), "Settings Director");
        ProjectStore store(QString::fromStdString(dir.path().string()),
                           [this](const QByteArray& data, int fd) -> std::expected<void, ProjectStoreError> {
                               if (failWrites) return std::unexpected(ProjectStoreError{"disk full", 28});
                               // A write that returns fewer bytes than asked is reported as a
                               // failure too, so a partial file never counts as saved.
                               if (::write(fd, data.constData(), size_t(data.size())) != data.size()) {
                                   return std::unexpected(ProjectStoreError{"short write", 5});
                               }
                               return {};
                           });
        selected.id = QUuid::createUuid();
        selected.name = "Selected";
        selected.projectInfo = {{keys::ReportProjectInfoDIT, "Kim"}};
        other.id = QUuid::createUuid();
        other.name = "Other";
        store.setProjects({selected, other});
        // The first save goes through the real writer, giving the tests a file on disk to
        // snapshot.
        ASSERT_TRUE(store.save());
        projects = std::make_unique<ProjectSelectionModel>(store, store.projects(), defaults);
        // Selecting this project is what makes its information flow into the five settings; the
        // other project never does.
        projects->selectProject(selected.id);
        flow = std::make_unique<ReportExportFlow>(controller, defaults);
        flow->setProjects(projects.get());
    }

    QString projectsFile() const { return projects->store().projectsFilePath(); }

    // Opens the sheet the way the receipt does; returns what it handed back.
    struct Outcome {
        std::optional<HistoryReportSheetValues> exported;
        bool cancelled = false;
    };
    // Both callbacks hold the outcome by reference, so it must outlive the sheet; the returned
    // pointer is the flow's current sheet, not owned by the caller.
    ReportExportSheet* open(const HistoryReportSheetValues& values, std::optional<QUuid> projectID, Outcome& outcome) {
        flow->presentSheet(
            values, projectID, false, [&outcome](HistoryReportSheetValues v) { outcome.exported = std::move(v); },
            [&outcome] { outcome.cancelled = true; });
        return flow->sheet();
    }
};

// Selection alone does not copy the project's DIT into settings: with no edits, cancelling leaves
// the file byte-for-byte and the setting unset.
TEST_F(ReportExportSheetSaving, CancelWithoutEditsWritesNothing) {
    const QByteArray before = readAll(projectsFile());
    Outcome outcome;
    ReportExportSheet* sheet = open({"Selected", "", selected.projectInfo}, selected.id, outcome);
    ASSERT_NE(sheet, nullptr);
    sheet->cancelButton()->click();
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(readAll(projectsFile()), before);
    EXPECT_EQ(defaults.stringValue(QString(keys::ReportProjectInfoDIT)), std::nullopt);
}

TEST_F(ReportExportSheetSaving, TheSelectedProjectsCrewReachesProjectAndSettings) {
    Outcome outcome;
    ReportExportSheet* sheet = open({"Selected", "", selected.projectInfo}, selected.id, outcome);
    sheet->infoField(0)->setText("Studio");
    // QLineEdit::setText clears the modified flag, so each edit marks the field modified by hand
    // to look like typing.
    sheet->infoField(0)->setModified(true);
    sheet->infoField(3)->clear();  // a cleared field is stored as the empty text
    sheet->infoField(3)->setModified(true);
    sheet->exportButton()->click();
    ASSERT_TRUE(outcome.exported);
    // The cleared DIT stays as an empty string rather than being dropped, and untouched fields are
    // absent.
    const QMap<QString, QString> expected{{keys::ReportProjectInfoProduction, "Studio"},
                                          {keys::ReportProjectInfoDIT, ""}};
    EXPECT_EQ(outcome.exported->projectInfo, expected);
    EXPECT_EQ(projects->projects().at(0).projectInfo, expected);
    // A fresh store reading the folder proves the change reached disk, not just the in-memory
    // model; index 0 is the selected project.
    ProjectStore reread(QString::fromStdString(dir.path().string()));
    EXPECT_EQ(reread.load().at(0).projectInfo, expected);
    EXPECT_EQ(defaults.stringValue(QString(keys::ReportProjectInfoProduction)), "Studio");
    EXPECT_EQ(defaults.stringValue(QString(keys::ReportProjectInfoDIT)), "");
    // All five settings follow the selected project, so the seeded director is overwritten with
    // empty text because the project has none.
    EXPECT_EQ(defaults.stringValue(QString(keys::ReportProjectInfoDirector)), "");
}

// The sheet takes the name and information from the selection model, ignoring the stale values the
// caller passes in.
TEST_F(ReportExportSheetSaving, ASheetOpenedAgainStartsFromTheProjectAsSavedNotAsTheCallerLastSawIt) {
    Outcome first;
    ReportExportSheet* sheet = open({"Selected", "", selected.projectInfo}, selected.id, first);
    sheet->infoField(3)->setText("Bob");
    sheet->infoField(3)->setModified(true);
    sheet->exportButton()->click();
    ASSERT_TRUE(first.exported);
    // The rename saves again, so the snapshot taken next includes it.
    ASSERT_TRUE(projects->rename(selected.id, "Selected, Day 2"));
    const QByteArray saved = readAll(projectsFile());

    // The caller still holds the project as it was before the save and the rename.
    Outcome second;
    sheet = open({"Selected", "", selected.projectInfo}, selected.id, second);
    EXPECT_EQ(sheet->projectNameField()->text(), "Selected, Day 2");
    EXPECT_EQ(sheet->infoField(3)->text(), "Bob");
    sheet->cancelButton()->click();
    EXPECT_TRUE(second.cancelled);
    // Cancelling without edits after reopening writes nothing over the renamed, saved file.
    EXPECT_EQ(readAll(projectsFile()), saved);
    EXPECT_EQ(projects->projects().at(0).projectInfo.value(QString(keys::ReportProjectInfoDIT)), "Bob");
    EXPECT_EQ(defaults.stringValue(QString(keys::ReportProjectInfoDIT)), "Bob");
}

// Editing a project that is not selected saves it to the file but leaves settings untouched.
TEST_F(ReportExportSheetSaving, AnotherProjectIsSavedButTheSettingsStay) {
    Outcome outcome;
    ReportExportSheet* sheet = open({"Other", "", {}}, other.id, outcome);
    sheet->infoField(1)->setText("Ana");
    sheet->infoField(1)->setModified(true);
    // Closing through reject() goes the same way as Cancel: the callback reports cancelled and the
    // edit is still saved.
    sheet->reject();  // closed without a button: saved all the same
    EXPECT_TRUE(outcome.cancelled);
    // Index 1 is the other project, which started with an empty information map.
    EXPECT_EQ(projects->projects().at(1).projectInfo,
              (QMap<QString, QString>{{keys::ReportProjectInfoDirector, "Ana"}}));
    EXPECT_EQ(defaults.stringValue(QString(keys::ReportProjectInfoDirector)), "Settings Director");
}

// With no project the fields start from settings, and the typed value goes only to the export,
// neither into projects.json nor back into settings.
TEST_F(ReportExportSheetSaving, WithoutAProjectTheSheetStartsFromTheSettingsAndSavesNothing) {
    const QByteArray before = readAll(projectsFile());
    Outcome outcome;
    ReportExportSheet* sheet = open({"", "", {}}, std::nullopt, outcome);
    EXPECT_EQ(sheet->infoField(1)->text(), "Settings Director");
    sheet->infoField(1)->setText("Typed");
    sheet->infoField(1)->setModified(true);
    sheet->exportButton()->click();
    ASSERT_TRUE(outcome.exported);
    EXPECT_EQ(outcome.exported->projectInfo.value(QString(keys::ReportProjectInfoDirector)), "Typed");
    EXPECT_EQ(readAll(projectsFile()), before);
    EXPECT_EQ(defaults.stringValue(QString(keys::ReportProjectInfoDirector)), "Settings Director");
}

// When the write fails, the export callback still gets the typed values, while the file, the model
// and the settings keep their state from before the edit.
TEST_F(ReportExportSheetSaving, AFailedSaveIsShownAndTheExportStillRuns) {
    const QByteArray before = readAll(projectsFile());
    failWrites = true;
    Outcome outcome;
    ReportExportSheet* sheet = open({"Selected", "", selected.projectInfo}, selected.id, outcome);
    // Markup in a field value checks that the alert's labels render plain text.
    sheet->infoField(4)->setText("<b>Lee</b>");
    sheet->infoField(4)->setModified(true);
    sheet->exportButton()->click();
    ASSERT_TRUE(outcome.exported);
    EXPECT_EQ(outcome.exported->projectInfo.value(QString(keys::ReportProjectInfoDataManager)), "<b>Lee</b>");
    ASSERT_NE(flow->alert(), nullptr);
    EXPECT_EQ(flow->alert()->text(), "Project could not be saved");
    EXPECT_TRUE(flow->alert()->informativeText().contains("disk full"));
    for (QLabel* label : flow->alert()->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(readAll(projectsFile()), before);
    EXPECT_EQ(projects->projects().at(0).projectInfo, selected.projectInfo);
    EXPECT_EQ(defaults.stringValue(QString(keys::ReportProjectInfoDataManager)), std::nullopt);
    // The alert stays open after the sheet closes, so the test closes it.
    flow->alert()->close();
}

// The sheet opened over the active window, as the history's receipt opens it: when its save fails (a projects folder
// it cannot write), the alert is shown over that window, not over the closing sheet, and stays after the sheet is
// gone.
TEST_F(ReportExportSheetSaving, AFailedSaveIsShownOverTheWindowTheSheetCameFromAfterTheSheetIsGone) {
    QWidget window;
    window.resize(800, 600);
    window.show();
    // The active window as a desktop gives it (the offscreen platform keeps the first one active): the modal sheet
    // while it is open, else the window.
    flow = std::make_unique<ReportExportFlow>(controller, defaults, [&]() -> QWidget* {
        if (flow->sheet() != nullptr && flow->sheet()->isVisible()) return flow->sheet();
        return &window;
    });
    flow->setProjects(projects.get());
    failWrites = true;
    Outcome outcome;
    // A QPointer turns null once the sheet is deleted, which is how the test sees it gone.
    QPointer<ReportExportSheet> sheet = open({"Selected", "", selected.projectInfo}, selected.id, outcome);
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
    sheet->infoField(3)->setText("Lee");
    sheet->infoField(3)->setModified(true);
    sheet->exportButton()->click();
    // The sheet is removed with a deferred delete; flushing the posted DeferredDelete events runs
    // that deletion now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(sheet);
    ASSERT_TRUE(outcome.exported);
    ASSERT_NE(flow->alert(), nullptr);
    EXPECT_TRUE(flow->alert()->isVisible());
    // The alert's parent is the window, not the sheet, so deleting the sheet does not take the
    // alert with it.
    EXPECT_EQ(flow->alert()->parentWidget(), &window);
    EXPECT_EQ(flow->alert()->text(), "Project could not be saved");
    flow->alert()->close();
}

// The projects folder on a drive mounted read-only: the alert over the window says why in the window's language,
// the system's answer included, in each language.
TEST(ReportExportSheetReadOnly, TheFailedSaveSaysWhyInTheWindowsLanguage) {
    // Each case pairs an interface language with the alert title and the system's error text
    // expected in that language.
    const struct {
        Language language;
        const char* title;
        const char* why;
    } cases[] = {
        {Language::English, "Project could not be saved", "Read-only file system"},
        {Language::TraditionalChinese, "無法儲存專案", "唯讀檔案系統"},
    };
    for (const auto& c : cases) {
        test::InterfaceLanguageScope scope(c.language);
        quivane::test::TempDir temp("quivane-report-sheet-read-only");
        test::ScopedTmpfs drive(temp / "projects");
        // Mounting a tmpfs needs privileges; when that fails GTEST_SKIP ends the whole test,
        // including any cases not yet run.
        if (!drive.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << drive.failure;
        const QString folder = QString::fromStdString(drive.point.string());
        QuivaneProject project;
        project.id = QUuid::createUuid();
        project.name = "Feature";
        {
            ProjectStore store(folder);
            store.setProjects({project});
            ASSERT_TRUE(store.save());
        }
        // The remount keeps the saved file readable but makes any later write fail at the file
        // system.
        ASSERT_EQ(::mount("quivane-test", drive.point.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0)
            << std::strerror(errno);
        app::test::FakeDefaultsStore defaults;
        ProjectStore store(folder);
        // Loading still works on the read-only drive, so the model starts from the saved project.
        const QList<QuivaneProject> loaded = store.load();
        ProjectSelectionModel projects(store, loaded, defaults);
        ReportExportController controller{ReportExportServices{}};
        QWidget window;
        window.resize(800, 600);
        window.show();
        std::unique_ptr<ReportExportFlow> flow;
        flow = std::make_unique<ReportExportFlow>(controller, defaults, [&]() -> QWidget* {
            if (flow->sheet() != nullptr && flow->sheet()->isVisible()) return flow->sheet();
            return &window;
        });
        flow->setProjects(&projects);
        flow->presentSheet(
            {"Feature", "", {}}, project.id, false, [](HistoryReportSheetValues) {}, [] {});
        ReportExportSheet* sheet = flow->sheet();
        ASSERT_NE(sheet, nullptr);
        sheet->infoField(3)->setText("Lee");
        sheet->infoField(3)->setModified(true);
        sheet->exportButton()->click();
        ASSERT_NE(flow->alert(), nullptr);
        EXPECT_EQ(flow->alert()->text(), QString::fromUtf8(c.title));
        const QString message = flow->alert()->informativeText();
        // The informative text ends with the system's reason for the failure and names the
        // projects folder, checked for each language.
        EXPECT_TRUE(message.endsWith(QString::fromUtf8(c.why))) << message.toStdString();
        EXPECT_TRUE(message.contains(folder)) << message.toStdString();
        flow->alert()->close();
    }
}

}  // namespace
}  // namespace quivane::app
