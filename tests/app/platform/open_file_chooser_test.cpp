/*
 * Drives QtOpenFileChooser through a real modal QFileDialog. A zero-delay timer fires inside the
 * dialog's event loop, records the title, the accept label, the filters and the file mode, and
 * then accepts or rejects the dialog while chooseFile waits for it.
 */
#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/platform/ui/qt_open_file_chooser.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::platform {
namespace {

TEST(QtOpenFileChooser, OffersOnlyTheGivenFilesUnderItsTextsAndReturnsTheChosenOne) {
    quivane::test::TempDir dir;
    quivane::test::write_file(dir / "logo.png", "x");
    const QString root = QString::fromStdString(dir.path().string());
    QString title, button;
    QStringList filters;
    bool existingOnly = false;
    const auto run = [&](const std::function<void(QFileDialog&)>& act) {
        // The timer is queued before chooseFile opens the blocking dialog, so the lambda runs from
        // the dialog's own event loop while it is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle();
            button = dialog->labelText(QFileDialog::Accept);
            filters = dialog->nameFilters();
            existingOnly = dialog->fileMode() == QFileDialog::ExistingFile;
            act(*dialog);
        });
        return QtOpenFileChooser().chooseFile(
            {"Choose Report Logo", "Choose logo", "Choose an image.", {"*.png", "*.jpg"}});
    };
    std::optional<QString> chosen = run([&](QFileDialog& d) {
        d.selectFile(root + "/logo.png");
        QMetaObject::invokeMethod(&d, "accept");
    });
    EXPECT_EQ(chosen, root + "/logo.png");
    EXPECT_EQ(title, "Choose Report Logo");
    EXPECT_EQ(button, "Choose logo");
    // The description and the patterns form one filter: the text, then the patterns in parentheses
    // joined by a space.
    EXPECT_EQ(filters, QStringList{"Choose an image. (*.png *.jpg)"});
    EXPECT_TRUE(existingOnly);

    // Rejecting gives nullopt, not an empty string.
    EXPECT_EQ(run([](QFileDialog& d) { d.reject(); }), std::nullopt);
}

}  // namespace
}  // namespace quivane::app::platform
