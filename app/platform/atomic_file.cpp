#include "app/platform/atomic_file.hpp"

#include "app/base/localization.hpp"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(atomicFileLog, "com.quivane.app.Files")

namespace quivane::app::platform {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// `what` is the English sentence of the failed step with the path and the system's answer as %1$@ and %2$@: said
// in the interface language.
AtomicWriteError posixError(const char* what, const QString& path, int code) {
    return {localizedFormat(what, {path, systemErrorText(code)}), code};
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

QString systemErrorText(int code) {
    switch (code) {
        case EROFS:
            return localizedText("Read-only file system");
        case EACCES:
            return localizedText("Permission denied");
        case EPERM:
            return localizedText("Operation not permitted");
        case ENOSPC:
            return localizedText("No space left on device");
        case EDQUOT:
            return localizedText("Disk quota exceeded");
        case EIO:
            return localizedText("Input/output error");
        case ENOENT:
            return localizedText("No such file or directory");
        case EEXIST:
            return localizedText("File exists");
        case EBUSY:
            return localizedText("Device or resource busy");
        case EISDIR:
            return localizedText("Is a directory");
        case ENOTDIR:
            return localizedText("Not a directory");
        case EXDEV:
            return localizedText("Invalid cross-device link");
        case ENAMETOOLONG:
            return localizedText("File name too long");
        case ELOOP:
            return localizedText("Too many levels of symbolic links");
        default:
            break;
    }
    // A rarer answer: the system's own words where they are the window's, else its number.
    if (interfaceLanguage() == Language::English) return QString::fromLocal8Bit(std::strerror(code));
    return localizedFormat("System error %1$lld", {code});
}

std::expected<void, AtomicWriteError> writeAllData(const QByteArray& data, int fd, const QString& path) {
    const char* next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, next, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(posixError("Could not write %1$@: %2$@", path, n < 0 ? errno : EIO));
        next += n;
        left -= n;
    }
    return {};
}

QString atomicTemporaryPath(const QString& path) {
    // 64 random bits as 16 hex digits: the name is 23 bytes whatever the target's, so any name the file system
    // takes for the target leaves room for it (a name built from the target's own would not, near 255 bytes).
    const quint64 bits = QRandomGenerator::system()->generate64();
    return QFileInfo(path).absolutePath() + QStringLiteral("/.qv") +
           QStringLiteral("%1").arg(bits, 16, 16, QLatin1Char('0')) + QStringLiteral(".tmp");
}

namespace {

struct Temporary {
    int fd = -1;
    QByteArray name;
};

// Creates a new temporary file beside `path`, exclusively and never through a link; another name is tried when one
// is taken already.
std::expected<Temporary, AtomicWriteError> createTemporary(const QString& path, std::optional<mode_t> exactMode) {
    // Created with the exact mode already, so a private file is never readable by others, not even while empty.
    const mode_t createMode = exactMode ? *exactMode : 0666;
    for (int attempt = 0;; ++attempt) {
        Temporary made{-1, native(atomicTemporaryPath(path))};
        made.fd = ::open(made.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (made.fd >= 0) {
            // The umask may have taken bits away from the mode given to open; an exact mode is set apart from it.
            if (exactMode && ::fchmod(made.fd, *exactMode) != 0) {
                const int code = errno;
                ::close(made.fd);
                ::unlink(made.name.constData());
                return std::unexpected(
                    posixError("Could not set the permissions of the temporary file for %1$@: %2$@", path, code));
            }
            return made;
        }
        if (errno != EEXIST || attempt >= 8) {
            return std::unexpected(posixError("Could not create a temporary file for %1$@: %2$@", path, errno));
        }
    }
}

// Syncs and closes the written temporary file, then renames it over `path` and syncs the folder. The temporary
// file is gone afterwards, renamed or removed.
std::expected<void, AtomicWriteError> finishTemporary(const Temporary& temporary, const QString& path) {
    bool open = true;
    const auto fail = [&](AtomicWriteError error) -> std::expected<void, AtomicWriteError> {
        if (open) ::close(temporary.fd);
        ::unlink(temporary.name.constData());
        return std::unexpected(std::move(error));
    };
    if (::fsync(temporary.fd) != 0) return fail(posixError("Could not sync %1$@: %2$@", path, errno));
    open = false;
    if (::close(temporary.fd) != 0) return fail(posixError("Could not close %1$@: %2$@", path, errno));
    if (::rename(temporary.name.constData(), native(path).constData()) != 0) {
        return fail(posixError("Could not replace %1$@: %2$@", path, errno));
    }
    syncFolder(QFileInfo(path).absolutePath());
    return {};
}

}  // namespace

std::expected<void, AtomicWriteError> writeFileAtomically(const QString& path, const QByteArray& data,
                                                          const AtomicWriteOptions& options) {
    auto temporary = createTemporary(path, options.exactMode);
    if (!temporary) return std::unexpected(temporary.error());
    auto written = options.writeData ? options.writeData(data, temporary->fd) : writeAllData(data, temporary->fd, path);
    if (!written) {
        ::close(temporary->fd);
        ::unlink(temporary->name.constData());
        return std::unexpected(written.error());
    }
    return finishTemporary(*temporary, path);
}

AtomicFileWriter::AtomicFileWriter(QString path, std::optional<mode_t> exactMode, QObject* parent)
    : QIODevice(parent), path_(std::move(path)), exactMode_(exactMode) {}

AtomicFileWriter::~AtomicFileWriter() { cancelWriting(); }

bool AtomicFileWriter::open(OpenMode mode) {
    if (isOpen() || fd_ >= 0 || (mode & ReadOnly) || !(mode & WriteOnly)) return false;
    error_.reset();
    auto temporary = createTemporary(path_, exactMode_);
    if (!temporary) {
        error_ = temporary.error();
        return false;
    }
    fd_ = temporary->fd;
    temporaryName_ = temporary->name;
    return QIODevice::open(mode | Unbuffered);
}

std::expected<void, AtomicWriteError> AtomicFileWriter::commit() {
    if (fd_ < 0) {
        return std::unexpected(error_.value_or(AtomicWriteError{QStringLiteral("Could not write %1").arg(path_), 0}));
    }
    QIODevice::close();
    if (error_) {
        cancelWriting();
        return std::unexpected(*error_);
    }
    const Temporary temporary{std::exchange(fd_, -1), std::exchange(temporaryName_, QByteArray())};
    auto finished = finishTemporary(temporary, path_);
    if (!finished) error_ = finished.error();
    return finished;
}

void AtomicFileWriter::cancelWriting() {
    if (isOpen()) QIODevice::close();
    if (fd_ < 0) return;
    ::close(std::exchange(fd_, -1));
    ::unlink(temporaryName_.constData());
    temporaryName_.clear();
}

qint64 AtomicFileWriter::writeData(const char* data, qint64 length) {
    if (fd_ < 0 || error_) return -1;
    auto written = writeAllData(QByteArray::fromRawData(data, length), fd_, path_);
    if (!written) {
        error_ = written.error();
        return -1;
    }
    return length;
}

}  // namespace quivane::app::platform
