#include "app/platform/ui/qt_folder_chooser.hpp"

#include <QDir>
#include <QFileDialog>

namespace quivane::app::platform {

std::optional<QString> QtFolderChooser::chooseFolder(const FolderChoice& choice) {
    QFileDialog dialog(parent_, choice.title);
    dialog.setObjectName(QStringLiteral("quivaneFolderChooser"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A read-only dialog offers no "New Folder".
    dialog.setOption(QFileDialog::ReadOnly, !choice.canCreateFolders);
    dialog.setLabelText(QFileDialog::Accept, choice.buttonText);
    if (!choice.startFolder.isEmpty()) dialog.setDirectory(choice.startFolder);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::cleanPath(QFileInfo(chosen.first()).absoluteFilePath());
}

}  // namespace quivane::app::platform
