#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/base/path_text.hpp"
#include "app/platform/ui/qt_folder_chooser.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::platform {
namespace {

// Runs `act` on the chooser once it is shown, and records what the chooser looked like.
struct Seen {
    QString title;
    QString button;
    QString directory;
    bool readOnly = false;
    bool foldersOnly = false;
};

std::optional<QString> chooseWith(const FolderChoice& choice, Seen& seen,
                                  const std::function<void(QFileDialog&)>& act) {
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        seen.title = dialog->windowTitle();
        seen.button = dialog->labelText(QFileDialog::Accept);
        seen.directory = dialog->directory().absolutePath();
        seen.readOnly = dialog->testOption(QFileDialog::ReadOnly);
        seen.foldersOnly =
            dialog->fileMode() == QFileDialog::Directory && dialog->testOption(QFileDialog::ShowDirsOnly);
        act(*dialog);
    });
    return QtFolderChooser().chooseFolder(choice);
}

TEST(QtFolderChooser, ShowsTheGivenTextsAndReturnsTheChosenFolder) {
    quivane::test::TempDir dir;
    std::filesystem::create_directories(dir / "Shoot/Day 1");
    const QString root = QString::fromStdString(dir.path().string());

    Seen seen;
    std::optional<QString> chosen =
        chooseWith({"Choose Quivane Destination", "Use Folder", true, root + "/Shoot"}, seen, [&](QFileDialog& d) {
            d.selectFile(root + "/Shoot/Day 1");
            QMetaObject::invokeMethod(&d, "accept");
        });
    EXPECT_EQ(chosen, root + "/Shoot/Day 1");
    EXPECT_EQ(seen.title, "Choose Quivane Destination");
    EXPECT_EQ(seen.button, "Use Folder");
    EXPECT_EQ(seen.directory, root + "/Shoot");
    EXPECT_FALSE(seen.readOnly);
    EXPECT_TRUE(seen.foldersOnly);

    chosen = chooseWith({"Add Folder Source", "Use Source", false, ""}, seen, [](QFileDialog& d) { d.reject(); });
    EXPECT_EQ(chosen, std::nullopt);
    EXPECT_EQ(seen.title, "Add Folder Source");
    EXPECT_EQ(seen.button, "Use Source");
    EXPECT_TRUE(seen.readOnly);  // no new folders from a source chooser
}

// A drive mounted at a folder whose name is not UTF-8 (here the byte E9) is one Qt's dialog cannot show: the chooser
// lists it in the form the engine lists folders in, and takes it picked from that list or typed in that form. A folder
// literally named with that text (a backslash, x, e, 9) is itself, and the engine's form keeps the two apart.
TEST(QtFolderChooser, OffersAndTakesAFolderWhoseNameIsNotUtf8InTheEnginesForm) {
    quivane::test::TempDir dir;
    std::filesystem::create_directories(dir / "BK\xE9");
    std::filesystem::create_directories(dir / "Plain");
    std::filesystem::create_directories(dir / "Lit" / "P\\xe9");
    const QString root = QString::fromStdString(dir.path().string());
    const auto listed = [](QFileDialog& d) {
        QStringList names;
        if (auto* list = d.findChild<QListWidget*>("quivaneFoldersNamedByBytes")) {
            for (int i = 0; i < list->count(); ++i)
                names.push_back(list->item(i)->text());
        }
        return names;
    };
    const auto typed = [](QFileDialog& d, const QString& text) {
        d.findChild<QLineEdit*>("fileNameEdit")->setText(text);
        // A refusal ("Directory not found") is a message box over the chooser: it is closed, and the chooser too.
        QTimer::singleShot(0, &d, [&d] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->reject();
                d.reject();
            }
        });
        QMetaObject::invokeMethod(&d, "accept");
    };

    Seen seen;
    QStringList offered;
    std::optional<QString> chosen =
        chooseWith({"Choose Quivane Destination", "Use Folder", true, root}, seen, [&](QFileDialog& d) {
            offered = listed(d);
            if (const QByteArray grabs = qgetenv("QUIVANE_TEST_GRAB_DIR"); !grabs.isEmpty()) {
                d.grab().save(QString::fromUtf8(grabs) + "/folder-chooser-default.png");
                const QSize size = d.size();
                d.resize(1400, 900);
                d.grab().save(QString::fromUtf8(grabs) + "/folder-chooser-wide.png");
                d.resize(size);
            }
            auto* list = d.findChild<QListWidget*>("quivaneFoldersNamedByBytes");
            if (list == nullptr) return d.reject();
            list->setCurrentRow(0);
            QMetaObject::invokeMethod(&d, "accept");
        });
    EXPECT_EQ(offered, QStringList{"BK\\xe9"});
    const QString e9 = root + "/BK\\xe9";
    EXPECT_EQ(chosen, e9);

    struct Case {
        const char* name;
        QString start;
        QString typed;
        QString chooserAnswer;
        QString engineText;
    };
    const Case cases[] = {
        {"the listed form typed whole", root + "/Plain", e9, e9, e9},
        {"the listed form typed in its folder", root, "BK\\xe9", e9, e9},
        {"a folder literally named so", root + "/Lit", "P\\xe9", root + "/Lit/P\\xe9", root + "/Lit/P\\x5cxe9"},
    };
    for (const Case& c : cases) {
        chosen = chooseWith({"Choose Quivane Destination", "Use Folder", true, c.start}, seen,
                            [&](QFileDialog& d) { typed(d, c.typed); });
        EXPECT_EQ(chosen, c.chooserAnswer) << c.name;
        if (chosen) {
            EXPECT_EQ(chosenFolderText(*chosen), c.engineText) << c.name;
        }
    }
}

}  // namespace
}  // namespace quivane::app::platform
