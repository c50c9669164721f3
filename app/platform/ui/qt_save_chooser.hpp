// The Linux save chooser: Qt's own file dialog rather than the desktop's, because only it honours every setting
// the application gives (the message line, the field label, the button text, whether folders may be created) the
// same way on every desktop.
#pragma once

#include <QPointer>
#include <QWidget>

#include "app/platform/save_chooser.hpp"

namespace quivane::app::platform {

class QtSaveChooser final : public SaveChooser {
public:
    // The chooser is modal over `parent` (the window the export was started from) when given.
    explicit QtSaveChooser(QWidget* parent = nullptr) : parent_(parent) {}
    std::optional<QString> chooseSaveFile(const SaveChoice& choice) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace quivane::app::platform
