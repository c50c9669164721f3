/*
 * Keeps the published project list and the selection in step with the ProjectStore and with the
 * last-selected id kept in the defaults store. Each operation that changes projects first checks
 * its input, then changes the store's list and saves it. When the save fails, the store's earlier
 * list is put back and the store's error is returned, so projects_ changes only through
 * setProjects after a successful save. setProjects and setSelection emit their signals only when
 * the value really changes.
 */
#include "app/projects/project_selection_model.hpp"

#include "app/settings/defaults_keys.hpp"
#include "app/base/localization.hpp"

#include <algorithm>

namespace quivane::app {

namespace {

// A function-local static, so the key string is built once, on first use, and shared by the
// constructor and setSelection.
const QString& lastSelectedKey() {
    static const QString key = settings::keys::LastSelectedProjectId;
    return key;
}

// An empty bookmark list, or one with no primary role, gives false; createProject and
// replaceSnapshot then refuse with noDestination.
bool hasPrimary(const ProjectSnapshot& snapshot) {
    for (const ProjectDestinationBookmark& bookmark : snapshot.destinationBookmarks) {
        if (bookmark.role == ProjectDestinationRole::primary) return true;
    }
    return false;
}

}  // namespace

QString ProjectSelectionError::description() const {
    switch (kind) {
        case Kind::destinationBookmarksUnavailable:
            return formatText(localizedText("Could not create destination bookmarks:\n%1$@"), {payload});
        case Kind::emptyName:
            return localizedText("Project name cannot be empty.");
        case Kind::noDestination:
            return localizedText("Choose a destination before saving a Project.");
        case Kind::saveFailed:
            // A saveFailed error built without a store error gives empty text.
            return saveError ? saveError->description : QString();
    }
    // Reached only when kind holds a value outside the enum.
    return {};
}

ProjectSelectionModel::ProjectSelectionModel(ProjectStore store, QList<QuivaneProject> loadedProjects,
                                             platform::DefaultsStore& defaults, QObject* parent)
    : QObject(parent), store_(std::move(store)), defaults_(defaults), projects_(std::move(loadedProjects)) {
    // Stored text that does not parse, or that names no loaded project, is removed from the
    // defaults store so a later launch does not try it again; no signal is emitted while the model
    // is being built.
    const std::optional<QString> stored = defaults_.stringValue(lastSelectedKey());
    const std::optional<QUuid> id = stored ? parseUuidText(*stored) : std::nullopt;
    const bool listed =
        id && std::any_of(projects_.cbegin(), projects_.cend(), [&](const QuivaneProject& p) { return p.id == *id; });
    if (listed) {
        selectedProjectID_ = id;
    } else {
        defaults_.remove(lastSelectedKey());
    }
}

// A linear search of projects_; returns nullopt when no listed project has the selected id.
std::optional<QuivaneProject> ProjectSelectionModel::selectedProject() const {
    if (!selectedProjectID_) return std::nullopt;
    for (const QuivaneProject& project : projects_) {
        if (project.id == *selectedProjectID_) return project;
    }
    return std::nullopt;
}

std::optional<QuivaneProject> ProjectSelectionModel::consumeInitialProject() {
    // The flag is set even when nothing was selected, so a selection made later is never returned
    // here.
    if (didConsumeInitialSelection_) return std::nullopt;
    didConsumeInitialSelection_ = true;
    return selectedProject();
}

std::optional<QuivaneProject> ProjectSelectionModel::selectProject(const QUuid& id) {
    for (const QuivaneProject& project : projects_) {
        if (project.id == id) {
            setSelection(id);
            return project;
        }
    }
    // An unknown id also removes the stored key, through setSelection.
    setSelection(std::nullopt);
    return std::nullopt;
}

void ProjectSelectionModel::clearSelection() { setSelection(std::nullopt); }

ProjectSelectionModel::Result<QuivaneProject> ProjectSelectionModel::createProject(const QString& name,
                                                                                   const ProjectSnapshot& snapshot) {
    const QString trimmed = name.trimmed();
    // The name is checked first, so a blank name with no primary destination reports emptyName,
    // not noDestination.
    if (trimmed.isEmpty()) return std::unexpected(ProjectSelectionError::emptyName());
    if (!hasPrimary(snapshot)) return std::unexpected(ProjectSelectionError::noDestination());

    QuivaneProject project;
    project.id = QUuid::createUuid();
    project.name = trimmed;
    project.destinationBookmarks = snapshot.destinationBookmarks;
    project.folderStructure = snapshot.folderStructure;
    project.ascMhlDitModeEnabled = snapshot.ascMhlDitModeEnabled;
    project.projectInfo = snapshot.projectInfo;
    project.schemaVersion = 1;

    // The earlier list is kept so it can be put back if the save fails; projects_ and the
    // selection are left as they were then.
    const QList<QuivaneProject> previous = store_.projects();
    QList<QuivaneProject> next = previous;
    next.append(project);
    store_.setProjects(next);
    if (auto saved = store_.save(); !saved) {
        store_.setProjects(previous);
        return std::unexpected(ProjectSelectionError::saveFailed(saved.error()));
    }
    setProjects(store_.projects());
    // The project is selected only after the save has succeeded.
    setSelection(project.id);
    return project;
}

ProjectSelectionModel::Result<void> ProjectSelectionModel::rename(const QUuid& id, const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return std::unexpected(ProjectSelectionError::emptyName());
    const QList<QuivaneProject> previous = store_.projects();
    // An unknown id returns success without saving and without emitting anything.
    if (!store_.rename(id, trimmed)) return {};
    return saveMutation(previous);
}

ProjectSelectionModel::Result<void> ProjectSelectionModel::replaceSnapshot(const QUuid& id,
                                                                           const ProjectSnapshot& snapshot) {
    if (!hasPrimary(snapshot)) return std::unexpected(ProjectSelectionError::noDestination());
    const QList<QuivaneProject> previous = store_.projects();
    if (!store_.replaceSnapshot(id, snapshot)) return {};
    return saveMutation(previous);
}

ProjectSelectionModel::Result<void> ProjectSelectionModel::remove(const QUuid& id) {
    const QList<QuivaneProject> previous = store_.projects();
    QList<QuivaneProject> next = previous;
    // Only the first project with this id is removed.
    const auto it = std::find_if(next.begin(), next.end(), [&](const QuivaneProject& p) { return p.id == id; });
    if (it == next.end()) return {};
    next.erase(it);
    store_.setProjects(next);
    // On failure, saveMutation has already put the store's list back, and the selection stays as
    // it was.
    if (auto saved = saveMutation(previous); !saved) return saved;
    // The selection, and the stored key, are cleared only once the removal has been saved.
    if (selectedProjectID_ == id) setSelection(std::nullopt);
    return {};
}

ProjectSelectionModel::Result<void> ProjectSelectionModel::persistRefreshedBookmarks(
    const QUuid& projectID, const QList<ProjectDestinationBookmark>& bookmarks) {
    const QList<QuivaneProject>& listed = store_.projects();
    const auto it =
        std::find_if(listed.cbegin(), listed.cend(), [&](const QuivaneProject& p) { return p.id == projectID; });
    if (it == listed.cend()) return {};
    // A copy, because the update overwrites these bookmarks in place. On failure only this
    // project's bookmarks are put back, not the whole list.
    const QList<ProjectDestinationBookmark> old = it->destinationBookmarks;
    if (!store_.updateDestinationBookmarks(projectID, bookmarks)) return {};
    if (auto saved = store_.save(); !saved) {
        store_.updateDestinationBookmarks(projectID, old);
        return std::unexpected(ProjectSelectionError::saveFailed(saved.error()));
    }
    setProjects(store_.projects());
    return {};
}

ProjectSelectionModel::Result<void> ProjectSelectionModel::saveMutation(const QList<QuivaneProject>& previousProjects) {
    if (auto saved = store_.save(); !saved) {
        store_.setProjects(previousProjects);
        return std::unexpected(ProjectSelectionError::saveFailed(saved.error()));
    }
    setProjects(store_.projects());
    return {};
}

void ProjectSelectionModel::setProjects(const QList<QuivaneProject>& projects) {
    // The list comparison means an unchanged list after a save emits no projectsChanged.
    if (projects_ == projects) return;
    projects_ = projects;
    emit projectsChanged();
}

void ProjectSelectionModel::setSelection(const std::optional<QUuid>& id) {
    if (id) {
        // The defaults store is written on every call, even when the id is unchanged.
        defaults_.setValue(lastSelectedKey(), uuidText(*id));
    } else {
        defaults_.remove(lastSelectedKey());
    }
    // selectedProjectIDChanged is emitted only when the id really changes.
    if (selectedProjectID_ == id) return;
    selectedProjectID_ = id;
    emit selectedProjectIDChanged();
}

}  // namespace quivane::app
