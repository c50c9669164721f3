// The saved projects in memory and in projects.json, in the application's data folder.
//
// load() reads the file once at start-up. A file that exists but cannot be read or decoded is not left to be
// replaced by the next save: it is renamed beside itself to "projects.json.unreadable-<yyyyMMdd-HHmmss>" (UTC,
// then "-2", "-3", ... when that name is taken; never replacing a file, never following a link) with one warning in
// the log category "com.quivane.app.Projects", and the list starts empty. When that rename fails the file stays
// where it is and every save is refused, so it is never overwritten.
//
// save() writes the whole list through platform::writeFileAtomically (app/platform/atomic_file.hpp): a new
// temporary file in the same folder (atomicTemporaryPath) opened exclusively without following links, mode exactly
// 0600, written, fsynced, closed and renamed over projects.json, then the folder is synced so the rename survives a
// power cut. On any failure the temporary file is removed and projects.json keeps its old content; the in-memory list
// never changes on its own (putting an earlier list back is the selection model's task).
//
// The six mutators change the first project with the given id in place and return whether they found and changed
// one; none of them saves. Main thread only.
#pragma once

#include "app/projects/project.hpp"

#include <QDateTime>
#include <QList>
#include <QString>

#include <expected>
#include <functional>

namespace quivane::app {

struct ProjectStoreError {
    QString description;  // for the user: what failed, on which file, and why
    int posixCode = 0;    // the errno of a failed system call; 0 for other failures

    bool operator==(const ProjectStoreError&) const = default;
};

class ProjectStore {
public:
    // Writes the encoded list into the open temporary file; the default writes all of it.
    using WriteProjectData = std::function<std::expected<void, ProjectStoreError>(const QByteArray& data, int fd)>;
    // The time the name of a file set aside is made from.
    using Clock = std::function<QDateTime()>;

    // The store of this user: projects.json in applicationDataFolder() (not created until the first save).
    static ProjectStore applicationSupport();

    explicit ProjectStore(QString applicationSupportDirectory, WriteProjectData writeProjectData = {},
                          Clock clock = {});

    const QString& applicationSupportDirectory() const { return folder_; }
    QString projectsFilePath() const;

    // Reads projects.json into the list and returns it: empty when the file is missing, and when it is unreadable
    // (then set aside as described above).
    const QList<QuivaneProject>& load();
    std::expected<void, ProjectStoreError> save();

    const QList<QuivaneProject>& projects() const { return projects_; }
    // The selection model appends, removes and puts back whole lists through this.
    void setProjects(QList<QuivaneProject> projects) { projects_ = std::move(projects); }

    bool rename(const QUuid& id, const QString& name);
    bool updateDestinationBookmarks(const QUuid& id, const QList<ProjectDestinationBookmark>& bookmarks);
    bool updateProjectInfo(const QUuid& id, const QMap<QString, QString>& projectInfo);
    bool updatePublishedURL(const QUuid& id, const std::optional<QString>& url);
    // False, changing nothing, when the project already lists the run.
    bool appendRunId(const QUuid& id, const QString& runId);
    // Takes bookmarks, folder structure, DIT mode and project information; keeps everything else.
    bool replaceSnapshot(const QUuid& id, const ProjectSnapshot& snapshot);

    // Where an unreadable file was set aside by load(), when it was.
    const std::optional<QString>& setAsidePath() const { return setAsidePath_; }
    // What load() did with an unreadable file, for the user: that the list starts empty and under which name the
    // file was kept, or that it stayed in place and projects are not saved over it. None when the file was read or
    // was not there.
    std::optional<QString> unreadableFileNotice() const;

private:
    QuivaneProject* find(const QUuid& id);
    void setAsideUnreadable(const QString& reason);

    QString folder_;
    WriteProjectData writeProjectData_;
    Clock clock_;
    QList<QuivaneProject> projects_;
    std::optional<QString> setAsidePath_;
    std::optional<QString> saveRefusal_;
};

}  // namespace quivane::app
