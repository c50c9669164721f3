/*
 * Tests QtSaveChooser by opening its real QFileDialog and acting on it from a zero-delay timer.
 * chooseWith records the dialog's texts, options, proposed name and the position of its message
 * label into Seen, then runs each case's action to accept, reject or edit the name. The cases
 * check the shown texts and the single filter, how the format's suffix is added to a typed name,
 * and the confirmation asked before an existing file is replaced.
 */
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/platform/ui/qt_save_chooser.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::platform {
namespace {

// Runs `act` on the chooser once it is shown, and records what the chooser looked like.
struct Seen {
    QString title;
    QString message;
    QString fileNameLabel;
    QString button;
    QStringList filters;
    QString defaultSuffix;
    QString proposedName;
    // ReadOnly being off is what lets the user create new folders in the dialog.
    bool readOnly = false;
    bool saving = false;
    // True only when the message label is visible and no other visible direct child of the dialog
    // starts above the label's bottom edge.
    bool messageOnTop = false;
};

// The timer is queued before chooseSaveFile blocks in the dialog's loop, so the lambda runs while
// the dialog is the active modal widget; seen is filled before act runs.
std::optional<QString> chooseWith(const SaveChoice& choice, Seen& seen, const std::function<void(QFileDialog&)>& act) {
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen.title = dialog->windowTitle();
        seen.fileNameLabel = dialog->labelText(QFileDialog::FileName);
        seen.button = dialog->labelText(QFileDialog::Accept);
        seen.filters = dialog->nameFilters();
        seen.defaultSuffix = dialog->defaultSuffix();
        seen.readOnly = dialog->testOption(QFileDialog::ReadOnly);
        seen.saving = dialog->acceptMode() == QFileDialog::AcceptSave;
        // "fileNameEdit" is the name field of Qt's widget-based dialog; when it is not found,
        // proposedName stays empty.
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            seen.proposedName = name->text();
        // The label with this object name is the message the chooser adds to the dialog.
        if (auto* message = dialog->findChild<QLabel*>(QStringLiteral("quivaneSaveChooserMessage"))) {
            seen.message = message->text();
            // Above every other part of the dialog.
            seen.messageOnTop = message->isVisible();
            for (QWidget* other : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                // Any visible sibling whose top lies above the label's bottom means the message is
                // not the topmost part.
                if (other != message && other->isVisible() && other->geometry().top() < message->geometry().bottom()) {
                    seen.messageOnTop = false;
                }
            }
        }
        act(*dialog);
    });
    return QtSaveChooser().chooseSaveFile(choice);
}

// In order, the fields are the title, the message, the name label, the accept button, the proposed
// name, the filter description, the suffix, a flag and the starting folder.
SaveChoice csvChoice(const QString& folder) {
    return {"Export Quivane Data",
            "Choose where to save the exported data.",
            "File name:",
            "Export",
            "Quivane_A Cam_Card_2026-06-20.csv",
            "Comma-separated values",
            "csv",
            true,
            folder};
}

TEST(QtSaveChooser, ShowsTheGivenTextsAndOneFilterAndAddsTheSuffix) {
    quivane::test::TempDir dir;
    const QString root = QString::fromStdString(dir.path().string());

    Seen seen;
    QSize opened;
    std::optional<QString> chosen = chooseWith(csvChoice(root), seen, [&opened](QFileDialog& d) {
        opened = d.size();
        QMetaObject::invokeMethod(&d, "accept");
    });
    // Accepting without changes saves the proposed name in the given folder.
    EXPECT_EQ(chosen, root + "/Quivane_A Cam_Card_2026-06-20.csv");
    EXPECT_EQ(seen.title, "Export Quivane Data");
    EXPECT_EQ(seen.message, "Choose where to save the exported data.");
    EXPECT_TRUE(seen.messageOnTop);
    EXPECT_EQ(seen.fileNameLabel, "File name:");
    EXPECT_EQ(seen.button, "Export");
    EXPECT_EQ(seen.filters, QStringList{"Comma-separated values (*.csv)"});
    EXPECT_EQ(seen.defaultSuffix, "csv");
    EXPECT_EQ(seen.proposedName, "Quivane_A Cam_Card_2026-06-20.csv");
    EXPECT_FALSE(seen.readOnly);  // new folders allowed
    EXPECT_TRUE(seen.saving);
    // Room enough that the side bar's and the columns' names are not cut short.
    EXPECT_GE(opened.width(), 720);
    EXPECT_GE(opened.height(), 460);

    // A name typed without the suffix gets it.
    chosen = chooseWith(csvChoice(root), seen, [](QFileDialog& d) {
        // "day one" has no suffix, so ".csv" is appended and the space is kept.
        d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("day one"));
        QMetaObject::invokeMethod(&d, "accept");
    });
    EXPECT_EQ(chosen, root + "/day one.csv");

    // Rejecting gives nullopt.
    chosen = chooseWith(csvChoice(root), seen, [](QFileDialog& d) { d.reject(); });
    EXPECT_EQ(chosen, std::nullopt);
}

SaveChoice pdfChoice(const QString& folder, const QString& proposed) {
    return {"Export Quivane Report",
            "Choose where to save the report PDF.",
            "Report name:",
            "Export",
            proposed,
            "PDF",
            "pdf",
            true,
            folder};
}

// Accepts with the name field holding `typed` (the proposal when null).
std::optional<QString> acceptTyped(const SaveChoice& choice, const std::optional<QString>& typed) {
    Seen seen;
    // When typed is nullopt the field keeps the proposal, so the proposal itself is what gets
    // accepted.
    return chooseWith(choice, seen, [typed](QFileDialog& d) {
        if (typed) d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(*typed);
        QMetaObject::invokeMethod(&d, "accept");
    });
}

TEST(QtSaveChooser, TheNameIsTakenAsTypedAndGetsTheFormatsExtensionUnlessItEndsInIt) {
    quivane::test::TempDir dir;
    const QString root = QString::fromStdString(dir.path().string());
    // The suffix is appended unless the name already ends in it, in any case. "Day 1.PDF" is kept,
    // "notes.csv" becomes "notes.csv.pdf" and "Report v1.2" becomes "Report v1.2.pdf".
    const struct {
        const char* name;
        std::optional<QString> typed;  // null: the proposal as it is
        QString proposal;
        QString saved;
    } cases[] = {
        // Double quotes are part of the name, never the dialog's list of several files.
        {"quoted proposal", std::nullopt, R"(Quivane_Project_Report_Feature "B"  Unit 2_2026-07-03.pdf)",
         R"(Quivane_Project_Report_Feature "B"  Unit 2_2026-07-03.pdf)"},
        {"quoted typed", R"(The "Big" Day)", "x.pdf", R"(The "Big" Day.pdf)"},
        {"one quote", R"(Cam "A)", "x.pdf", R"(Cam "A.pdf)"},
        // A dot in the name is not an extension; the format's own in any case is kept as it is.
        {"version", "Report v1.2", "x.pdf", "Report v1.2.pdf"},
        {"two names", "Smith.Jones wedding", "x.pdf", "Smith.Jones wedding.pdf"},
        {"upper case", "Day 1.PDF", "x.pdf", "Day 1.PDF"},
        {"other extension", "notes.csv", "x.pdf", "notes.csv.pdf"},
        {"spaces kept", "  spaced  ", "x.pdf", "  spaced  .pdf"},
    };
    for (const auto& c : cases) {
        // The expected path is the folder, a slash and the name, so nothing is trimmed, unquoted
        // or split.
        EXPECT_EQ(acceptTyped(pdfChoice(root, c.proposal), c.typed), root + "/" + c.saved) << c.name;
    }
    // The data export's formats the same way.
    EXPECT_EQ(acceptTyped(csvChoice(root), QString("Day \"2\" v1.0")), root + "/Day \"2\" v1.0.csv");
    SaveChoice json = csvChoice(root);
    // "run.JSON" already ends in the suffix, in other case, so it is kept as typed.
    json.suffix = "json";
    EXPECT_EQ(acceptTyped(json, QString("run.JSON")), root + "/run.JSON");
}

TEST(QtSaveChooser, ReplacingAnExistingFileIsAskedForTheFileAsNamed) {
    quivane::test::TempDir dir;
    const QString root = QString::fromStdString(dir.path().string());
    const QString name = R"(The "Big" Day.pdf)";
    // The quoted name already exists, so saving under it must ask; "Big.pdf" must stay untouched,
    // which shows the quotes never split the name into a list with "Big".
    quivane::test::write_file(dir / name.toStdString(), "earlier");
    quivane::test::write_file(dir / "Big.pdf", "another");

    // Declined: the chooser stays open; accepted the second time.
    QStringList asked;
    int answers = 0;
    Seen seen;
    const std::optional<QString> chosen = chooseWith(pdfChoice(root, name), seen, [&](QFileDialog& d) {
        // Queues a click on the next message box: the zero-delay timer runs inside the
        // confirmation's own modal loop, and button is copied because answer returns before the
        // timer fires.
        const auto answer = [&](QMessageBox::StandardButton button) {
            QTimer::singleShot(0, [&, button] {
                auto* ask = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                ASSERT_NE(ask, nullptr);
                asked << ask->text();
                // Plain text, so the name's characters are shown as typed and not read as markup.
                EXPECT_EQ(ask->textFormat(), Qt::PlainText);
                ++answers;
                ask->button(button)->click();
            });
        };
        // The first question is answered No: the accept is refused and the dialog stays open; the
        // second is answered Yes and the file is chosen.
        answer(QMessageBox::No);
        QMetaObject::invokeMethod(&d, "accept");
        // invokeMethod on an object of this thread calls accept directly, so by this line the
        // confirmation has been shown and declined.
        EXPECT_TRUE(d.isVisible());
        answer(QMessageBox::Yes);
        QMetaObject::invokeMethod(&d, "accept");
    });
    EXPECT_EQ(answers, 2);
    ASSERT_EQ(asked.size(), 2);
    // The question begins with the file name as it was named, quotes included.
    EXPECT_TRUE(asked[0].startsWith(name)) << asked[0].toStdString();
    EXPECT_EQ(chosen, root + "/" + name);
    // The file whose name appears inside the quotes was never touched.
    EXPECT_EQ(quivane::test::read_file(dir / "Big.pdf"), "another");
}

}  // namespace
}  // namespace quivane::app::platform
