#include "app/platform/ui/qt_open_file_chooser.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace quivane::app::platform {

std::optional<QString> QtOpenFileChooser::chooseFile(const OpenFileChoice& choice) {
    // Without a given parent the chooser stays over the window it was asked from.
    QFileDialog dialog(parent_ != nullptr ? parent_.data() : QApplication::activeWindow(), choice.title);
    dialog.setObjectName(QStringLiteral("quivaneOpenFileChooser"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setLabelText(QFileDialog::Accept, choice.buttonText);
    // One filter, so no other kind of file can be picked; its description says what to choose.
    dialog.setNameFilter(QStringLiteral("%1 (%2)").arg(choice.message, choice.nameFilters.join(u' ')));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::cleanPath(QFileInfo(chosen.first()).absoluteFilePath());
}

}  // namespace quivane::app::platform
