#include "app/platform/owner_credential.hpp"

#include "app/platform/application_folders.hpp"
#include "app/platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quivane::app::platform {

namespace {

// A key file holds one short line; anything longer is not a key.
constexpr std::size_t kMaxKeyFileBytes = 4096;

// In the window's language: the message goes before the user as it is.
QString errnoText(int error) { return systemErrorText(error); }

}  // namespace

QString FileOwnerCredential::defaultPath() { return applicationConfigFolder() + QStringLiteral("/publish-key"); }

std::expected<QString, OwnerCredentialProblem> FileOwnerCredential::read() const {
    using Kind = OwnerCredentialProblem::Kind;
    const QString path = path_.isEmpty() ? defaultPath() : path_;
    const auto refuse = [&path](Kind kind, QString detail = {}) {
        return std::unexpected(OwnerCredentialProblem{kind, path, std::move(detail)});
    };
    const QByteArray native = path.toLocal8Bit();
    // Opened without following a link, then checked on the open descriptor, so what is checked is what is read.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return refuse(Kind::symbolicLink);
        if (error == ENOENT) return refuse(Kind::missing);
        if (error == EISDIR || error == ENOTDIR) return refuse(Kind::notAFile);
        return refuse(Kind::unreadable, errnoText(error));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return refuse(Kind::unreadable, errnoText(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(Kind::notAFile);
    }
    // Only the user's own file: another user could change the key under them, or read what they put there.
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        return refuse(Kind::notOwned);
    }
    if ((info.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return refuse(Kind::notPrivate, QStringLiteral("%1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
    }
    std::string bytes;
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return refuse(Kind::unreadable, errnoText(error));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > kMaxKeyFileBytes) {
            ::close(fd);
            return refuse(Kind::notAKey);
        }
    }
    ::close(fd);

    std::string line = bytes.substr(0, bytes.find('\n'));
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!line.empty() && blank(line.back()))
        line.pop_back();
    std::size_t start = 0;
    while (start < line.size() && blank(line[start]))
        ++start;
    line.erase(0, start);
    if (line.empty()) return refuse(Kind::empty);
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) return refuse(Kind::notAKey);
    }
    return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}

}  // namespace quivane::app::platform
