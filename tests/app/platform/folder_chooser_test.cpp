#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quivane::app::platform
