// The Projects page of the settings window over its ProjectsSectionModel: the saved projects with their summaries
// (or the empty-list text alone), the management row, and the report row (export, then, while publishing is switched
// on, publish and the link buttons), laid out in one line when it fits the page's width and stacked otherwise.
//
// The section's alerts are window-modal on the settings window and follow the model's view state: the rename prompt
// (its "Rename…" disabled while the trimmed name is empty), the replace and delete confirmations, the project error,
// the bookmark warning, the failure alert of an export, publish or unpublish (with "Copy Link" and "Revoke Link" when
// a published link could not be stored), the unpublish question and the link settings sheet. Every text is plain.
#pragma once

#include "app/publishing/projects_section_model.hpp"
#include "app/settings/ui/settings_form.hpp"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <functional>

class QLabel;
class QListWidget;

namespace quivane::app {

class ProjectsSettingsPage final : public settings::SettingsFormPage {
    Q_OBJECT

public:
    // The link settings sheet of a project, made for each "Manage Link…" (window-modal on `parent`); none: no sheet.
    using LinkSheetFactory = std::function<QDialog*(const QuivaneProject& project, QWidget* parent)>;

    // `model` must outlive the page.
    explicit ProjectsSettingsPage(ProjectsSectionModel& model, LinkSheetFactory linkSheet = {},
                                  QWidget* parent = nullptr);

    // For tests: what a user sees and presses.
    QLabel* emptyText() const { return empty_; }
    QListWidget* projectList() const { return list_; }
    QWidget* managementRow() const { return management_; }
    QWidget* reportRow() const { return reportRow_; }
    QPushButton* renameButton() const { return rename_; }
    QPushButton* replaceButton() const { return replace_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* exportButton() const { return export_; }
    QPushButton* publishButton() const { return publish_; }
    QPushButton* copyLinkButton() const { return copyLink_; }
    QPushButton* manageLinkButton() const { return manageLink_; }
    QPushButton* unpublishButton() const { return unpublish_; }
    QDialog* renamePrompt() const { return renamePrompt_; }
    QLineEdit* renameField() const { return renameField_; }
    QPushButton* renameConfirmButton() const { return renameConfirm_; }
    QMessageBox* replaceConfirmation() const { return replaceConfirmation_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    QMessageBox* operationErrorAlert() const { return operationError_; }
    QMessageBox* bookmarkWarningAlert() const { return bookmarkWarning_; }
    QMessageBox* reportAlert() const { return reportAlert_; }
    QMessageBox* unpublishQuestion() const { return unpublishQuestion_; }
    QDialog* linkSheet() const { return linkSheet_; }

private:
    void rebuildList();
    void refresh();
    void followRenamePrompt();
    void followConfirmations();
    void followAlerts();
    void followUnpublishQuestion();
    void followLinkSheet();
    QWidget* alertParent();
    QMessageBox* alert(const QString& title, const QString& message);

    ProjectsSectionModel& model_;
    LinkSheetFactory linkSheetFactory_;
    QLabel* empty_ = nullptr;
    QListWidget* list_ = nullptr;
    QWidget* management_ = nullptr;
    QWidget* reportRow_ = nullptr;
    QWidget* linkButtons_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* replace_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* publish_ = nullptr;
    QPushButton* copyLink_ = nullptr;
    QPushButton* manageLink_ = nullptr;
    QPushButton* unpublish_ = nullptr;
    QPointer<QDialog> renamePrompt_;
    QPointer<QLineEdit> renameField_;
    QPointer<QPushButton> renameConfirm_;
    QPointer<QMessageBox> replaceConfirmation_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<QMessageBox> operationError_;
    QPointer<QMessageBox> bookmarkWarning_;
    QPointer<QMessageBox> reportAlert_;
    QUuid reportAlertID_;
    QPointer<QMessageBox> unpublishQuestion_;
    QPointer<QDialog> linkSheet_;
    QUuid linkSheetProjectID_;
};

}  // namespace quivane::app
