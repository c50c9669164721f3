// The main window's project operations and the state of its project alerts: applying a saved project to the
// running setup, writing a project's safety-backup destination into the settings, and saving the current setup as
// a new project (name prompt, error alert, warning about destinations left out). Also holds the notice of a
// project whose primary destination did not resolve, so the user does not offload into the old folder unaware.
//
// Main thread only. Applying a project resolves its bookmarks and asks the engine about its backup folder's drive on a
// worker, and waits for the card session model while its primary destination is applied; two applications may
// overlap and the later one's writes win (an earlier one's answers are dropped). Failures never throw: a destination
// that does not resolve is logged (category "com.quivane.app.Projects") and skipped, a failed save shows in
// projectOperationError.
#pragma once

#include "app/platform/defaults_store.hpp"
#include "app/platform/destination_bookmarks.hpp"
#include "app/platform/volume_facts.hpp"
#include "app/projects/current_project_snapshot.hpp"
#include "app/projects/project.hpp"

#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcProjects)

namespace quivane::app {

class ProjectSelectionModel;

// What applying a project needs of the card session model.
class ProjectApplicationTarget {
public:
    virtual ~ProjectApplicationTarget() = default;
    // Writes the project's folder structure, DIT mode and project information into `defaults`.
    virtual void applyProjectSettings(const QuivaneProject& project, platform::DefaultsStore& defaults) = 0;
    virtual void setFooterStatus(const QString& status) = 0;
    // Makes `root` every row's destination; `finished` runs once that is done.
    virtual void applyProjectPrimaryDestination(const std::string& root, std::function<void()> finished) = 0;
    virtual std::optional<std::string> selectedDestinationRoot() const = 0;
};

// Captures the current setup for a save: hands `done` the snapshot, or the text of why there is none. May answer
// later, on the main thread.
using SnapshotForSave = std::function<void(std::function<void(std::expected<ProjectSnapshot, QString>)> done)>;

class ProjectApplication final : public QObject {
    Q_OBJECT

public:
    // Every reference must outlive the object. `bookmarks` is shared with the workers that resolve a project's
    // folders, which may outlive the object and whoever made it.
    ProjectApplication(ProjectApplicationTarget& target, ProjectSelectionModel& projects,
                       platform::DefaultsStore& defaults,
                       std::shared_ptr<const platform::DestinationBookmarks> bookmarks,
                       const platform::VolumeFacts& volumes, SnapshotForSave snapshotForSave,
                       QObject* parent = nullptr);

    // The engine's answer about the drive holding a folder (the drive's UUID as the engine reads it, from udev's
    // names or the superblock), asked on a worker for the backup folder a project applies. Without one, no drive's
    // UUID is known.
    void setDestinationDriveCheck(DestinationDriveCheck check) { driveCheck_ = std::move(check); }

    // In order: the project's settings; on a worker, its bookmarks resolved one after another (stale ones renewed)
    // and the engine asked about the backup folder's drive; back on this thread, "Project
    // destination unavailable" when no primary resolved; renewed bookmarks saved into projects.json; the safety
    // backup set to the project's backup folder when it has one that resolves (else left as it is), once the engine
    // answered which drive holds it (awaited); the primary applied to the rows (awaited); then
    // historyRowsShouldReload. `finished`, for tests, runs at the very end.
    void applyProject(const QuivaneProject& project, std::function<void()> finished = {});
    // A folder, with the engine's answer about the drive holding it: the safety backup is on at that folder, with its
    // volume's name and the drive's UUID as the engine gives it (a drive without one keeps the stored UUID when the
    // folder is the stored one, else none, and is then known by its folder). A folder the engine says is on no
    // mounted drive (the one an unplugged drive left behind) is not written, nor is anything without a folder.
    void applyProjectBackupDestination(const std::optional<QString>& folderPath,
                                       const BridgeResult<DestinationDrive>& drive);

    // The project menu's "Save Current Setup as Project…": an empty draft and the name prompt.
    void beginSaveCurrentSetup();
    const QString& projectNameDraft() const { return projectNameDraft_; }
    void setProjectNameDraft(const QString& draft);
    // Whether Save is enabled: the draft has more than white space.
    bool canSaveProjectName() const;
    bool projectNamePromptPresented() const { return projectNamePromptPresented_; }
    void dismissProjectNamePrompt();
    // Saves the current setup under the draft's name: snapshot, then a new selected project; a failure of either
    // sets projectOperationError, destinations that could not be bookmarked raise the bookmark warning.
    void saveCurrentSetupAsProject();

    const std::optional<QString>& projectOperationError() const { return projectOperationError_; }
    void clearProjectOperationError();
    bool projectBookmarkWarningPresented() const { return projectBookmarkWarningPresented_; }
    const QString& projectBookmarkWarningMessage() const { return projectBookmarkWarningMessage_; }
    void dismissProjectBookmarkWarning();

    // The name of the applied project whose primary destination did not resolve, while the rows still have the
    // destination they had; cleared when a destination is applied or chosen, or another project (or "No Project")
    // becomes the selection by any path.
    const std::optional<QString>& unavailableDestinationProject() const { return unavailableDestinationProject_; }
    void clearUnavailableDestinationNotice();
    // The rows' destination may have changed: a new one ends the notice.
    void destinationMayHaveChanged();

signals:
    void projectNamePromptChanged();
    void projectOperationErrorChanged();
    void projectBookmarkWarningChanged();
    void unavailableDestinationProjectChanged();

private:
    struct ResolvedProject;
    // Resolves every bookmark in order (stale ones renewed), then asks which drive holds the backup folder. Reads the
    // disk and waits for the engine; runs on a worker.
    static ResolvedProject resolveProject(const platform::DestinationBookmarks& bookmarks,
                                          const DestinationDriveCheck& check, QList<ProjectDestinationBookmark> stored);
    // Back on this thread with what the project's bookmarks resolved to: the notice, the renewed bytes saved, the
    // backup and then the primary applied, then `reload`.
    void finishApplying(const QuivaneProject& project, ResolvedProject resolved, const std::function<void()>& reload);
    void setProjectOperationError(std::optional<QString> error);
    void setUnavailableDestinationProject(std::optional<QString> name);

    ProjectApplicationTarget& target_;
    ProjectSelectionModel& projects_;
    platform::DefaultsStore& defaults_;
    std::shared_ptr<const platform::DestinationBookmarks> bookmarks_;
    const platform::VolumeFacts& volumes_;
    SnapshotForSave snapshotForSave_;
    DestinationDriveCheck driveCheck_;
    std::uint64_t applications_ = 0;  // projects applied so far: the last one's backup and primary are the ones set

    QString projectNameDraft_;
    bool projectNamePromptPresented_ = false;
    std::optional<QString> projectOperationError_;
    bool projectBookmarkWarningPresented_ = false;
    QString projectBookmarkWarningMessage_;
    std::optional<QString> unavailableDestinationProject_;
    std::optional<std::string> rootWhenUnavailable_;
    QUuid unavailableProjectId_;  // the project the notice names
};

}  // namespace quivane::app
