// Asking the user for one folder: where to copy to, or a folder to read from.
//
// Linux: QtFolderChooser (app/platform/ui/qt_folder_chooser.hpp, a QFileDialog). Test double: FakeFolderChooser
// (tests/app/support/fake_folder_chooser.hpp), which answers from a script and records what it was asked.
#pragma once

#include <QString>
#include <optional>

namespace quivane::app::platform {

struct FolderChoice {
    QString title;                  // the window title
    QString buttonText;             // the confirming button
    bool canCreateFolders = false;  // whether the user may make a new folder from the chooser
    QString startFolder;            // where it opens; "" or a folder that is not there: the home folder

    bool operator==(const FolderChoice&) const = default;
};

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // Shows a modal chooser of folders only, one at a time. Returns the chosen folder's absolute path, or nullopt
    // when the user cancels. A folder whose name is not UTF-8, which a text cannot hold, is offered and returned in
    // the form the engine lists folders in (engineNameText), as is one the user typed in that form. Main thread.
    virtual std::optional<QString> chooseFolder(const FolderChoice& choice) = 0;
};

}  // namespace quivane::app::platform
