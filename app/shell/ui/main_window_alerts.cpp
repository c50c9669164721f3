/*
 * Shows the main window's alerts as window-modal boxes that open without blocking, and keeps each
 * one in step with the state it reports. Each alert is held in a QPointer field, and each box
 * deletes itself on closing, so a null field means "not shown". That is what lets a second request
 * be ignored or be folded into the box already open. The project alerts follow
 * ProjectApplication's change signals, and followCardModelAlerts wires the card session model's
 * signals to the show methods in the same way, running each once at the start. Answers go back
 * through the callbacks each alert is given, which clear the reported value or act on it.
 */
#include "app/shell/ui/main_window_alerts.hpp"

#include "app/card_session/card_session_model.hpp"
#include "app/base/localization.hpp"
#include "app/shell/project_application.hpp"
#include "app/base/ui/elided_label.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quivane::app {

// Each of the three project values has one follow method, called on every change of that value;
// the constructor itself opens no alert.
MainWindowAlerts::MainWindowAlerts(QWidget* window, ProjectApplication& projects, QObject* parent)
    : QObject(parent), window_(window), projects_(projects) {
    connect(&projects_, &ProjectApplication::projectNamePromptChanged, this, &MainWindowAlerts::followNamePrompt);
    connect(&projects_, &ProjectApplication::projectOperationErrorChanged, this,
            &MainWindowAlerts::followOperationError);
    connect(&projects_, &ProjectApplication::projectBookmarkWarningChanged, this,
            &MainWindowAlerts::followBookmarkWarning);
}

// Passing this as the context means `closed` is no longer called once this object is destroyed,
// because Qt drops a connection whose context object is gone.
QMessageBox* MainWindowAlerts::message(const QString& title, const QString& text, std::function<void()> closed) {
    return openWindowAlert(window_, title, text, std::move(closed), this);
}

QMessageBox* openWindowAlert(QWidget* window, const QString& title, const QString& text, std::function<void()> closed,
                             const QObject* context) {
    // The box is parented to the window, so it is destroyed with the window at the latest.
    // WA_DeleteOnClose frees it as soon as it closes, which is what turns the callers' QPointer
    // fields back to null.
    auto* box = new QMessageBox(window);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(QMessageBox::NoIcon);
    // The title is the alert's headline; a message, when there is one, goes below it.
    box->setText(title);
    box->setInformativeText(plainToolTip(text));
    box->setWindowTitle(title);
    // The single button has the reject role and is both the default and the escape button, so
    // Return, Escape and closing all end the box the same way. showBackupUnavailablePrompt relies
    // on this being the first and only button.
    QPushButton* ok = box->addButton(localizedText("OK"), QMessageBox::RejectRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    // Without a context, the box itself is the context. The lambda owns `closed` and skips an
    // empty function, which is what callers pass when they connect finished themselves.
    QObject::connect(box, &QDialog::finished, context != nullptr ? context : box, [closed = std::move(closed)] {
        if (closed) closed();
    });
    // open() returns at once, unlike exec(), so the caller gets the box back while it is showing
    // and can still change its texts or buttons.
    box->open();
    return box;
}

void MainWindowAlerts::showBackupUnavailablePrompt(const QString& displayName, bool driveIsSource,
                                                   std::function<void()> turnOff, std::function<void()> cancel) {
    // While a prompt is shown, a new request is ignored together with its callbacks: the open box
    // keeps the text and the answers it was opened with.
    if (backupUnavailable_) return;
    // A drive a row reads from is there: it is named as the source it is, never as unplugged.
    auto* box = driveIsSource
                    ? message(localizedText("Backup drive is a source"),
                              localizedFormat("The safety backup drive \"%1$@\" is connected, but it is read as a "
                                              "source, and a drive being read takes no backup. Continue without a "
                                              "safety backup, or eject or remove that source and start again.",
                                              {displayName}),
                              {})
                    : message(localizedText("Backup drive not connected"),
                              localizedFormat("The safety backup drive \"%1$@\" isn't mounted. Continue without a "
                                              "safety backup, or connect the drive and rescan.",
                                              {displayName}),
                              {});
    // At this point the box has exactly one button, the OK added by openWindowAlert. It is renamed
    // rather than replaced, so it keeps its reject role.
    QAbstractButton* cancelButton = box->buttons().constFirst();
    cancelButton->setText(localizedText("Cancel"));
    QPushButton* turnOffButton = box->addButton(localizedText("Turn Off Safety Backup"), QMessageBox::AcceptRole);
    // Return and Escape both cancel: going on without the backup, and storing it as off, takes a click of its own.
    box->setDefaultButton(qobject_cast<QPushButton*>(cancelButton));
    box->setEscapeButton(cancelButton);
    // Exactly one answer per prompt: Turn Off when it was pressed, else Cancel (also for closing).
    connect(box, &QDialog::finished, this, [box, turnOffButton, turnOff, cancel] {
        const auto& answer = box->clickedButton() == turnOffButton ? turnOff : cancel;
        if (answer) answer();
    });
    backupUnavailable_ = box;
}

void MainWindowAlerts::showCameraMismatchPrompt(std::function<void()> dismissed) {
    if (cameraMismatch_) return;
    cameraMismatch_ = message(localizedText("Possible wrong card"),
                              localizedText("This card previously had footage from a different camera. Check that you "
                                            "inserted the intended card before reusing it."),
                              std::move(dismissed));
}

void MainWindowAlerts::showFolderSourceDestinationAlert(std::function<void()> dismissed) {
    if (folderSource_) return;
    folderSource_ =
        message(localizedText("Choose a destination outside the source folder."), QString(), std::move(dismissed));
}

void MainWindowAlerts::showFolderRefusalAlert(const QString& why, const QString& detail,
                                              std::function<void()> dismissed) {
    // A second refusal while the first is shown rewrites the open box in place instead of stacking
    // another. The new `dismissed` is dropped, and the one given when the box opened is the one
    // that runs when it closes.
    if (folderRefusal_) {
        folderRefusal_->setText(why);
        folderRefusal_->setInformativeText(plainToolTip(detail));
        folderRefusal_->setWindowTitle(why);
        return;
    }
    folderRefusal_ = message(why, detail, std::move(dismissed));
}

void MainWindowAlerts::showCatalogSetAsideAlert(const QString& backupPath, std::function<void()> dismissed) {
    if (catalogSetAside_) return;
    catalogSetAside_ = message(localizedText("Catalog started anew"),
                               localizedFormat("The catalog was made by an older version of Quivane and could not be "
                                               "brought up to date, so a new, empty one was started. The old catalog "
                                               "was kept as \"%1$@\".",
                                               {backupPath}),
                               std::move(dismissed));
}

// Mirrors the application's prompt state: it closes the dialog when the prompt is no longer
// presented, syncs the field and the Save button while it is, and builds the dialog only the first
// time.
void MainWindowAlerts::followNamePrompt() {
    if (!projects_.projectNamePromptPresented()) {
        if (namePrompt_) namePrompt_->close();
        return;
    }
    if (namePrompt_) {
        // Writing only on a difference leaves the text being typed, and its cursor, alone when the
        // draft merely echoes the field's own textChanged.
        if (nameField_->text() != projects_.projectNameDraft()) nameField_->setText(projects_.projectNameDraft());
        saveButton_->setEnabled(projects_.canSaveProjectName());
        return;
    }
    auto* dialog = new QDialog(window_);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(localizedText("Save Current Setup as Project"));
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(localizedText("Save Current Setup as Project"), dialog);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    // The field and the Save button are children of the dialog, so their QPointer fields become
    // null together with namePrompt_.
    nameField_ = new QLineEdit(dialog);
    nameField_->setPlaceholderText(localizedText("Project name"));
    nameField_->setText(projects_.projectNameDraft());
    layout->addWidget(nameField_);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(localizedText("Cancel"), QDialogButtonBox::RejectRole);
    saveButton_ = buttons->addButton(localizedText("Save"), QDialogButtonBox::AcceptRole);
    saveButton_->setDefault(true);
    saveButton_->setEnabled(projects_.canSaveProjectName());
    layout->addWidget(buttons);
    // Every keystroke goes into the application's draft; whether Save is enabled is read back from
    // canSaveProjectName rather than decided here.
    connect(nameField_, &QLineEdit::textChanged, &projects_, &ProjectApplication::setProjectNameDraft);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The check is repeated at the click, so a Save that fires while the name cannot be saved
    // neither saves nor closes the dialog.
    connect(saveButton_, &QPushButton::clicked, dialog, [this, dialog] {
        if (!projects_.canSaveProjectName()) return;
        projects_.saveCurrentSetupAsProject();
        dialog->accept();
    });
    // Every way the dialog ends (Save, Cancel or a close) tells the application that the prompt is
    // dismissed.
    connect(dialog, &QDialog::finished, &projects_, &ProjectApplication::dismissProjectNamePrompt);
    namePrompt_ = dialog;
    dialog->open();
}

void MainWindowAlerts::followOperationError() {
    // A present error opens the alert, or rewrites the open one with the newer message; an absent
    // error closes it. Closing the alert clears the error in the application.
    const std::optional<QString>& error = projects_.projectOperationError();
    if (!error) {
        if (operationError_) operationError_->close();
        return;
    }
    if (operationError_) {
        operationError_->setInformativeText(plainToolTip(*error));
        return;
    }
    operationError_ = message(localizedText("Project could not be saved"), *error,
                              [this] { projects_.clearProjectOperationError(); });
}

void MainWindowAlerts::followBookmarkWarning() {
    if (!projects_.projectBookmarkWarningPresented()) {
        if (bookmarkWarning_) bookmarkWarning_->close();
        return;
    }
    if (bookmarkWarning_) {
        bookmarkWarning_->setInformativeText(plainToolTip(projects_.projectBookmarkWarningMessage()));
        return;
    }
    // Closing this warning runs dismissProjectBookmarkWarning, so the application's presented
    // state follows the user closing the box.
    bookmarkWarning_ =
        message(localizedText("Project saved without unavailable destinations"),
                projects_.projectBookmarkWarningMessage(), [this] { projects_.dismissProjectBookmarkWarning(); });
}

// Each lambda reads the model's current value when its signal fires. Connecting with `alerts` as
// the context disconnects them all when the alerts object is destroyed.
void followCardModelAlerts(MainWindowAlerts& alerts, CardSessionModel& model) {
    const auto backupUnavailable = [&alerts, &model] {
        const std::optional<BackupUnavailablePrompt>& prompt = model.backupUnavailablePrompt();
        if (!prompt) {
            if (alerts.backupUnavailablePrompt() != nullptr) alerts.backupUnavailablePrompt()->close();
            return;
        }
        // The row ID is copied now, so Turn Off acts on the row that raised this prompt even if
        // the model's prompt has changed by the time the button is pressed.
        const std::string rowID = prompt->rowID;
        alerts.showBackupUnavailablePrompt(
            QString::fromStdString(prompt->displayName), prompt->driveIsSource,
            [&model, rowID] { model.turnOffSafetyBackupFromUnavailablePrompt(rowID); },
            [&model] {
                // Closing the box because the model dropped its prompt also finishes the box
                // through the cancel path. This check keeps that close from cancelling a start
                // that is no longer pending.
                if (model.backupUnavailablePrompt()) model.cancelBackupUnavailableStart();
            });
    };
    // Only a raised value opens an alert here; a value cleared by the model leaves an open camera
    // alert standing until the user closes it.
    const auto camera = [&alerts, &model] {
        if (model.cameraMismatchPrompt())
            alerts.showCameraMismatchPrompt([&model] { model.clearCameraMismatchPrompt(); });
    };
    const auto folderSource = [&alerts, &model] {
        if (model.folderSourceDestinationAlertPresented()) {
            alerts.showFolderSourceDestinationAlert(
                [&model] { model.setFolderSourceDestinationAlertPresented(false); });
        }
    };
    QObject::connect(&model, &CardSessionModel::backupUnavailablePromptChanged, &alerts, backupUnavailable);
    QObject::connect(&model, &CardSessionModel::cameraMismatchPromptChanged, &alerts, camera);
    const auto catalogSetAside = [&alerts, &model] {
        if (const std::optional<QString>& backup = model.catalogSetAsideBackup()) {
            alerts.showCatalogSetAsideAlert(*backup, [&model] { model.clearCatalogSetAsideBackup(); });
        }
    };
    QObject::connect(&model, &CardSessionModel::folderSourceDestinationAlertPresentedChanged, &alerts, folderSource);
    const auto refusedFolder = [&alerts, &model] {
        if (const std::optional<FolderRefusal>& refusal = model.folderRefusal())
            alerts.showFolderRefusalAlert(refusal->why, refusal->detail, [&model] { model.clearFolderRefusal(); });
    };
    QObject::connect(&model, &CardSessionModel::folderRefusalChanged, &alerts, refusedFolder);
    QObject::connect(&model, &CardSessionModel::catalogSetAsideBackupChanged, &alerts, catalogSetAside);
    // Running every lambda once shows whatever the model raised before these connections existed.
    backupUnavailable();
    camera();
    folderSource();
    refusedFolder();
    catalogSetAside();
}

}  // namespace quivane::app
