/*
 * Keeps the Projects section's view state on top of ProjectSelectionModel and the defaults store,
 * turning list changes and the publish switch into projectsChanged and viewStateChanged. Every
 * action looks up the managed project again by id rather than holding a copy. Asynchronous work
 * (snapshot, export, publish, revoke) captures a QPointer, so a completion that arrives after the
 * model is destroyed does nothing. An in-flight flag is set before each service call and cleared
 * in its completion. Failures end up as projectOperationError_, the bookmark warning, or
 * reportAlert_.
 */
#include "app/publishing/projects_section_model.hpp"

#include "app/base/localization.hpp"
#include "app/publishing/published_link_recording.hpp"
#include "app/settings/defaults_keys.hpp"

#include <QPointer>

namespace quivane::app {

namespace {

// Keeps the list's order and any duplicates, so comparing two results also notices a reorder.
QList<QUuid> idsOf(const QList<QuivaneProject>& projects) {
    QList<QUuid> ids;
    ids.reserve(projects.size());
    for (const QuivaneProject& project : projects)
        ids.append(project.id);
    return ids;
}

// A linear scan by id; false for an empty list.
bool lists(const QList<QuivaneProject>& projects, const QUuid& id) {
    return std::any_of(projects.begin(), projects.end(), [&](const QuivaneProject& p) { return p.id == id; });
}

// The one text form a link takes here: it is shown, copied, revoked and compared with the stored
// publishedURL in finishPublish.
QString linkText(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

// Clears the project's stored link: the store's mutator, then the save, which puts the earlier list back when it
// fails. The error's text for the user.
std::expected<void, QString> clearPublishedLink(ProjectSelectionModel& model, const QUuid& id) {
    // Must be copied before the mutator runs; a copy taken afterwards would already lack the link
    // and could not restore it.
    const QList<QuivaneProject> previous = model.store().projects();
    // An unknown id fails before any save, with the same project_not_found code that a recording
    // error gives.
    if (!model.store().updatePublishedURL(id, std::nullopt)) {
        return std::unexpected(ProjectPublishError::failed(QStringLiteral("project_not_found")).errorDescription());
    }
    if (auto saved = model.saveMutation(previous); !saved) return std::unexpected(saved.error().description());
    return {};
}

// Maps a failure to record a publish's link; projectNotFound gets a fixed code, and saveFailed
// falls through to its save error.
ProjectPublishError publishErrorOf(const PublishedLinkRecordError& error) {
    switch (error.kind) {
        case PublishedLinkRecordError::Kind::projectNotFound:
            return ProjectPublishError::failed(QStringLiteral("project_not_found"));
        case PublishedLinkRecordError::Kind::saveFailed:
            break;
    }
    // A save failure that carries a store error keeps that error's code; one without it becomes
    // "0".
    return error.saveError ? publishErrorOf(*error.saveError) : ProjectPublishError::failed(QStringLiteral("0"));
}

}  // namespace

// The errno as decimal text: posixCode 28 gives failed("28").
ProjectPublishError publishErrorOf(const ProjectStoreError& error) {
    return ProjectPublishError::failed(QString::number(error.posixCode));
}

// The case's integer value: contextCreateFailed, the third case, gives failed("2").
ProjectPublishError publishErrorOf(const BridgeClientError& error) {
    return ProjectPublishError::failed(QString::number(static_cast<int>(error.kind())));
}

// Only saveFailed with a store error keeps a code; every other kind, and a save failure without
// one, gives "0".
ProjectPublishError publishErrorOf(const ProjectSelectionError& error) {
    if (error.kind == ProjectSelectionError::Kind::saveFailed && error.saveError) {
        return publishErrorOf(*error.saveError);
    }
    return ProjectPublishError::failed(QStringLiteral("0"));
}

ProjectsSectionModel::ProjectsSectionModel(ProjectsSectionServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // Seeded from the list as it is now, so the first listChanged counts as added only the
    // projects that are really new.
    listedIDs_ = idsOf(projects());
    // Seeded as well, so the first switch is compared with the real earlier state.
    wasCloudPublishEnabled_ = cloudPublishEnabled();
    connect(services_.projects, &ProjectSelectionModel::projectsChanged, this, &ProjectsSectionModel::listChanged);
    // The application's selection is followed only for a project the last list change added, which
    // is one just saved from the current setup. Any other selection leaves the managed project
    // alone.
    connect(services_.projects, &ProjectSelectionModel::selectedProjectIDChanged, this, [this] {
        const std::optional<QUuid>& current = services_.projects->selectedProjectID();
        if (current && addedIDs_.contains(*current)) setManagedProjectID(current);
    });
    // Fires for every key; only the publish switch is acted on.
    connect(services_.defaults, &platform::DefaultsStore::changed, this, [this](const QString& key) {
        if (key == settings::keys::CloudPublishEnabled) cloudPublishSwitched();
    });
}

// ---- The list ----

const QList<QuivaneProject>& ProjectsSectionModel::projects() const { return services_.projects->projects(); }

bool ProjectsSectionModel::cloudPublishEnabled() const {
    return settings::readBoolSetting(*services_.defaults, settings::keys::CloudPublishEnabled);
}

QString ProjectsSectionModel::projectSummary(const QuivaneProject& project) {
    // For example, three bookmarks with DIT on give "3 destinations · DIT on", with both parts
    // localized.
    const QString count = localizedCount("%1$lld destinations", project.destinationBookmarks.size());
    return count + QStringLiteral(" · ") +
           (project.ascMhlDitModeEnabled ? localizedText("DIT on") : localizedText("DIT off"));
}

bool ProjectsSectionModel::showsPublished(const QuivaneProject& project) const {
    // Both are read at call time, so switching publishing off hides the badge without touching the
    // stored URL.
    return cloudPublishEnabled() && project.publishedURL.has_value();
}

void ProjectsSectionModel::setManagedProjectID(const std::optional<QUuid>& id) {
    // An unchanged id emits nothing, so repeated syncs do not redraw the view.
    if (managedProjectID_ == id) return;
    managedProjectID_ = id;
    emit viewStateChanged();
}

// Returns a copy, or nullopt when no id is set or the id is no longer listed; a stale id stays
// until the next sync.
std::optional<QuivaneProject> ProjectsSectionModel::selectedManagedProject() const {
    if (!managedProjectID_) return std::nullopt;
    for (const QuivaneProject& project : projects()) {
        if (project.id == *managedProjectID_) return project;
    }
    return std::nullopt;
}

void ProjectsSectionModel::syncManagedProjectSelection() {
    // A managed project that is still listed is kept. Otherwise the current project is taken if it
    // is listed, else the first one, and an empty list gives nullopt.
    if (managedProjectID_ && lists(projects(), *managedProjectID_)) return;
    const std::optional<QUuid>& current = services_.projects->selectedProjectID();
    if (current && lists(projects(), *current)) {
        setManagedProjectID(current);
    } else {
        setManagedProjectID(projects().isEmpty() ? std::nullopt : std::optional(projects().first().id));
    }
}

void ProjectsSectionModel::listChanged() {
    const QList<QUuid> ids = idsOf(projects());
    const bool idsChanged = ids != listedIDs_;
    // Rebuilt on every change, so only the latest change's additions count. For example, listed
    // [A,B] becoming [A,B,C] gives added [C] and a sync.
    addedIDs_.clear();
    for (const QUuid& id : ids) {
        if (!listedIDs_.contains(id)) addedIDs_.append(id);
    }
    listedIDs_ = ids;
    emit projectsChanged();
    // A rename keeps the ids, so it skips the sync but still refreshes the view below.
    if (idsChanged) syncManagedProjectSelection();
    // Names, summaries and links shown in buttons and questions follow the list.
    emit viewStateChanged();
}

void ProjectsSectionModel::cloudPublishSwitched() {
    const bool enabled = cloudPublishEnabled();
    // Only the change from on to off closes the link sheet and the unpublish question; off to on
    // just refreshes the view.
    if (wasCloudPublishEnabled_ && !enabled) {
        managedLinkProject_.reset();
        unpublishProject_.reset();
    }
    wasCloudPublishEnabled_ = enabled;
    emit projectsChanged();
    emit viewStateChanged();
}

// ---- Enabled states ----

bool ProjectsSectionModel::managementEnabled() const {
    // An export in flight does not block management; only a publish or a link operation does.
    return selectedManagedProject().has_value() && !publishInFlight_ && !linkOperationInFlight_;
}

bool ProjectsSectionModel::reportActionsEnabled() const {
    return selectedManagedProject().has_value() && !anyInFlight();
}

bool ProjectsSectionModel::linkActionsEnabled() const {
    const std::optional<QuivaneProject> managed = selectedManagedProject();
    return managed && managed->publishedURL.has_value();
}

bool ProjectsSectionModel::manageAndUnpublishEnabled() const { return linkActionsEnabled() && !anyInFlight(); }

QString ProjectsSectionModel::exportButtonTitle() const {
    return exportInFlight_ ? localizedText("Exporting...") : localizedText("Export Project Report…");
}

QString ProjectsSectionModel::publishButtonTitle() const {
    return publishInFlight_ ? localizedText("Publishing…") : localizedText("Publish to Web…");
}

// ---- Rename ----

void ProjectsSectionModel::beginRename() {
    const std::optional<QuivaneProject> managed = selectedManagedProject();
    if (!managed) return;
    renameDraft_ = managed->name;
    renamePromptPresented_ = true;
    emit viewStateChanged();
}

void ProjectsSectionModel::setRenameDraft(const QString& text) {
    if (renameDraft_ == text) return;
    renameDraft_ = text;
    emit viewStateChanged();
}

bool ProjectsSectionModel::canRename() const { return !renameDraft_.trimmed().isEmpty(); }

void ProjectsSectionModel::dismissRenamePrompt() {
    if (!renamePromptPresented_) return;
    renamePromptPresented_ = false;
    emit viewStateChanged();
}

void ProjectsSectionModel::renameManagedProject() {
    // The prompt closes first, even when there is no project or the rename fails.
    dismissRenamePrompt();
    const std::optional<QuivaneProject> managed = selectedManagedProject();
    if (!managed) return;
    if (auto renamed = services_.projects->rename(managed->id, renameDraft_); !renamed) {
        projectOperationError_ = renamed.error().description();
        emit viewStateChanged();
    }
}

// ---- Replace ----

void ProjectsSectionModel::requestReplace() {
    // No check for a managed project here; without one the message is empty and the action does
    // nothing.
    replaceConfirmationPresented_ = true;
    emit viewStateChanged();
}

QString ProjectsSectionModel::replaceConfirmationMessage() const {
    const std::optional<QuivaneProject> managed = selectedManagedProject();
    if (!managed) return {};
    return localizedFormat("Replace \"%1$@\" with the current destinations and settings?", {managed->name});
}

void ProjectsSectionModel::dismissReplaceConfirmation() {
    if (!replaceConfirmationPresented_) return;
    replaceConfirmationPresented_ = false;
    emit viewStateChanged();
}

void ProjectsSectionModel::replaceManagedProject() {
    dismissReplaceConfirmation();
    const std::optional<QuivaneProject> managed = selectedManagedProject();
    if (!managed) return;
    // No in-flight guard: each confirmation captures the setup as it is then.
    services_.snapshotForSave([self = QPointer(this), id = managed->id](SnapshotForSaveResult snapshot) {
        if (!self) return;
        if (!snapshot) {
            self->projectOperationError_ = snapshotErrorDescription(snapshot.error());
            emit self->viewStateChanged();
            return;
        }
        if (auto replaced = self->services_.projects->replaceSnapshot(id, *snapshot); !replaced) {
            self->projectOperationError_ = replaced.error().description();
            emit self->viewStateChanged();
            return;
        }
        // The replace has already succeeded; the warning only lists the destinations whose
        // bookmarks failed, one per line.
        if (!snapshot->destinationBookmarkFailures.isEmpty()) {
            self->bookmarkWarningMessage_ = ProjectSelectionError::destinationBookmarksUnavailable(
                                                snapshot->destinationBookmarkFailures.join(QLatin1Char('\n')))
                                                .description();
            self->bookmarkWarningPresented_ = true;
            emit self->viewStateChanged();
        }
    });
}

// ---- Delete ----

void ProjectsSectionModel::requestDelete() {
    deleteConfirmationPresented_ = true;
    emit viewStateChanged();
}

QString ProjectsSectionModel::deleteConfirmationMessage() const {
    const std::optional<QuivaneProject> managed = selectedManagedProject();
    if (!managed) return {};
    return localizedFormat("Delete \"%1$@\"? This cannot be undone.", {managed->name});
}

void ProjectsSectionModel::dismissDeleteConfirmation() {
    if (!deleteConfirmationPresented_) return;
    deleteConfirmationPresented_ = false;
    emit viewStateChanged();
}

void ProjectsSectionModel::deleteManagedProject() {
    dismissDeleteConfirmation();
    const std::optional<QuivaneProject> managed = selectedManagedProject();
    if (!managed) return;
    if (auto removed = services_.projects->remove(managed->id); !removed) {
        projectOperationError_ = removed.error().description();
        emit viewStateChanged();
        return;
    }
    // The removed id is no longer listed, so this picks a new managed project.
    syncManagedProjectSelection();
}

// ---- Alerts ----

void ProjectsSectionModel::dismissProjectOperationError() {
    if (!projectOperationError_) return;
    projectOperationError_.reset();
    emit viewStateChanged();
}

void ProjectsSectionModel::dismissBookmarkWarning() {
    if (!bookmarkWarningPresented_) return;
    bookmarkWarningPresented_ = false;
    emit viewStateChanged();
}

void ProjectsSectionModel::dismissReportAlert() {
    if (!reportAlert_) return;
    reportAlert_.reset();
    emit viewStateChanged();
}

void ProjectsSectionModel::raiseAlert(const QString& title, const QString& message,
                                      std::optional<QString> unrecordedLink) {
    // A new id for every alert lets the view tell a repeated failure with the same text from the
    // alert already showing.
    reportAlert_ = ProjectsSectionAlert{QUuid::createUuid(), title, message, std::move(unrecordedLink)};
    emit viewStateChanged();
}

void ProjectsSectionModel::copyAlertLink() {
    if (!reportAlert_ || !reportAlert_->unrecordedLink) return;
    // Copied out before dismissReportAlert resets the optional that holds it.
    const QString link = *reportAlert_->unrecordedLink;
    dismissReportAlert();
    if (services_.prompts) services_.prompts->copyText(link);
}

void ProjectsSectionModel::revokeAlertLink() {
    if (!reportAlert_ || !reportAlert_->unrecordedLink) return;
    const QString link = *reportAlert_->unrecordedLink;
    dismissReportAlert();
    if (!services_.publishing) return;
    // Counts as a link operation: nothing else starts while the service is asked.
    linkOperationInFlight_ = true;
    emit viewStateChanged();
    // With purge false only the link is revoked. A failure raises a new alert with no link, so it
    // cannot be retried from there.
    services_.publishing->revokeLink(link, false, [self = QPointer(this)](std::expected<void, ProjectPublishError> r) {
        if (!self) return;
        self->linkOperationInFlight_ = false;
        if (!r) {
            self->raiseAlert(localizedText("Unpublish failed"), r.error().errorDescription());
        } else {
            emit self->viewStateChanged();
        }
    });
}

// ---- Export ----

void ProjectsSectionModel::exportManagedProjectReport() {
    const std::optional<QuivaneProject> managed = selectedManagedProject();
    // Any operation in flight blocks the export; a missing export service makes this a silent
    // no-op.
    if (!managed || anyInFlight() || !services_.exportProjectReport) return;
    exportInFlight_ = true;
    emit viewStateChanged();
    services_.exportProjectReport(*managed, [self = QPointer(this)](HistoryExportOutcome outcome) {
        if (!self) return;
        self->exportInFlight_ = false;
        if (!outcome) {
            self->raiseAlert(localizedText("Project report export failed"),
                             localizedFormat("Could not export the project report: %1$@", {outcome.error()}));
            return;
        }
        emit self->viewStateChanged();
    });
}

// ---- Publishing ----

void ProjectsSectionModel::publishManagedProjectReport() {
    const std::optional<QuivaneProject> managed = selectedManagedProject();
    // Prompts are required because the confirmation and, later, the link dialog go through them.
    if (!cloudPublishEnabled() || !managed || anyInFlight() || !services_.publishing || !services_.prompts) return;
    const QString question = localizedFormat(
        "This uploads the project's report data (run summaries, file names, sizes, hashes, timecodes) to %1$@ and "
        "creates a read-only link that anyone with the link can open. Continue?",
        {services_.publishing->serviceHost()});
    if (!services_.prompts->confirmPublish(question)) return;
    // Set only after the user confirms, so declining leaves every button enabled.
    publishInFlight_ = true;
    emit viewStateChanged();
    // The project is captured by value, so the link is recorded against that id even if the
    // selection changes before completion.
    services_.publishing->publish(*managed, [self = QPointer(this), project = *managed](auto result) {
        if (self) self->finishPublish(project, std::move(result));
    });
}

void ProjectsSectionModel::finishPublish(const QuivaneProject& project,
                                         std::expected<PublishedProjectLink, ProjectPublishError> result) {
    if (!result) {
        publishInFlight_ = false;
        raiseAlert(localizedText("Publish failed"), result.error().errorDescription());
        return;
    }
    // The link is stored in the project before any dialog shows.
    const PublishedLinkRecording recording = recordPublishedLink(*services_.projects, project.id, result->url);
    if (!recording.recorded()) {
        publishInFlight_ = false;
        const QString text = publishErrorOf(*recording.error).errorDescription();
        const QString link = linkText(recording.link);
        // A project that still records this very link has lost nothing; otherwise the link exists only here.
        const std::optional<QuivaneProject> stored = [&]() -> std::optional<QuivaneProject> {
            for (const QuivaneProject& p : projects()) {
                if (p.id == project.id) return p;
            }
            return std::nullopt;
        }();
        // When the stored publishedURL equals the link, a plain alert is enough. Otherwise the
        // alert carries the link so that it can be copied or revoked.
        if (stored && stored->publishedURL == link) {
            raiseAlert(localizedText("Publish failed"), text);
        } else {
            raiseAlert(localizedText("Publish failed"), text + QLatin1Char('\n') + link, link);
        }
        return;
    }
    // The link dialog blocks, and the model may be destroyed while it is open; hence the guard.
    // publishInFlight_ stays true until the dialog closes, which keeps other operations out.
    const QPointer self(this);
    showPublishedLink(*result);
    if (!self) return;
    publishInFlight_ = false;
    emit viewStateChanged();
}

void ProjectsSectionModel::showPublishedLink(const PublishedProjectLink& link) {
    QString message = linkText(link.url);
    // The note is added only when the published document left out the clip details.
    if (link.omittedClipDetails) {
        message += QStringLiteral("\n\n") + localizedText("Published without clip details (report too large).");
    }
    // Prompts cannot be null here, because publishManagedProjectReport refused to start without
    // them.
    switch (services_.prompts->showPublishedLink(message)) {
        case ProjectsSectionPrompts::LinkChoice::copyLink:
            // Copies the bare URL, without the note added to the message.
            services_.prompts->copyText(linkText(link.url));
            break;
        case ProjectsSectionPrompts::LinkChoice::open:
            if (services_.reveal) services_.reveal->openUrl(link.url);
            break;
        case ProjectsSectionPrompts::LinkChoice::done:
            break;
    }
}

void ProjectsSectionModel::copyManagedLink() {
    const std::optional<QuivaneProject> managed = selectedManagedProject();
    if (!managed || !managed->publishedURL || !services_.prompts) return;
    services_.prompts->copyText(*managed->publishedURL);
}

void ProjectsSectionModel::manageLink() {
    if (!manageAndUnpublishEnabled()) return;
    // A copy taken when the sheet opens; later list changes do not update it.
    managedLinkProject_ = selectedManagedProject();
    emit viewStateChanged();
}

void ProjectsSectionModel::closeLinkSheet() {
    if (!managedLinkProject_) return;
    managedLinkProject_.reset();
    emit viewStateChanged();
}

void ProjectsSectionModel::requestUnpublish() {
    if (!manageAndUnpublishEnabled()) return;
    unpublishProject_ = selectedManagedProject();
    emit viewStateChanged();
}

void ProjectsSectionModel::answerUnpublish(UnpublishChoice choice) {
    if (!unpublishProject_) return;
    // Copied before reset(), which destroys the optional's value.
    const QuivaneProject project = *unpublishProject_;
    unpublishProject_.reset();
    emit viewStateChanged();
    switch (choice) {
        case UnpublishChoice::unpublish:
            unpublish(project, false);
            break;
        case UnpublishChoice::deleteFromCloud:
            unpublish(project, true);
            break;
        case UnpublishChoice::cancel:
            break;
    }
}

void ProjectsSectionModel::unpublish(const QuivaneProject& project, bool purge) {
    // Checked again because publishing may have been switched off, or another operation started,
    // while the question was open.
    if (!cloudPublishEnabled() || anyInFlight() || !services_.publishing) return;
    linkOperationInFlight_ = true;
    emit viewStateChanged();
    services_.publishing->revoke(
        project, purge, [self = QPointer(this), id = project.id](std::expected<void, ProjectPublishError> revoked) {
            if (!self) return;
            self->linkOperationInFlight_ = false;
            std::expected<void, QString> cleared;
            // A failed revoke skips clearing, so the stored link remains and can be tried again.
            // After a successful revoke, a failed save still raises an alert even though the link
            // is already gone on the service.
            if (!revoked) {
                cleared = std::unexpected(revoked.error().errorDescription());
            } else {
                cleared = clearPublishedLink(*self->services_.projects, id);
            }
            if (!cleared) {
                self->raiseAlert(localizedText("Unpublish failed"), cleared.error());
                return;
            }
            emit self->viewStateChanged();
        });
}

}  // namespace quivane::app
