// The Copy Destinations section: the safety backup's summary and switch, the drive picker over the mounted
// destination volumes (matched by volume UUID), and the rescan row. Binds to the SettingsModel only.
#pragma once

#include "app/settings/ui/settings_form.hpp"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace quivane::app {
class TwoLineLabel;
}

namespace quivane::app::settings {

class SettingsModel;

class DestinationsSettingsPage final : public SettingsFormPage {
    Q_OBJECT

public:
    explicit DestinationsSettingsPage(SettingsModel& model, QWidget* parent = nullptr);

private:
    void refresh();

    SettingsModel& model_;
    TwoLineLabel* summary_ = nullptr;
    QCheckBox* enabled_ = nullptr;
    QWidget* pickerRow_ = nullptr;
    QComboBox* picker_ = nullptr;
    QWidget* rescanRow_ = nullptr;
    QPushButton* rescan_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace quivane::app::settings
