#include "app/platform/ui/qt_folder_chooser.hpp"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include <dirent.h>
#include <sys/stat.h>

#include "app/base/localization.hpp"
#include "app/base/path_text.hpp"

namespace quivane::app::platform {

namespace {

bool isFolderAt(const QByteArray& bytes) {
    struct stat status {};
    return ::stat(bytes.constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The folders in `folder` whose names are not UTF-8 (a drive named on a system of another encoding), which the
// dialog cannot show: each in the form the engine lists folders in (engineNameText), sorted.
QStringList foldersNamedByBytes(const QString& folder) {
    QStringList names;
    const QByteArray path = QFile::encodeName(folder);
    DIR* dir = ::opendir(path.constData());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (QString::fromUtf8(name).toUtf8() == name) continue;
        if (isFolderAt(path + '/' + name)) names.push_back(engineNameText(name));
    }
    ::closedir(dir);
    names.sort();
    return names;
}

// Qt's dialog, which also takes a folder named in the engine's listed form: one the user typed, or picked from the
// list of the folders the dialog cannot show.
class FolderDialog final : public QFileDialog {
public:
    FolderDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title) {
        setOption(QFileDialog::DontUseNativeDialog, true);
    }

    // Adds the list of the folders named by bytes under the dialog's own controls, kept for the folder shown.
    void offerFoldersNamedByBytes() {
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (grid == nullptr) return;
        label_ = new QLabel(localizedText("Folders named in another encoding"), this);
        list_ = new QListWidget(this);
        list_->setObjectName(QStringLiteral("quivaneFoldersNamedByBytes"));
        list_->setMaximumHeight(list_->fontMetrics().height() * 5);
        const int row = grid->rowCount();
        grid->addWidget(label_, row, 0, 1, grid->columnCount());
        grid->addWidget(list_, row + 1, 0, 1, grid->columnCount());
        connect(this, &QFileDialog::directoryEntered, this, [this](const QString&) { listFolders(); });
        connect(list_, &QListWidget::currentTextChanged, this, [this](const QString& name) {
            if (!name.isEmpty() && nameEdit() != nullptr) nameEdit()->setText(name);
        });
        connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem*) { accept(); });
        listFolders();
    }

    // The folder chosen by its listed form; none when the dialog chose a folder it shows.
    const std::optional<QString>& listedChoice() const { return listedChoice_; }

    void accept() override {
        const QString typed = nameEdit() != nullptr ? nameEdit()->text().trimmed() : QString();
        if (!typed.isEmpty()) {
            const QString full = QDir::isAbsolutePath(typed) ? typed : directory().absoluteFilePath(typed);
            // A folder that has the typed text as its name is that folder; only where none has does the text name
            // a folder by its escapes.
            if (!QFileInfo::exists(full) && isFolderAt(engineFolderBytes(full))) {
                listedChoice_ = QDir::cleanPath(full);
                return done(QDialog::Accepted);
            }
        }
        QFileDialog::accept();
    }

private:
    QLineEdit* nameEdit() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

    void listFolders() {
        const QStringList names = foldersNamedByBytes(directory().absolutePath());
        list_->clear();
        list_->addItems(names);
        label_->setVisible(!names.isEmpty());
        list_->setVisible(!names.isEmpty());
    }

    QLabel* label_ = nullptr;
    QListWidget* list_ = nullptr;
    std::optional<QString> listedChoice_;
};

}  // namespace

std::optional<QString> QtFolderChooser::chooseFolder(const FolderChoice& choice) {
    FolderDialog dialog(parent_, choice.title);
    dialog.setObjectName(QStringLiteral("quivaneFolderChooser"));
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
    dialog.offerFoldersNamedByBytes();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    if (dialog.listedChoice()) return dialog.listedChoice();
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::cleanPath(QFileInfo(chosen.first()).absoluteFilePath());
}

}  // namespace quivane::app::platform
