// The General section: interface language (with the relaunch prompt), completion notifications and sounds,
// remembered cards and auto-start, and the report's company name and logo. Binds to the SettingsModel only.
#pragma once

#include "app/settings/ui/settings_form.hpp"

#include <QPointer>

class QCheckBox;
class QComboBox;
class QLineEdit;
#include <QMessageBox>
class QPushButton;

namespace quivane::app::settings {

class SettingsModel;

class GeneralSettingsPage final : public SettingsFormPage {
    Q_OBJECT

public:
    explicit GeneralSettingsPage(SettingsModel& model, QWidget* parent = nullptr);

    // The relaunch question while the model presents it; null otherwise.
    QMessageBox* relaunchPrompt() const { return prompt_; }

private:
    void refresh();
    void refreshLogo();
    void followPrompt();
    QWidget* soundRow(const QString& title, const QString& objectName, QComboBox*& picker, bool success);

    SettingsModel& model_;
    QComboBox* language_ = nullptr;
    QLabel* relaunchError_ = nullptr;
    QCheckBox* notifications_ = nullptr;
    QCheckBox* sounds_ = nullptr;
    QWidget* successRow_ = nullptr;
    QWidget* failureRow_ = nullptr;
    QComboBox* successSound_ = nullptr;
    QComboBox* failureSound_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QCheckBox* autoImport_ = nullptr;
    QLabel* autoImportCaption_ = nullptr;
    QLineEdit* companyName_ = nullptr;
    QLabel* logoPreview_ = nullptr;
    QPushButton* chooseLogo_ = nullptr;
    QPushButton* removeLogo_ = nullptr;
    QLabel* brandingError_ = nullptr;
    QPointer<QMessageBox> prompt_;
};

}  // namespace quivane::app::settings
