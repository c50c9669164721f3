#include "app/platform/ui/qt_save_chooser.hpp"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSplitter>

#include <algorithm>

namespace quivane::app::platform {

namespace {

// `name` ending in "." + `suffix` in any letter case, as typed; otherwise with it added ("Report v1.2" is
// "Report v1.2.pdf": a dot alone does not make an extension).
QString withSuffix(const QString& name, const QString& suffix) {
    if (suffix.isEmpty()) return name;
    const QString ending = u'.' + suffix;
    return name.endsWith(ending, Qt::CaseInsensitive) ? name : name + ending;
}

// Qt's own dialog reads its name field as a list when it holds a double quote ("B" of `Feature "B".pdf`) and adds
// the default suffix only to names without a dot. This one takes the field's text as one file name, as typed,
// adds the suffix as withSuffix does, and asks before an existing file is replaced.
class SaveDialog final : public QFileDialog {
public:
    SaveDialog(QWidget* parent, const QString& title, QString suffix)
        : QFileDialog(parent, title), suffix_(std::move(suffix)) {}

    const QString& chosen() const { return chosen_; }

    void accept() override {
        auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (field == nullptr || field->text().isEmpty()) return;
        const QString typed = field->text();
        const QDir folder = directory();
        QString path = folder.absoluteFilePath(typed);
        // "~/…" names the home folder, as in Qt's own field, unless a file of that very name is in this folder.
        if ((typed == u'~' || typed.startsWith(QStringLiteral("~/"))) && !QFileInfo::exists(path)) {
            path = QDir::homePath() + typed.mid(1);
        }
        if (QFileInfo(path).isDir()) {
            setDirectory(path);
            field->clear();
            return;
        }
        const QString target = QDir::cleanPath(withSuffix(QFileInfo(path).absoluteFilePath(), suffix_));
        const QFileInfo info(target);
        if (info.isDir()) {
            setDirectory(target);
            field->clear();
            return;
        }
        if (info.exists() || info.isSymLink()) {
            QMessageBox ask(QMessageBox::Warning, windowTitle(),
                            QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                            QMessageBox::Yes | QMessageBox::No, this);
            ask.setTextFormat(Qt::PlainText);  // a file's name, never markup
            ask.setDefaultButton(QMessageBox::No);
            ask.setObjectName(QStringLiteral("quivaneSaveChooserReplace"));
            if (ask.exec() != QMessageBox::Yes) return;
        }
        chosen_ = target;
        QDialog::accept();
    }

private:
    QString suffix_;
    QString chosen_;
};

}  // namespace

std::optional<QString> QtSaveChooser::chooseSaveFile(const SaveChoice& choice) {
    SaveDialog dialog(parent_, choice.title, choice.suffix);
    dialog.setObjectName(QStringLiteral("quivaneSaveChooser"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A read-only dialog offers no "New Folder".
    dialog.setOption(QFileDialog::ReadOnly, !choice.canCreateFolders);
    dialog.setLabelText(QFileDialog::FileName, choice.fileNameLabel);
    dialog.setLabelText(QFileDialog::Accept, choice.buttonText);
    dialog.setNameFilter(QStringLiteral("%1 (*.%2)").arg(choice.fileTypeName, choice.suffix));
    dialog.setDefaultSuffix(choice.suffix);
    if (!choice.startFolder.isEmpty()) dialog.setDirectory(choice.startFolder);
    dialog.selectFile(choice.proposedName);

    // The message as one line above everything else of Qt's own dialog (a grid layout).
    if (!choice.message.isEmpty()) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* message = new QLabel(choice.message, &dialog);
            message->setObjectName(QStringLiteral("quivaneSaveChooserMessage"));
            message->setWordWrap(true);
            const int columns = grid->columnCount();
            QList<std::tuple<QLayoutItem*, int, int, int, int>> items;
            while (grid->count() > 0) {
                int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
                grid->getItemPosition(0, &row, &column, &rowSpan, &columnSpan);
                items.append({grid->takeAt(0), row, column, rowSpan, columnSpan});
            }
            grid->addWidget(message, 0, 0, 1, columns);
            for (const auto& [item, row, column, rowSpan, columnSpan] : items) {
                grid->addItem(item, row + 1, column, rowSpan, columnSpan);
            }
        }
    }

    // Qt's own size leaves "Computer" in the side bar and the date column cut short: a little more room.
    dialog.resize(std::max(dialog.sizeHint().width(), 720), std::max(dialog.sizeHint().height(), 460));
    if (auto* panes = dialog.findChild<QSplitter*>(QStringLiteral("splitter")); panes && panes->count() == 2) {
        panes->setSizes({150, std::max(1, panes->width() - 150)});
    }

    if (dialog.exec() != QDialog::Accepted || dialog.chosen().isEmpty()) return std::nullopt;
    return dialog.chosen();
}

}  // namespace quivane::app::platform
