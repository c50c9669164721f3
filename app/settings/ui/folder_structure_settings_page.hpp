// The Folder Structure section: DIT mode, XML sidecar copying, shoot-date folders with their format (a preset or a
// custom pattern, edited as drafts) and the live preview of a sample file's path on the primary destination and on
// the safety backup drive. Binds to the SettingsModel only.
#pragma once

#include "app/settings/ui/settings_form.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace quivane::app {
class TwoLineLabel;
}

namespace quivane::app::settings {

class SettingsModel;

class FolderStructureSettingsPage final : public SettingsFormPage {
    Q_OBJECT

public:
    explicit FolderStructureSettingsPage(SettingsModel& model, QWidget* parent = nullptr);

private:
    void refresh();
    QWidget* previewRow(const QString& title, const QString& objectName, TwoLineLabel*& value);

    SettingsModel& model_;
    QCheckBox* ditMode_ = nullptr;
    QCheckBox* copyXml_ = nullptr;
    QCheckBox* dateFolders_ = nullptr;
    QWidget* formatRow_ = nullptr;
    QComboBox* format_ = nullptr;
    QWidget* customRow_ = nullptr;
    QLineEdit* custom_ = nullptr;
    QLabel* customMessage_ = nullptr;
    QWidget* preview_ = nullptr;
    QLabel* previewMessage_ = nullptr;
    QWidget* previewRows_ = nullptr;
    TwoLineLabel* primary_ = nullptr;
    TwoLineLabel* backup_ = nullptr;
};

}  // namespace quivane::app::settings
