// The observable list of saved projects and the one selected, the only part that changes the set of projects.
//
// Every change is saved to projects.json at once; when the save fails the store's list is put back, the published
// list and selection keep their earlier values, and the store's error is handed on, so a view never shows a change
// that was not saved. The selection is remembered across launches as the upper-case UUID text under
// QuivaneNativeLastSelectedProjectId and removed whenever nothing is selected.
//
// Other changes to one project follow three steps: take store().projects() as the previous list, call one store
// mutator, and only when it returns true call saveMutation(previous). Main thread only.
#pragma once

#include "app/platform/defaults_store.hpp"
#include "app/projects/project_store.hpp"

#include <QObject>

#include <expected>
#include <optional>

namespace quivane::app {

// The failure of a project operation (and of capturing the current setup for one).
struct ProjectSelectionError {
    enum class Kind { destinationBookmarksUnavailable, emptyName, noDestination, saveFailed };
    Kind kind;
    QString payload;                             // destinationBookmarksUnavailable: the failure lines
    std::optional<ProjectStoreError> saveError;  // saveFailed: the store's error

    static ProjectSelectionError destinationBookmarksUnavailable(QString lines) {
        return {Kind::destinationBookmarksUnavailable, std::move(lines), std::nullopt};
    }
    static ProjectSelectionError emptyName() { return {Kind::emptyName, {}, std::nullopt}; }
    static ProjectSelectionError noDestination() { return {Kind::noDestination, {}, std::nullopt}; }
    static ProjectSelectionError saveFailed(ProjectStoreError error) {
        return {Kind::saveFailed, {}, std::move(error)};
    }

    // The text shown to the user, in the interface language.
    QString description() const;
    bool operator==(const ProjectSelectionError&) const = default;
};

class ProjectSelectionModel : public QObject {
    Q_OBJECT
public:
    template <class T>
    using Result = std::expected<T, ProjectSelectionError>;

    // Restores the stored selection when it names a loaded project; otherwise starts with none and removes the
    // setting. `defaults` must outlive the model.
    ProjectSelectionModel(ProjectStore store, QList<QuivaneProject> loadedProjects, platform::DefaultsStore& defaults,
                          QObject* parent = nullptr);

    const QList<QuivaneProject>& projects() const { return projects_; }
    const std::optional<QUuid>& selectedProjectID() const { return selectedProjectID_; }
    std::optional<QuivaneProject> selectedProject() const;
    ProjectStore& store() { return store_; }

    // The project restored at start-up, the first time only; nullopt on every later call.
    std::optional<QuivaneProject> consumeInitialProject();
    // Selects a listed project and returns it; an unknown id clears the selection and returns nullopt.
    std::optional<QuivaneProject> selectProject(const QUuid& id);
    void clearSelection();

    // A new project from the trimmed name and the snapshot, appended, saved and selected.
    Result<QuivaneProject> createProject(const QString& name, const ProjectSnapshot& snapshot);
    // An unknown id does nothing and is no error.
    Result<void> rename(const QUuid& id, const QString& name);
    Result<void> replaceSnapshot(const QUuid& id, const ProjectSnapshot& snapshot);
    Result<void> remove(const QUuid& id);
    Result<void> persistRefreshedBookmarks(const QUuid& projectID, const QList<ProjectDestinationBookmark>& bookmarks);
    // Saves a change already made to the store's list; on failure the store's list becomes `previousProjects`.
    Result<void> saveMutation(const QList<QuivaneProject>& previousProjects);

signals:
    void projectsChanged();
    void selectedProjectIDChanged();

private:
    void setProjects(const QList<QuivaneProject>& projects);
    void setSelection(const std::optional<QUuid>& id);

    ProjectStore store_;
    platform::DefaultsStore& defaults_;
    QList<QuivaneProject> projects_;
    std::optional<QUuid> selectedProjectID_;
    bool didConsumeInitialSelection_ = false;
};

}  // namespace quivane::app
