#include "app/platform/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>

namespace quivane::app::platform {

namespace {

std::unexpected<AtomicWriteError> failure(const char* step, const QString& path, int code) {
    return std::unexpected(
        AtomicWriteError{QStringLiteral("Could not %1 %2: %3")
                             .arg(QLatin1String(step), path, QString::fromLocal8Bit(std::strerror(code))),
                         code});
}

}  // namespace

std::expected<void, AtomicWriteError> writeFileAtomically(const QString& path, const QByteArray& data) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const QString temporary = folder + QStringLiteral("/.") + target.fileName() + u'-' +
                              QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const QByteArray temporaryName = QFile::encodeName(temporary);

    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return failure("create a temporary file for", path, errno);
    auto abandon = [&](const char* step, int code) {
        ::close(fd);
        ::unlink(temporaryName.constData());
        return failure(step, path, code);
    };

    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<std::size_t>(data.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return abandon("write", n < 0 ? errno : EIO);
        written += n;
    }
    if (::fsync(fd) != 0) return abandon("sync", errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temporaryName.constData());
        return failure("close", path, code);
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int code = errno;
        ::unlink(temporaryName.constData());
        return failure("replace", path, code);
    }
    // The new content is in place; syncing the folder makes the rename survive a power cut.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

}  // namespace quivane::app::platform
