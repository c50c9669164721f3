// The main window's alerts, each window-modal and shown without blocking the event loop: the destination chosen
// inside a folder source, the name prompt for saving the current setup, the error of a project operation and the
// warning about destinations a saved project was left without. Each follows its value: shown while it is set,
// and closing it clears that value. Texts from outside (names, paths, errors) are shown as plain text.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>

#include <functional>

namespace quivane::app {

class ProjectApplication;
class CardSessionModel;

// Opens a window-modal alert over `window` without blocking: `title` as its headline, `text` (plain) below it when
// not empty, one "OK"; `closed` runs when it closes (while `context`, when given, still exists), and the alert
// deletes itself then.
QMessageBox* openWindowAlert(QWidget* window, const QString& title, const QString& text,
                             std::function<void()> closed = {}, const QObject* context = nullptr);

class MainWindowAlerts final : public QObject {
    Q_OBJECT

public:
    // `window` parents the alerts; `projects` must outlive this.
    MainWindowAlerts(QWidget* window, ProjectApplication& projects, QObject* parent = nullptr);

    // "Backup drive not connected" for the drive `displayName`, or, when `driveIsSource` (it is mounted, but a row
    // reads from it), "Backup drive is a source": "Turn Off Safety Backup" runs `turnOff`, "Cancel" (the default,
    // and closing) runs `cancel`.
    void showBackupUnavailablePrompt(const QString& displayName, bool driveIsSource, std::function<void()> turnOff,
                                     std::function<void()> cancel);
    // "Possible wrong card" with one "OK"; `dismissed` runs when it closes.
    void showCameraMismatchPrompt(std::function<void()> dismissed);
    // "Choose a destination outside the source folder.": shown at once; `dismissed` runs when it closes.
    void showFolderSourceDestinationAlert(std::function<void()> dismissed);
    // Why a chosen folder was not taken ("This card is already listed", "A destination cannot be on a source or
    // hold one"), with `detail` below it when there is one: shown at once, or said in the one already open;
    // `dismissed` runs when it closes.
    void showFolderRefusalAlert(const QString& why, const QString& detail, std::function<void()> dismissed);
    // "Catalog started anew", saying where the old catalog was copied; `dismissed` runs when it closes.
    void showCatalogSetAsideAlert(const QString& backupPath, std::function<void()> dismissed);

    // The alerts as they are shown now; null while not shown.
    QMessageBox* backupUnavailablePrompt() const { return backupUnavailable_; }
    QMessageBox* cameraMismatchPrompt() const { return cameraMismatch_; }
    QMessageBox* folderSourceDestinationAlert() const { return folderSource_; }
    QMessageBox* folderRefusalAlert() const { return folderRefusal_; }
    QMessageBox* catalogSetAsideAlert() const { return catalogSetAside_; }
    QDialog* projectNamePrompt() const { return namePrompt_; }
    QLineEdit* projectNameField() const { return nameField_; }
    QPushButton* projectNameSaveButton() const { return saveButton_; }
    QMessageBox* projectOperationErrorAlert() const { return operationError_; }
    QMessageBox* projectBookmarkWarningAlert() const { return bookmarkWarning_; }

private:
    void followNamePrompt();
    void followOperationError();
    void followBookmarkWarning();
    QMessageBox* message(const QString& title, const QString& text, std::function<void()> closed);

    QWidget* window_;
    ProjectApplication& projects_;
    QPointer<QMessageBox> backupUnavailable_;
    QPointer<QMessageBox> cameraMismatch_;
    QPointer<QMessageBox> folderSource_;
    QPointer<QMessageBox> folderRefusal_;
    QPointer<QMessageBox> catalogSetAside_;
    QPointer<QDialog> namePrompt_;
    QPointer<QLineEdit> nameField_;
    QPointer<QPushButton> saveButton_;
    QPointer<QMessageBox> operationError_;
    QPointer<QMessageBox> bookmarkWarning_;
};

// Shows the card session model's alerts while it raises them (the backup drive question, the wrong card, a
// destination inside a folder source, the catalog set aside) and answers them with its operations. `model` must
// outlive `alerts`.
void followCardModelAlerts(MainWindowAlerts& alerts, CardSessionModel& model);

}  // namespace quivane::app
