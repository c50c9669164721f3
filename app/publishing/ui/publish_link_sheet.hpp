// The "Manage Link…" sheet: a window-modal dialog, 480 wide, over its PublishLinkSheetModel. It only shows the model
// and hands it the user's edits; it loads when shown and closes when a save is accepted. While a save runs, Escape and
// the window's close button do nothing. The passphrase field echoes no characters and is emptied when the sheet closes.
#pragma once

#include "app/publishing/publish_link_sheet_model.hpp"

#include <QDialog>

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace quivane::app {

class PublishLinkSheet : public QDialog {
    Q_OBJECT

public:
    // `model` must outlive the sheet; the sheet starts its first load when first shown.
    explicit PublishLinkSheet(PublishLinkSheetModel& model, QWidget* parent = nullptr);

    // For tests: the parts a user sees and presses.
    QLabel* errorLabel() const { return error_; }
    QPushButton* retryButton() const { return retry_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QWidget* form() const { return form_; }
    QWidget* loadingIndicator() const { return loading_; }
    QLineEdit* passphraseField() const { return passphrase_; }
    QCheckBox* removePassphraseBox() const { return removePassphrase_; }
    QCheckBox* expiresBox() const { return expires_; }
    QDateEdit* expiryDateEdit() const { return expiryDate_; }
    QCheckBox* allowCommentsBox() const { return allowComments_; }
    QLabel* stateLabel() const { return state_; }

    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();

    PublishLinkSheetModel& model_;
    bool started_ = false;
    bool refreshing_ = false;
    QWidget* loading_ = nullptr;
    QWidget* form_ = nullptr;
    QLineEdit* passphrase_ = nullptr;
    QLabel* state_ = nullptr;
    QCheckBox* removePassphrase_ = nullptr;
    QCheckBox* expires_ = nullptr;
    QDateEdit* expiryDate_ = nullptr;
    QCheckBox* allowComments_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* retry_ = nullptr;
    QProgressBar* saving_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace quivane::app
