// Asking the user for one existing file to read, such as the image printed on reports.
//
// Linux: QtOpenFileChooser (app/platform/ui/qt_open_file_chooser.hpp, a QFileDialog). Test double:
// FakeOpenFileChooser (tests/app/support/fake_open_file_chooser.hpp), which answers from a script and records what
// it was asked.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace quivane::app::platform {

struct OpenFileChoice {
    QString title;            // the window title
    QString buttonText;       // the confirming button
    QString message;          // what to choose, shown as the description of the file filter
    QStringList nameFilters;  // the file name patterns offered ("*.png"); only such files can be chosen
    bool operator==(const OpenFileChoice&) const = default;
};

class OpenFileChooser {
public:
    virtual ~OpenFileChooser() = default;
    // Shows a modal chooser of one existing file. Returns its absolute path, or nullopt when the user cancels.
    // Main thread.
    virtual std::optional<QString> chooseFile(const OpenFileChoice& choice) = 0;
};

}  // namespace quivane::app::platform
