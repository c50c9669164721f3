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
    // A start folder that is not there (a drive gone, no removable-media folder yet) opens the home folder rather
    // than the process's working folder, which means nothing to the user.
    dialog.setDirectory(!choice.startFolder.isEmpty() && QFileInfo(choice.startFolder).isDir() ? choice.startFolder
                                                                                               : QDir::homePath());
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::cleanPath(QFileInfo(chosen.first()).absoluteFilePath());
}

}  // namespace quivane::app::platform
