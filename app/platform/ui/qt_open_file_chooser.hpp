// The Linux chooser of one file to open: Qt's own file dialog, as for folders, so the button text and the filter
// hold the same way on every desktop.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/platform/open_file_chooser.hpp"

namespace quivane::app::platform {

class QtOpenFileChooser final : public OpenFileChooser {
public:
    // The chooser is modal over `parent` when given.
    explicit QtOpenFileChooser(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    std::optional<QString> chooseFile(const OpenFileChoice& choice) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace quivane::app::platform
