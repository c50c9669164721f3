#include "app/platform/ui/qt_save_chooser.hpp"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QSplitter>

#include <algorithm>

namespace quivane::app::platform {

std::optional<QString> QtSaveChooser::chooseSaveFile(const SaveChoice& choice) {
    QFileDialog dialog(parent_, choice.title);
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

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return QDir::cleanPath(QFileInfo(chosen.first()).absoluteFilePath());
}

}  // namespace quivane::app::platform
