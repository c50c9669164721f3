#include "app/projects/project_store.hpp"

#include "app/base/localization.hpp"
#include "app/platform/application_folders.hpp"
#include "app/platform/atomic_file.hpp"
#include "app/projects/project_json.hpp"

#include <QFile>
#include <QLoggingCategory>
#include <QTimeZone>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(projectsLog, "com.quivane.app.Projects")

namespace quivane::app {

namespace {

constexpr int maxSetAsideAttempts = 1000;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// `what` is the English sentence of the failed step with the path and the system's answer as %1$@ and %2$@: said
// in the interface language.
ProjectStoreError posixError(const char* what, const QString& path, int code) {
    return {localizedFormat(what, {path, platform::systemErrorText(code)}), code};
}

// Renames without ever replacing what is at `to`: EEXIST when the name is taken.
int renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without RENAME_NOREPLACE: a hard link cannot replace either (and does not follow a link).
    if (::link(from.constData(), to.constData()) != 0) return errno;
    if (::unlink(from.constData()) != 0) {
        const int code = errno;
        ::unlink(to.constData());
        return code;
    }
    return 0;
}

}  // namespace

ProjectStore ProjectStore::applicationSupport() { return ProjectStore(platform::applicationDataFolder()); }

ProjectStore::ProjectStore(QString applicationSupportDirectory, WriteProjectData writeProjectData, Clock clock)
    : folder_(std::move(applicationSupportDirectory)),
      writeProjectData_(std::move(writeProjectData)),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })) {}

QString ProjectStore::projectsFilePath() const { return folder_ + QStringLiteral("/projects.json"); }

const QList<QuivaneProject>& ProjectStore::load() {
    projects_.clear();
    const QString path = projectsFilePath();
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) return projects_;  // a first start: nothing stored yet

    // Opened without blocking and read only as a regular file: a FIFO, a socket or a device under the file's name
    // would hold the start for good. It is unreadable as any other, and set aside.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setAsideUnreadable(QString::fromLocal8Bit(std::strerror(errno)));
        return projects_;
    }
    // The descriptor is closed here, by the code that opened it, and not by QFile: what opens and closes a descriptor
    // in one place shows its whole life to the thread sanitizer, which follows the calls made from our code only.
    // Closed inside Qt, the number would look still open to it, and the next file another thread opens under that
    // number would read as a race on this open.
    const struct ClosedOnReturn {
        int fd;
        ~ClosedOnReturn() { ::close(fd); }
    } closedOnReturn{fd};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setAsideUnreadable(QStringLiteral("not a regular file"));
        return projects_;
    }
    QByteArray bytes;
    {
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
            setAsideUnreadable(file.errorString());
            return projects_;
        }
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            setAsideUnreadable(file.errorString());
            return projects_;
        }
    }
    auto decoded = decodeProjects(bytes);
    if (!decoded) {
        setAsideUnreadable(decoded.error());
        return projects_;
    }
    projects_ = std::move(*decoded);
    return projects_;
}

void ProjectStore::setAsideUnreadable(const QString& reason) {
    const QString path = projectsFilePath();
    const QString base = path + QStringLiteral(".unreadable-") +
                         clock_().toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    int code = EEXIST;
    for (int attempt = 1; attempt <= maxSetAsideAttempts && code == EEXIST; ++attempt) {
        const QString candidate = attempt == 1 ? base : base + u'-' + QString::number(attempt);
        code = renameNoReplace(native(path), native(candidate));
        if (code == 0) {
            setAsidePath_ = candidate;
            qCWarning(projectsLog, "%s could not be read (%s); kept it as %s and started with no projects",
                      native(path).constData(), qUtf8Printable(reason), native(candidate).constData());
            return;
        }
    }
    saveRefusal_ = localizedFormat(
        "The saved projects file “%1$@” could not be read and could not be kept aside "
        "(%2$@). It was left in place, and projects are not saved over it.",
        {path, platform::systemErrorText(code)});
    qCWarning(projectsLog, "%s could not be read and could not be set aside (%s)", native(path).constData(),
              std::strerror(code));
}

std::optional<QString> ProjectStore::unreadableFileNotice() const {
    if (saveRefusal_) return saveRefusal_;
    if (!setAsidePath_) return std::nullopt;
    return localizedFormat(
        "The saved projects file could not be read, so no projects are listed. It was kept "
        "unchanged as “%1$@”.",
        {*setAsidePath_});
}

std::expected<void, ProjectStoreError> ProjectStore::save() {
    if (saveRefusal_) return std::unexpected(ProjectStoreError{*saveRefusal_, 0});
    auto encoded = encodeProjects(projects_);
    if (!encoded) return std::unexpected(ProjectStoreError{encoded.error(), 0});

    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(native(folder_).toStdString()), ec);
    if (ec) return std::unexpected(posixError("Could not create the folder “%1$@”: %2$@", folder_, ec.value()));

    platform::AtomicWriteOptions options;
    options.exactMode = 0600;
    if (writeProjectData_) {
        options.writeData = [this](const QByteArray& data, int fd) -> std::expected<void, platform::AtomicWriteError> {
            auto written = writeProjectData_(data, fd);
            if (!written)
                return std::unexpected(
                    platform::AtomicWriteError{written.error().description, written.error().posixCode});
            return {};
        };
    }
    auto saved = platform::writeFileAtomically(projectsFilePath(), *encoded, options);
    if (!saved) return std::unexpected(ProjectStoreError{saved.error().description, saved.error().posixCode});
    return {};
}

QuivaneProject* ProjectStore::find(const QUuid& id) {
    for (QuivaneProject& project : projects_) {
        if (project.id == id) return &project;
    }
    return nullptr;
}

bool ProjectStore::rename(const QUuid& id, const QString& name) {
    QuivaneProject* project = find(id);
    if (project == nullptr) return false;
    project->name = name;
    return true;
}

bool ProjectStore::updateDestinationBookmarks(const QUuid& id, const QList<ProjectDestinationBookmark>& bookmarks) {
    QuivaneProject* project = find(id);
    if (project == nullptr) return false;
    project->destinationBookmarks = bookmarks;
    return true;
}

bool ProjectStore::updateProjectInfo(const QUuid& id, const QMap<QString, QString>& projectInfo) {
    QuivaneProject* project = find(id);
    if (project == nullptr) return false;
    project->projectInfo = projectInfo;
    return true;
}

bool ProjectStore::updatePublishedURL(const QUuid& id, const std::optional<QString>& url) {
    QuivaneProject* project = find(id);
    if (project == nullptr) return false;
    project->publishedURL = url;
    return true;
}

bool ProjectStore::appendRunId(const QUuid& id, const QString& runId) {
    QuivaneProject* project = find(id);
    if (project == nullptr || project->runIds.contains(runId)) return false;
    project->runIds.append(runId);
    return true;
}

bool ProjectStore::replaceSnapshot(const QUuid& id, const ProjectSnapshot& snapshot) {
    QuivaneProject* project = find(id);
    if (project == nullptr) return false;
    project->destinationBookmarks = snapshot.destinationBookmarks;
    project->folderStructure = snapshot.folderStructure;
    project->ascMhlDitModeEnabled = snapshot.ascMhlDitModeEnabled;
    project->projectInfo = snapshot.projectInfo;
    return true;
}

}  // namespace quivane::app
