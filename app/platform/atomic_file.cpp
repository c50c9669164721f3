#include "app/platform/atomic_file.hpp"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(atomicFileLog, "com.quivane.app.Files")

namespace quivane::app::platform {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

AtomicWriteError posixError(const char* what, const QString& path, int code) {
    return {QStringLiteral("Could not %1 %2: %3")
                .arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(code))),
            code};
}

void syncFolder(const QString& folder) {
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // The new file is in place already; only its durability across a power cut is in doubt.
        qCWarning(atomicFileLog, "Could not sync the folder %s: %s", native(folder).constData(), std::strerror(errno));
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace

std::expected<void, AtomicWriteError> writeAllData(const QByteArray& data, int fd, const QString& path) {
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, next, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(posixError("write", path, n < 0 ? errno : EIO));
        next += n;
        left -= n;
    }
    return {};
}

std::expected<void, AtomicWriteError> writeFileAtomically(const QString& path, const QByteArray& data,
                                                          const AtomicWriteOptions& options) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const QString temporary = folder + QStringLiteral("/.") + target.fileName() + u'-' +
                              QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const QByteArray temporaryName = native(temporary);
    // Created with the exact mode already, so a private file is never readable by others, not even while empty.
    const mode_t createMode = options.exactMode ? *options.exactMode : 0666;
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
    if (fd < 0) return std::unexpected(posixError("create a temporary file for", path, errno));

    bool open = true;
    const auto fail = [&](AtomicWriteError error) -> std::expected<void, AtomicWriteError> {
        if (open) ::close(fd);
        ::unlink(temporaryName.constData());
        return std::unexpected(std::move(error));
    };
    // The umask may have taken bits away from the mode given to open; an exact mode is set apart from it.
    if (options.exactMode && ::fchmod(fd, *options.exactMode) != 0) {
        return fail(posixError("set the permissions of the temporary file for", path, errno));
    }
    auto written = options.writeData ? options.writeData(data, fd) : writeAllData(data, fd, path);
    if (!written) return fail(written.error());
    if (::fsync(fd) != 0) return fail(posixError("sync", path, errno));
    open = false;
    if (::close(fd) != 0) return fail(posixError("close", path, errno));
    if (::rename(temporaryName.constData(), native(path).constData()) != 0) {
        return fail(posixError("replace", path, errno));
    }
    syncFolder(folder);
    return {};
}

}  // namespace quivane::app::platform
