// The Linux folder chooser: Qt's own file dialog rather than the desktop's, because only it honours every setting
// the application gives (the button text and whether folders may be created) the same way on every desktop.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/platform/folder_chooser.hpp"

namespace quivane::app::platform {

class QtFolderChooser final : public FolderChooser {
public:
    // The chooser is modal over `parent` (the main window) when given.
    explicit QtFolderChooser(QWidget* parent = nullptr) : parent_(parent) {}
    std::optional<QString> chooseFolder(const FolderChoice& choice) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace quivane::app::platform
