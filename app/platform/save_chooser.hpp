// Asking the user where to save one new file: an exported run's data or report.
//
// Linux: QtSaveChooser (app/platform/ui/qt_save_chooser.hpp, a QFileDialog). Test double: FakeSaveChooser
// (tests/app/support/fake_save_chooser.hpp), which answers from a script and records what it was asked.
#pragma once

#include <QString>
#include <optional>

namespace quivane::app::platform {

struct SaveChoice {
    QString title;                  // the window title
    QString message;                // one line at the top saying what is being saved
    QString fileNameLabel;          // the label of the file-name field
    QString buttonText;             // the confirming button
    QString proposedName;           // the file name filled in at the start
    QString fileTypeName;           // the one file type offered, for example "CSV"
    QString suffix;                 // its suffix without the dot, added to a name not ending in it (any case)
    bool canCreateFolders = false;  // whether the user may make a new folder from the chooser
    QString startFolder;            // where it opens; "" for the chooser's own choice

    bool operator==(const SaveChoice&) const = default;
};

class SaveChooser {
public:
    virtual ~SaveChooser() = default;
    // Shows a modal chooser of a new file's place and name; the name is taken as typed, as one file (quotes
    // included); choosing an existing file asks before it is replaced.
    // Returns the chosen file's absolute path, or nullopt when the user cancels. Main thread.
    virtual std::optional<QString> chooseSaveFile(const SaveChoice& choice) = 0;
};

}  // namespace quivane::app::platform
