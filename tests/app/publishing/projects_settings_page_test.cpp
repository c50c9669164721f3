// The Projects page bound to its model (real store in a temporary folder, recording stand-ins behind it): what it
// shows, what it disables, and the window-modal alerts it opens and closes as the model's state says.
#include "app/publishing/ui/projects_settings_page.hpp"

#include "app/base/font_files.hpp"
#include "app/base/fonts.hpp"
#include "app/settings/ui/settings_window.hpp"
#include "tests/app/settings/settings_support.hpp"
#include "tests/app/support/interface_language.hpp"

#include "tests/app/publishing/projects_section_support.hpp"
#include "tests/app/support/publish_values.hpp"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QListWidget>
#include <QPushButton>
#include <QCoreApplication>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quivane::app {
namespace {

using testing::kLink;

using test::project;
using test::ProjectsSectionHarness;

// Puts the page in a shown window with the harness's model and a sheet factory that records which
// project each link sheet was made for. `h` is declared before `window`, so the window, which owns
// the page, is destroyed before the model.
struct PageHarness {
    explicit PageHarness(QList<QuivaneProject> saved, bool publishingOn = true) : h(std::move(saved), publishingOn) {
        auto* layout = new QVBoxLayout(&window);
        page = new ProjectsSettingsPage(
            h.model(),
            [this](const QuivaneProject& p, QWidget* parent) {
                sheetsMade.append(p.id);
                // A plain dialog is enough here; the tests check only whether a sheet exists and
                // which project it was made for.
                return new QDialog(parent);
            },
            &window);
        layout->addWidget(page);
        window.resize(700, 500);
        window.show();
        // Called only after the window is shown, as it would be when the page really appears.
        h.model().viewAppeared();
    }

    // Collects the text of every label with the given object name inside the row's cell widget. An
    // empty list means the row has no such label, for example `projectPublished` on an unpublished
    // project.
    QStringList rowTexts(int row, const QString& objectName) const {
        QStringList texts;
        QWidget* cell = page->projectList()->itemWidget(page->projectList()->item(row));
        for (QLabel* label : cell->findChildren<QLabel*>(objectName))
            texts.append(label->text());
        return texts;
    }

    ProjectsSectionHarness h;
    QWidget window;
    ProjectsSettingsPage* page = nullptr;
    QList<QUuid> sheetsMade;
};

TEST(ProjectsSettingsPage, WithoutProjectsOnlyTheEmptyTextShows) {
    PageHarness p({});
    EXPECT_TRUE(p.page->emptyText()->isVisibleTo(p.page));
    EXPECT_EQ(p.page->emptyText()->text(),
              QStringLiteral("No projects yet. Use the Project menu in the main window to save your current setup."));
    EXPECT_FALSE(p.page->projectList()->isVisibleTo(p.page));
    EXPECT_FALSE(p.page->managementRow()->isVisibleTo(p.page));
    EXPECT_FALSE(p.page->reportRow()->isVisibleTo(p.page));
}

TEST(ProjectsSettingsPage, RowsAndPublishingButtonsFollowTheSwitch) {
    // A has 2 bookmarks, DIT on and a link, so its summary reads "2 destinations · DIT on" and it
    // shows "Published". B has 1 bookmark and no link.
    PageHarness p({project(QStringLiteral("A"), 2, true, kLink), project(QStringLiteral("B"), 1)});
    ASSERT_EQ(p.page->projectList()->count(), 2);
    EXPECT_FALSE(p.page->emptyText()->isVisibleTo(p.page));
    EXPECT_EQ(p.rowTexts(0, QStringLiteral("projectName")), QStringList{QStringLiteral("A")});
    EXPECT_EQ(p.rowTexts(0, QStringLiteral("projectSummary")), QStringList{QStringLiteral("2 destinations · DIT on")});
    EXPECT_EQ(p.rowTexts(0, QStringLiteral("projectPublished")), QStringList{QStringLiteral("Published")});
    EXPECT_TRUE(p.rowTexts(1, QStringLiteral("projectPublished")).isEmpty());
    // The first row is selected when the view appears, which is why every link button starts
    // enabled for A.
    EXPECT_EQ(p.page->projectList()->currentRow(), 0);
    for (QPushButton* b :
         {p.page->publishButton(), p.page->copyLinkButton(), p.page->manageLinkButton(), p.page->unpublishButton()}) {
        EXPECT_TRUE(b->isVisibleTo(p.page));
        EXPECT_TRUE(b->isEnabled());
    }

    // Picking the unpublished project: its link buttons show but are disabled.
    p.page->projectList()->setCurrentRow(1);
    EXPECT_EQ(p.h.model().managedProjectID(), p.h.at(1).id);
    EXPECT_TRUE(p.page->publishButton()->isEnabled());
    EXPECT_TRUE(p.page->copyLinkButton()->isVisibleTo(p.page));
    EXPECT_FALSE(p.page->copyLinkButton()->isEnabled());
    EXPECT_FALSE(p.page->unpublishButton()->isEnabled());

    // The switch changes only in the defaults store, with no call on the page, so the page must
    // follow the stored value. Export does not depend on publishing, so it stays visible.
    p.h.defaults.setValue(settings::keys::CloudPublishEnabled, false);
    EXPECT_TRUE(p.rowTexts(0, QStringLiteral("projectPublished")).isEmpty());
    for (QPushButton* b :
         {p.page->publishButton(), p.page->copyLinkButton(), p.page->manageLinkButton(), p.page->unpublishButton()}) {
        EXPECT_FALSE(b->isVisibleTo(p.page));
    }
    EXPECT_TRUE(p.page->exportButton()->isVisibleTo(p.page));
}

TEST(ProjectsSettingsPage, InTheNarrowestWindowEveryButtonLiesInsideIt) {
    PageHarness p({project(QStringLiteral("A"), 2, true, kLink)});
    // The narrowest size the window is tested at; buttons must still end inside it horizontally.
    p.window.resize(546, 380);
    // The layouts the resize asked for are done.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_LE(p.page->width(), p.window.width());
    for (QPushButton* b : {p.page->exportButton(), p.page->publishButton(), p.page->copyLinkButton(),
                           p.page->manageLinkButton(), p.page->unpublishButton()}) {
        // Maps the button's origin into window coordinates, so its right edge can be compared with
        // the window's width; the button text labels any failure.
        const QRect inWindow(b->mapTo(&p.window, QPoint(0, 0)), b->size());
        EXPECT_LE(inWindow.right(), p.window.width()) << b->text().toStdString();
    }
}

// In the Settings window at its default size, in the interface font, the report buttons wrap into lines at their
// natural width: every button of the page shows inside the window, none below its bottom edge, in either language.
TEST(ProjectsSettingsPage, AtTheSettingsWindowsDefaultSizeEveryButtonShowsInsideIt) {
    const QStringList missingFonts = loadInterfaceFonts();
    // Without the interface fonts the size checks would measure a fallback font, so the test stops
    // with a hint.
    ASSERT_TRUE(missingFonts.isEmpty()) << "run scripts/setup.sh: " << missingFonts.join(", ").toStdString();
    for (const Language language : {Language::English, Language::TraditionalChinese}) {
        SCOPED_TRACE(static_cast<int>(language));
        test::InterfaceLanguageScope scope(language);
        // Each language gets its own harness, settings window and page, so nothing laid out in
        // English carries over into Traditional Chinese.
        ProjectsSectionHarness h({project(QStringLiteral("A"), 2, true, kLink), project(QStringLiteral("B"), 1)});
        test::SettingsHarness settingsHarness;
        settings::SettingsWindow window(*settingsHarness.model);
        window.setFont(interfaceFont(13));
        auto* page = new ProjectsSettingsPage(
            h.model(), [](const QuivaneProject&, QWidget* parent) { return new QDialog(parent); });
        window.setSectionPage(settings::SettingsSection::projects, page);
        settingsHarness.model->setSelectedSection(settings::SettingsSection::projects);
        window.show();
        h.model().viewAppeared();
        // The checks below assume the settings window's default size of 740×400; any other size
        // would test a different layout.
        ASSERT_EQ(window.size(), QSize(740, 400));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        for (QPushButton* b :
             {page->renameButton(), page->replaceButton(), page->deleteButton(), page->exportButton(),
              page->publishButton(), page->copyLinkButton(), page->manageLinkButton(), page->unpublishButton()}) {
            ASSERT_TRUE(b->isVisibleTo(&window)) << b->text().toStdString();
            const QRect inWindow(b->mapTo(&window, QPoint(0, 0)), b->size());
            EXPECT_TRUE(window.rect().contains(inWindow)) << b->text().toStdString();
            // A button narrower than its size hint would clip its text, so fitting inside the
            // window by shrinking does not count.
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        }
        // The section fits the window's height as its buttons wrap at this width: the page has nothing to scroll.
        for (const QScrollArea* scroll : page->findChildren<QScrollArea*>()) {
            // A maximum of 0 means the content fits the visible height.
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        }
    }
}

TEST(ProjectsSettingsPage, TheRenamePromptKeepsRenameDisabledForBlanks) {
    PageHarness p({project(QStringLiteral("Old"))});
    p.page->renameButton()->click();
    ASSERT_NE(p.page->renamePrompt(), nullptr);
    // Window-modal, so it blocks only the window that holds the page, not the whole application.
    EXPECT_TRUE(p.page->renamePrompt()->windowModality() == Qt::WindowModal);
    EXPECT_EQ(p.page->renameField()->text(), QStringLiteral("Old"));
    // A name of only spaces and tabs must not be confirmable.
    p.page->renameField()->setText(QStringLiteral("  \t "));
    EXPECT_FALSE(p.page->renameConfirmButton()->isEnabled());
    p.page->renameField()->setText(QStringLiteral(" New "));
    EXPECT_TRUE(p.page->renameConfirmButton()->isEnabled());
    p.page->renameConfirmButton()->click();
    // The prompt closes after the event loop runs, so the test waits up to 5 s for it. `onDisk()`
    // reads through a fresh store, so this checks the file: the name was saved trimmed, as "New".
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.page->renamePrompt() == nullptr; }, 5000));
    EXPECT_EQ(p.h.onDisk().at(0).name, QStringLiteral("New"));
    EXPECT_EQ(p.h.onDisk().at(0).name, p.h.at(0).name);
}

TEST(ProjectsSettingsPage, AnExportDisablesTheReportButtonsAndAFailureOpensItsAlert) {
    PageHarness p({project(QStringLiteral("Shoot"), 0, false, kLink)});
    p.page->exportButton()->click();
    EXPECT_EQ(p.page->exportButton()->text(), QStringLiteral("Exporting..."));
    EXPECT_FALSE(p.page->exportButton()->isEnabled());
    EXPECT_FALSE(p.page->publishButton()->isEnabled());
    EXPECT_FALSE(p.page->manageLinkButton()->isEnabled());
    // Only the report buttons wait for the export; copying the link and managing projects stay
    // usable.
    EXPECT_TRUE(p.page->copyLinkButton()->isEnabled());
    EXPECT_TRUE(p.page->managementRow()->isEnabled());

    // Ending the export with an error whose detail holds HTML markup.
    p.h.exportDone(std::unexpected(QStringLiteral("disk <b>full</b>")));
    EXPECT_EQ(p.page->exportButton()->text(), QStringLiteral("Export Project Report…"));
    EXPECT_TRUE(p.page->exportButton()->isEnabled());
    QMessageBox* alert = p.page->reportAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->windowModality() == Qt::WindowModal);
    EXPECT_EQ(alert->text(), QStringLiteral("Project report export failed"));
    // Escaped markup in the informative text shows the detail is displayed as plain text rather
    // than rendered as rich text.
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("&lt;b&gt;full&lt;/b&gt;")))
        << "shown as plain text: " << alert->informativeText().toStdString();
    alert->buttons().first()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.page->reportAlert() == nullptr; }, 5000));
    // Dismissing the alert clears the model's alert state too, so it does not reappear.
    EXPECT_FALSE(p.h.model().reportAlert().has_value());
}

TEST(ProjectsSettingsPage, AProjectErrorShowsUntilDismissed) {
    PageHarness p({project(QStringLiteral("Old"))});
    // The model is driven directly with a blank draft; the page must open its alert from the
    // model's error alone, without its rename prompt.
    p.h.model().beginRename();
    p.h.model().setRenameDraft(QStringLiteral(" "));
    p.h.model().renameManagedProject();
    QMessageBox* alert = p.page->operationErrorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Project could not be saved"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Project name cannot be empty."));
    alert->buttons().first()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return p.page->operationErrorAlert() == nullptr; }, 5000));
    EXPECT_FALSE(p.h.model().projectOperationError().has_value());
}

TEST(ProjectsSettingsPage, TheUnpublishQuestionAnswersAndClosesWhenPublishingIsSwitchedOff) {
    PageHarness p({project(QStringLiteral("Shoot"), 0, false, kLink)});
    p.page->unpublishButton()->click();
    QMessageBox* question = p.page->unpublishQuestion();
    ASSERT_NE(question, nullptr);
    QStringList buttons;
    for (QAbstractButton* b : question->buttons())
        buttons.append(b->text());
    // Sorted, so the comparison does not depend on the order the box lays out its buttons.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Delete from cloud"),
                                    QStringLiteral("Unpublish")}));
    for (QAbstractButton* b : question->buttons()) {
        if (b->text() == QStringLiteral("Delete from cloud")) b->click();
    }
    ASSERT_EQ(p.h.publishing.calls.size(), 1);
    // "Delete from cloud" asks for a purge, while "Unpublish" would not.
    EXPECT_TRUE(p.h.publishing.calls[0].purge);
    // Ends the revoke with a failure so the next clicks start from an idle model; any alert it
    // opens is dismissed first.
    p.h.publishing.revokeDone(std::unexpected(ProjectPublishError::failed(QStringLiteral("4"))));
    if (p.page->reportAlert() != nullptr) p.page->reportAlert()->buttons().first()->click();

    // Opens the question and the link sheet at the same time, so the switch below must close both.
    p.page->unpublishButton()->click();
    p.page->manageLinkButton()->click();
    ASSERT_NE(p.page->unpublishQuestion(), nullptr);
    ASSERT_NE(p.page->linkSheet(), nullptr);
    EXPECT_EQ(p.sheetsMade, QList<QUuid>{p.h.at(0).id});
    p.h.defaults.setValue(settings::keys::CloudPublishEnabled, false);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return p.page->unpublishQuestion() == nullptr && p.page->linkSheet() == nullptr; }, 5000));
    // Closing the question when publishing is switched off is not an answer: no second revoke is
    // sent.
    EXPECT_EQ(p.h.publishing.calls.size(), 1) << "closing the question unpublishes nothing";
}

// Return and Escape answer "Cancel" in every question whose other answer replaces, deletes or unpublishes: the
// project stays as it is on disk and nothing is asked of the service.
TEST(ProjectsSettingsPage, ReturnAndEscapeCancelEveryDestructiveQuestion) {
    // Member-function pointers let one loop drive each button together with the box it opens.
    struct Question {
        const char* name;
        QPushButton* (ProjectsSettingsPage::*button)() const;
        QMessageBox* (ProjectsSettingsPage::*box)() const;
    };
    const Question questions[] = {
        {"delete", &ProjectsSettingsPage::deleteButton, &ProjectsSettingsPage::deleteConfirmation},
        {"replace", &ProjectsSettingsPage::replaceButton, &ProjectsSettingsPage::replaceConfirmation},
        {"unpublish", &ProjectsSettingsPage::unpublishButton, &ProjectsSettingsPage::unpublishQuestion},
    };
    for (const Question& question : questions) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            SCOPED_TRACE(std::string(question.name) + " key " + std::to_string(key));
            // Each key gets a fresh harness, so one cancelled question cannot affect the next.
            PageHarness p({project(QStringLiteral("Keep"), 1, true, kLink)});
            int snapshots = 0;
            // Replacing starts by asking for a snapshot, so a zero count shows that no replace
            // began.
            p.h.snapshot = [&](std::function<void(SnapshotForSaveResult)>) { ++snapshots; };
            const QList<QuivaneProject> before = p.h.onDisk();
            (p.page->*question.button)()->click();
            QPointer<QMessageBox> box = (p.page->*question.box)();
            ASSERT_NE(box, nullptr);
            // The key must reach a window that is actually shown, or the keystroke would be lost.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
            ASSERT_NE(box->defaultButton(), nullptr);
            EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Cancel"));
            EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("Cancel"));
            // Sent to the focused widget, as a real keystroke would be, and to the box itself when
            // nothing has focus.
            QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : box.data(), key);
            EXPECT_TRUE(QTest::qWaitFor([&] { return (p.page->*question.box)() == nullptr; }, 5000));
            // Disk, model and service must all be untouched after the cancel.
            EXPECT_EQ(p.h.onDisk(), before);
            EXPECT_EQ(p.h.model().projects().size(), 1);
            EXPECT_EQ(snapshots, 0);
            EXPECT_TRUE(p.h.publishing.calls.isEmpty());
        }
    }
}

// The section's buttons that ask first carry an ellipsis; the question's own button acts at once and carries none.
TEST(ProjectsSettingsPage, TheButtonThatActsAtOnceCarriesNoEllipsis) {
    struct Question {
        QPushButton* (ProjectsSettingsPage::*button)() const;
        QMessageBox* (ProjectsSettingsPage::*box)() const;
        const char* asks;
        const char* acts;
    };
    const Question questions[] = {
        {&ProjectsSettingsPage::deleteButton, &ProjectsSettingsPage::deleteConfirmation, "Delete…", "Delete"},
        {&ProjectsSettingsPage::replaceButton, &ProjectsSettingsPage::replaceConfirmation,
         "Replace with Current Setup…", "Replace"},
    };
    for (const Question& question : questions) {
        SCOPED_TRACE(question.acts);
        PageHarness p({project(QStringLiteral("Keep"), 1)});
        QPushButton* asks = (p.page->*question.button)();
        // `fromUtf8`, because "…" is not ASCII.
        EXPECT_EQ(asks->text(), QString::fromUtf8(question.asks));
        asks->click();
        QPointer<QMessageBox> box = (p.page->*question.box)();
        ASSERT_NE(box, nullptr);
        QStringList texts;
        for (const QAbstractButton* button : box->buttons())
            texts << button->text();
        texts.sort();
        EXPECT_EQ(texts, (QStringList{QStringLiteral("Cancel"), QString::fromUtf8(question.acts)}));
        // Closed before the loop ends.
        box->close();
    }
}

TEST(ProjectsSettingsPage, AnUnstoredLinkAlertOffersCopyAndRevoke) {
    PageHarness p({project(QStringLiteral("Shoot"))});
    // Starts a publish and makes saving fail before it returns, so the new link reaches the model
    // but cannot be stored.
    p.h.model().publishManagedProjectReport();
    p.h.failWrites = true;
    p.h.publishing.publishDone(PublishedProjectLink{QUrl(kLink), false});
    QMessageBox* alert = p.page->reportAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Publish failed"));
    // The store's error number 28 appears in the message, and the link follows on the next line,
    // so it is not lost.
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Publish failed (28)\n") + kLink);
    QAbstractButton* revoke = nullptr;
    QStringList texts;
    for (QAbstractButton* b : alert->buttons()) {
        texts.append(b->text());
        if (b->text() == QStringLiteral("Revoke Link")) revoke = b;
    }
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Copy Link"), QStringLiteral("OK"), QStringLiteral("Revoke Link")}));
    ASSERT_NE(revoke, nullptr);
    // The project holds no stored link, so revoking must send the link itself through
    // `revokeLink`.
    revoke->click();
    ASSERT_FALSE(p.h.publishing.calls.isEmpty());
    EXPECT_EQ(p.h.publishing.calls.last().kind, QStringLiteral("revokeLink"));
    EXPECT_EQ(p.h.publishing.calls.last().link, kLink);
}

}  // namespace
}  // namespace quivane::app
