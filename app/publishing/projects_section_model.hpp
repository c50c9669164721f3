// The Projects section of the settings window, without widgets: the saved projects with a summary line each, the
// project picked in the section's own list (the managed project, never the application's current one), and what can
// be done with it: rename, replace with the current setup, delete, export its project report, and, while publishing
// is switched on, publish it, copy its link, manage the link and unpublish it.
//
// At most one export, publish or unpublish runs at a time: each tests the three in-flight flags when it starts, and
// the buttons they disable follow the same flags. A publish stores its link in the project (and projects.json) before
// the link dialog shows; an unpublish clears it only after the service has revoked it.
//
// The alerts the settings window attaches to itself are view state here (the page shows them); the questions that must
// block (the publish confirmation and the link dialog) and the clipboard go through ProjectsSectionPrompts, links are
// opened through platform::FileReveal::openUrl.
//
// Main thread only. Completions that arrive after the model is gone change nothing.
#pragma once

#include "app/bridge_client/bridge_client_error.hpp"
#include "app/history/history_export_ports.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/platform/file_reveal.hpp"
#include "app/projects/current_project_snapshot.hpp"
#include "app/projects/project_selection_model.hpp"
#include "app/publishing/publish_protocol.hpp"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <expected>
#include <functional>
#include <optional>

namespace quivane::app {

// The link of a finished publish and whether its document had to leave out the clip details.
struct PublishedProjectLink {
    QUrl url;
    bool omittedClipDetails = false;
};

// The publishing operations the section uses (the publish controller's, with every error already a publishing
// error: publishErrorOf below). Each completion runs once, on the main thread, after the call has returned.
class ProjectPublishing {
public:
    template <class T>
    using Done = std::function<void(std::expected<T, ProjectPublishError>)>;

    virtual ~ProjectPublishing() = default;
    // The host of the publishing service, as the confirmation names it.
    virtual QString serviceHost() const = 0;
    virtual void publish(const QuivaneProject& project, Done<PublishedProjectLink> done) = 0;
    // Revokes the project's stored link (with its data on the service when `purge`).
    virtual void revoke(const QuivaneProject& project, bool purge, Done<void> done) = 0;
    // Revokes a link the caller holds; needs no project.
    virtual void revokeLink(const QString& link, bool purge, Done<void> done) = 0;
};

// The questions that block until answered, and the clipboard.
class ProjectsSectionPrompts {
public:
    enum class LinkChoice { copyLink, open, done };

    virtual ~ProjectsSectionPrompts() = default;
    // "Publish to Web?" with `message`; true only for "Publish".
    virtual bool confirmPublish(const QString& message) = 0;
    // "Published" with `message`; the button pressed.
    virtual LinkChoice showPublishedLink(const QString& message) = 0;
    // Replaces the clipboard's content with `text` as plain text.
    virtual void copyText(const QString& text) = 0;
};

// An error that is no publishing error, as one: failed("<n>") with the store's errno, or with the bridge client
// error's case (bridgeFailure 0, invalidPayload 1, contextCreateFailed 2).
ProjectPublishError publishErrorOf(const ProjectStoreError& error);
ProjectPublishError publishErrorOf(const BridgeClientError& error);
// A project operation's error: a failed save gives its store's errno, any other case 0.
ProjectPublishError publishErrorOf(const ProjectSelectionError& error);

struct ProjectsSectionServices {
    ProjectSelectionModel* projects = nullptr;
    platform::DefaultsStore* defaults = nullptr;
    // The current setup captured for saving (CurrentProjectSnapshotProvider::snapshotForSave with the application's
    // candidate listing); calls back once on the main thread.
    std::function<void(std::function<void(SnapshotForSaveResult)>)> snapshotForSave;
    // The project report export (ReportExportController::exportProjectReport): the written file, nothing when the
    // user cancelled the save chooser, or the error's text; once, on the main thread.
    std::function<void(const QuivaneProject&, HistoryExportDone)> exportProjectReport;
    ProjectPublishing* publishing = nullptr;  // none: nothing is ever published
    ProjectsSectionPrompts* prompts = nullptr;
    platform::FileReveal* reveal = nullptr;
};

// A failure alert of the export, a publish or an unpublish, new for every failure. After a publish whose link could
// not be stored in its project, `unrecordedLink` holds that link: the alert offers to copy it and to revoke it.
struct ProjectsSectionAlert {
    QUuid id;
    QString title;
    QString message;
    std::optional<QString> unrecordedLink;
};

enum class UnpublishChoice { unpublish, deleteFromCloud, cancel };

class ProjectsSectionModel : public QObject {
    Q_OBJECT

public:
    // Every service must outlive the model; publishing, prompts and reveal may be left out where unused.
    explicit ProjectsSectionModel(ProjectsSectionServices services, QObject* parent = nullptr);

    // ---- The list ----
    const QList<QuivaneProject>& projects() const;
    bool cloudPublishEnabled() const;
    // "N destinations · DIT on|off" ("1 destination" for one bookmark).
    static QString projectSummary(const QuivaneProject& project);
    // Whether the row shows "Published": publishing on and a stored link.
    bool showsPublished(const QuivaneProject& project) const;

    const std::optional<QUuid>& managedProjectID() const { return managedProjectID_; }
    // Picking a row changes only the managed project.
    void setManagedProjectID(const std::optional<QUuid>& id);
    std::optional<QuivaneProject> selectedManagedProject() const;
    // Keeps the managed project pointing at a listed one: kept when listed, else the application's current project,
    // else the first. Runs on every appearance, when the listed ids change and after a delete. A project just saved
    // from the current setup, which becomes the current one, is managed at once.
    void syncManagedProjectSelection();
    // The settings window came into view.
    void viewAppeared() { syncManagedProjectSelection(); }

    // ---- What is enabled, and the titles that change ----
    bool managementEnabled() const;
    bool reportActionsEnabled() const;
    bool linkActionsEnabled() const;         // "Copy Link"
    bool manageAndUnpublishEnabled() const;  // "Manage Link…", "Unpublish…"
    QString exportButtonTitle() const;
    QString publishButtonTitle() const;

    // ---- Rename ----
    void beginRename();
    const QString& renameDraft() const { return renameDraft_; }
    void setRenameDraft(const QString& text);
    bool canRename() const;
    bool renamePromptPresented() const { return renamePromptPresented_; }
    void dismissRenamePrompt();
    void renameManagedProject();

    // ---- Replace with the current setup ----
    void requestReplace();
    bool replaceConfirmationPresented() const { return replaceConfirmationPresented_; }
    // The confirmation's message; empty without a managed project.
    QString replaceConfirmationMessage() const;
    void dismissReplaceConfirmation();
    void replaceManagedProject();

    // ---- Delete ----
    void requestDelete();
    bool deleteConfirmationPresented() const { return deleteConfirmationPresented_; }
    QString deleteConfirmationMessage() const;
    void dismissDeleteConfirmation();
    void deleteManagedProject();

    // ---- Alerts ----
    const std::optional<QString>& projectOperationError() const { return projectOperationError_; }
    void dismissProjectOperationError();
    bool bookmarkWarningPresented() const { return bookmarkWarningPresented_; }
    const QString& bookmarkWarningMessage() const { return bookmarkWarningMessage_; }
    void dismissBookmarkWarning();
    const std::optional<ProjectsSectionAlert>& reportAlert() const { return reportAlert_; }
    void dismissReportAlert();
    // The alert's link that could not be stored: on the clipboard, or revoked (its failure: "Unpublish failed").
    // Either also dismisses the alert.
    void copyAlertLink();
    void revokeAlertLink();

    // ---- Export ----
    bool exportInFlight() const { return exportInFlight_; }
    void exportManagedProjectReport();

    // ---- Publishing ----
    bool publishInFlight() const { return publishInFlight_; }
    bool linkOperationInFlight() const { return linkOperationInFlight_; }
    void publishManagedProjectReport();
    void copyManagedLink();
    const std::optional<QuivaneProject>& managedLinkProject() const { return managedLinkProject_; }
    void manageLink();
    void closeLinkSheet();
    const std::optional<QuivaneProject>& unpublishProject() const { return unpublishProject_; }
    void requestUnpublish();
    // Any answer closes the question; the first two unpublish the project it is about.
    void answerUnpublish(UnpublishChoice choice);
    void unpublish(const QuivaneProject& project, bool purge);

signals:
    // The list, or what its rows show, changed.
    void projectsChanged();
    void viewStateChanged();

private:
    bool anyInFlight() const { return exportInFlight_ || publishInFlight_ || linkOperationInFlight_; }
    void listChanged();
    void cloudPublishSwitched();
    void showPublishedLink(const PublishedProjectLink& link);
    void raiseAlert(const QString& title, const QString& message, std::optional<QString> unrecordedLink = {});
    void finishPublish(const QuivaneProject& project, std::expected<PublishedProjectLink, ProjectPublishError> result);

    ProjectsSectionServices services_;
    QList<QUuid> listedIDs_;
    // The projects the last change of the list added: one of them becoming the current project is one saved from
    // the current setup, which the page turns to.
    QList<QUuid> addedIDs_;
    std::optional<QUuid> managedProjectID_;
    QString renameDraft_;
    bool renamePromptPresented_ = false;
    bool replaceConfirmationPresented_ = false;
    bool deleteConfirmationPresented_ = false;
    std::optional<QString> projectOperationError_;
    bool bookmarkWarningPresented_ = false;
    QString bookmarkWarningMessage_;
    bool exportInFlight_ = false;
    bool publishInFlight_ = false;
    bool linkOperationInFlight_ = false;
    std::optional<ProjectsSectionAlert> reportAlert_;
    std::optional<QuivaneProject> managedLinkProject_;
    std::optional<QuivaneProject> unpublishProject_;
    bool wasCloudPublishEnabled_ = false;
};

}  // namespace quivane::app
