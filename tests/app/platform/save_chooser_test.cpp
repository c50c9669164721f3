#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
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
    bool readOnly = false;
    bool saving = false;
    bool messageOnTop = false;
};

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
        if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            seen.proposedName = name->text();
        if (auto* message = dialog->findChild<QLabel*>(QStringLiteral("quivaneSaveChooserMessage"))) {
            seen.message = message->text();
            // Above every other part of the dialog.
            seen.messageOnTop = message->isVisible();
            for (QWidget* other : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (other != message && other->isVisible() && other->geometry().top() < message->geometry().bottom()) {
                    seen.messageOnTop = false;
                }
            }
        }
        act(*dialog);
    });
    return QtSaveChooser().chooseSaveFile(choice);
}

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
        d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("day one"));
        QMetaObject::invokeMethod(&d, "accept");
    });
    EXPECT_EQ(chosen, root + "/day one.csv");

    chosen = chooseWith(csvChoice(root), seen, [](QFileDialog& d) { d.reject(); });
    EXPECT_EQ(chosen, std::nullopt);
}

}  // namespace
}  // namespace quivane::app::platform
