/*
 * Applies a saved project to the running setup and holds the state behind the project alerts.
 * applyProject writes the project's settings through the target, then hands its stored bookmarks
 * to a worker in resolveProject. The answer comes back to finishApplying on the main thread, which
 * raises the unavailable-destination notice, saves renewed bookmark bytes through the selection
 * model, writes the backup destination into the defaults store, and finally asks the target to
 * apply the primary before reload runs. A counter of applications lets only the latest one write.
 * The save path runs beginSaveCurrentSetup, then setProjectNameDraft, then
 * saveCurrentSetupAsProject, and the setters emit their change signals only when the value
 * differs.
 */
#include "app/shell/project_application.hpp"

#include "app/projects/project_selection_model.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/base/app_notifications.hpp"
#include "app/base/path_text.hpp"
#include "app/base/localization.hpp"
#include "app/base/path_text.hpp"
#include "app/base/thread_handoff.hpp"

#include <QDir>
#include <QPointer>

// Defines the category the header declares; finishApplying and applyProjectBackupDestination log
// their warnings under it.
Q_LOGGING_CATEGORY(lcProjects, "com.quivane.app.Projects")

namespace quivane::app {

namespace keys = settings::keys;

ProjectApplication::ProjectApplication(ProjectApplicationTarget& target, ProjectSelectionModel& projects,
                                       platform::DefaultsStore& defaults,
                                       std::shared_ptr<const platform::DestinationBookmarks> bookmarks,
                                       const platform::VolumeFacts& volumes, SnapshotForSave snapshotForSave,
                                       QObject* parent)
    : QObject(parent),
      target_(target),
      projects_(projects),
      defaults_(defaults),
      bookmarks_(std::move(bookmarks)),
      volumes_(volumes),
      snapshotForSave_(std::move(snapshotForSave)) {
    // The notice belongs to the project it names: another selection, by whatever path (the menu, a project just
    // saved, "No Project"), ends it.
    connect(&projects_, &ProjectSelectionModel::selectedProjectIDChanged, this, [this] {
        // Comparing against unavailableProjectId_ keeps the notice when the selection is still the
        // project it names; it clears only once the selection is a different id or none.
        if (unavailableDestinationProject_ && projects_.selectedProjectID() != unavailableProjectId_) {
            setUnavailableDestinationProject(std::nullopt);
        }
    });
}

// What a project's bookmarks name now, worked out on a worker: the folders found, the bytes to keep, the roles that
// did not resolve, and the engine's answer about the backup folder's drive.
struct ProjectApplication::ResolvedProject {
    // The stored bookmarks in their original order, with renewed bytes written in place of stale
    // ones; they are saved back only when refreshed is set.
    QList<ProjectDestinationBookmark> working;
    bool refreshed = false;
    // A role that has more than one bookmark ends up with the path of the last one that resolved,
    // because each resolved bookmark overwrites the field.
    std::optional<QString> primary;
    std::optional<QString> backup;
    // Each role listed here becomes one warning on the main thread; the role's bytes stay as
    // stored.
    QList<ProjectDestinationRole> unresolved;
    // Stays empty when there is no backup path or no drive check, and finishApplying then
    // substitutes an engine-error result.
    std::optional<BridgeResult<DestinationDrive>> backupDrive;
};

// Static and fed only its arguments, so the worker touches no member of an object that may already
// be destroyed.
ProjectApplication::ResolvedProject ProjectApplication::resolveProject(const platform::DestinationBookmarks& bookmarks,
                                                                       const DestinationDriveCheck& check,
                                                                       QList<ProjectDestinationBookmark> stored) {
    ResolvedProject result;
    result.working = std::move(stored);
    for (ProjectDestinationBookmark& bookmark : result.working) {
        const auto resolved = bookmarks.resolve(bookmark.bookmarkData);
        if (!resolved) {
            result.unresolved.append(bookmark.role);
            continue;
        }
        if (resolved->wasStale) {
            // The folder was found somewhere else: the project keeps the fresh bytes for where it is now.
            bookmark.bookmarkData = resolved->bookmarkData;
            result.refreshed = true;
        }
        (bookmark.role == ProjectDestinationRole::primary ? result.primary : result.backup) =
            QDir::cleanPath(resolved->url);
    }
    // Which drive holds the backup folder, and its UUID, is the engine's answer (the same the listings of backup
    // drives give).
    if (result.backup && check) {
        // The query carries only the folder path; its other three fields are left
        // value-initialized.
        result.backupDrive = check(DestinationDriveQuery{result.backup->toStdString(), {}, {}, {}});
    }
    return result;
}

void ProjectApplication::applyProject(const QuivaneProject& project, std::function<void()> finished) {
    // Another project replaces whatever the last one left unresolved.
    setUnavailableDestinationProject(std::nullopt);
    // Settings are written at once, before any bookmark resolves, so they take effect even when
    // every destination fails.
    target_.applyProjectSettings(project, defaults_);

    // reload is copied into both the dropped-answer path and finishApplying, so `finished` runs
    // once per application, right after the history reload signal.
    const auto reload = [finished = std::move(finished)] {
        emit AppNotifications::instance().historyRowsShouldReload(nullptr);
        if (finished) finished();
    };
    // Pre-incremented, so the first application captures 1. For example, two calls in a row
    // capture 1 and 2; when the first worker answers after the second call, 1 != 2 sends it
    // straight to reload without writing anything.
    const std::uint64_t application = ++applications_;
    // Resolving reads the disk and asks the engine: off this thread. The worker shares the bookmarks and copies the
    // check, so it reads nothing this object or its maker may destroy before it ends.
    runOffMainThread(
        this,
        [bookmarks = bookmarks_, check = driveCheck_, stored = project.destinationBookmarks] {
            return resolveProject(*bookmarks, check, stored);
        },
        [this, application, project, reload](ResolvedProject resolved) {
            // A project applied since then has the last word, whichever answer comes last.
            if (application != applications_) return reload();
            finishApplying(project, std::move(resolved), reload);
        });
}

void ProjectApplication::finishApplying(const QuivaneProject& project, ResolvedProject resolved,
                                        const std::function<void()>& reload) {
    const std::optional<QString>& primary = resolved.primary;
    const std::optional<QString>& backup = resolved.backup;
    for (const ProjectDestinationRole role : resolved.unresolved) {
        qCWarning(lcProjects).noquote() << QStringLiteral(
                                               "Failed to resolve destination bookmark for project %1 with role %2")
                                               .arg(project.name, projectDestinationRoleText(role));
    }
    // The notice records the rows' root at this moment; destinationMayHaveChanged later ends the
    // notice only when the root differs from this one.
    if (!primary) {
        target_.setFooterStatus(localizedText("Project destination unavailable"));
        rootWhenUnavailable_ = target_.selectedDestinationRoot();
        unavailableProjectId_ = project.id;
        setUnavailableDestinationProject(project.name);
    }
    if (resolved.refreshed) {
        // A failed save shows as the operation error, but applying carries on with the renewed
        // paths.
        if (auto saved = projects_.persistRefreshedBookmarks(project.id, resolved.working); !saved) {
            setProjectOperationError(saved.error().description());
        }
    }
    // Without a drive check the answer defaults to a bridge failure, which
    // applyProjectBackupDestination treats like a drive with no UUID, so the folder is still
    // written.
    if (backup) {
        applyProjectBackupDestination(
            backup, resolved.backupDrive.value_or(BridgeResult<DestinationDrive>(
                        std::unexpect, BridgeClientError::bridgeFailure("engine_error", "no engine to ask"))));
    }
    // With no primary the rows keep their old destination and the history reloads at once.
    if (!primary) return reload();
    // The QPointer skips the notice check if this object is gone before the target finishes;
    // reload still runs because it holds only its own copy of `finished`.
    target_.applyProjectPrimaryDestination(primary->toStdString(), [self = QPointer<ProjectApplication>(this), reload] {
        if (self) self->destinationMayHaveChanged();
        reload();
    });
}

void ProjectApplication::applyProjectBackupDestination(const std::optional<QString>& folderPath,
                                                       const BridgeResult<DestinationDrive>& drive) {
    // A project that names no safety backup (or whose backup folder cannot be found now) sets none: the safety
    // backup in force stays on with its drive, never silently switched off or forgotten.
    if (!folderPath) return;
    const QString path = *folderPath;
    // Only a successful answer that reports an unmounted drive stops here; a failed answer falls
    // through and the folder is written.
    if (drive && !drive->driveMounted) {
        qCWarning(lcProjects).noquote() << QStringLiteral(
                                               "The project's safety backup folder %1 is on no mounted drive: %2")
                                               .arg(path,
                                                    QString::fromStdString(drive->message.value_or(std::string())));
        return;
    }
    const QString storedRoot = defaults_.stringValue(keys::BackupRootPath).value_or(QString());
    const QString storedUuid = defaults_.stringValue(keys::BackupVolumeUuid).value_or(QString());
    const QString volumeName = volumes_.volumeDisplayName(path);

    const QString driveUuid =
        drive && drive->volumeUuid ? QString::fromStdString(*drive->volumeUuid).trimmed() : QString();
    // For example, an engine UUID " ABC " becomes "ABC". With no engine UUID, re-applying the
    // stored root path keeps the stored UUID, while any other path gets an empty one.
    QString uuid;
    if (!driveUuid.isEmpty()) {
        uuid = driveUuid;
    } else if (path == storedRoot) {
        uuid = storedUuid;
    }
    // When the volume has no display name, the folder's last path component names the backup.
    const QString displayName = volumeName.isEmpty() ? lastPathComponent(path) : volumeName;

    // Each call writes all four keys, so the root, name and UUID in the settings describe the same
    // folder.
    defaults_.setValue(keys::BackupEnabled, true);
    defaults_.setValue(keys::BackupRootPath, path);
    defaults_.setValue(keys::BackupDisplayName, displayName);
    defaults_.setValue(keys::BackupVolumeUuid, uuid);
}

void ProjectApplication::beginSaveCurrentSetup() {
    // The draft is cleared even when the prompt is already open, so a repeated request starts from
    // empty.
    setProjectNameDraft(QString());
    if (projectNamePromptPresented_) return;
    projectNamePromptPresented_ = true;
    emit projectNamePromptChanged();
}

void ProjectApplication::setProjectNameDraft(const QString& draft) {
    if (draft == projectNameDraft_) return;
    projectNameDraft_ = draft;
    emit projectNamePromptChanged();
}

// For example, a draft of only spaces trims to empty, so Save stays disabled.
bool ProjectApplication::canSaveProjectName() const { return !projectNameDraft_.trimmed().isEmpty(); }

void ProjectApplication::dismissProjectNamePrompt() {
    if (!projectNamePromptPresented_) return;
    projectNamePromptPresented_ = false;
    emit projectNamePromptChanged();
}

void ProjectApplication::saveCurrentSetupAsProject() {
    // The name is taken before the prompt closes and is captured by value, because the snapshot
    // callback may run later.
    const QString name = projectNameDraft_;
    dismissProjectNamePrompt();
    if (!snapshotForSave_)
        return setProjectOperationError(localizedText("Choose a destination before saving a Project."));
    snapshotForSave_([self = QPointer<ProjectApplication>(this),
                      name](std::expected<ProjectSnapshot, QString> snapshot) {
        // The snapshot may answer after this object is destroyed; the QPointer then drops the
        // result.
        if (!self) return;
        if (!snapshot) return self->setProjectOperationError(snapshot.error());
        if (auto created = self->projects_.createProject(name, *snapshot); !created) {
            return self->setProjectOperationError(created.error().description());
        }
        // A project saved with no bookmark failures raises no warning; otherwise each failure
        // becomes one line of the message.
        if (snapshot->destinationBookmarkFailures.isEmpty()) return;
        // The message is set before the flag and the signal, so listeners read the new text.
        self->projectBookmarkWarningMessage_ =
            ProjectSelectionError::destinationBookmarksUnavailable(snapshot->destinationBookmarkFailures.join(u'\n'))
                .description();
        self->projectBookmarkWarningPresented_ = true;
        emit self->projectBookmarkWarningChanged();
    });
}

void ProjectApplication::clearProjectOperationError() { setProjectOperationError(std::nullopt); }

void ProjectApplication::dismissProjectBookmarkWarning() {
    if (!projectBookmarkWarningPresented_) return;
    projectBookmarkWarningPresented_ = false;
    emit projectBookmarkWarningChanged();
}

void ProjectApplication::clearUnavailableDestinationNotice() { setUnavailableDestinationProject(std::nullopt); }

void ProjectApplication::destinationMayHaveChanged() {
    // The roots are compared as optionals, so a switch from a recorded root to no root at all also
    // ends the notice.
    if (unavailableDestinationProject_ && target_.selectedDestinationRoot() != rootWhenUnavailable_) {
        setUnavailableDestinationProject(std::nullopt);
    }
}

void ProjectApplication::setProjectOperationError(std::optional<QString> error) {
    // Setting the same error twice emits nothing, so an alert already shown is not raised again.
    if (error == projectOperationError_) return;
    projectOperationError_ = std::move(error);
    emit projectOperationErrorChanged();
}

void ProjectApplication::setUnavailableDestinationProject(std::optional<QString> name) {
    if (name == unavailableDestinationProject_) return;
    unavailableDestinationProject_ = std::move(name);
    emit unavailableDestinationProjectChanged();
}

}  // namespace quivane::app
