#include "app/platform/owner_credential.hpp"

#include "app/platform/application_folders.hpp"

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

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

QString FileOwnerCredential::defaultPath() { return applicationConfigFolder() + QStringLiteral("/publish-key"); }

std::expected<QString, QString> FileOwnerCredential::read() const {
    const QString path = path_.isEmpty() ? defaultPath() : path_;
    const QByteArray native = path.toLocal8Bit();
    // Opened without following a link, then checked on the open descriptor, so what is checked is what is read.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) return std::unexpected(path + QStringLiteral(" is a symbolic link"));
        return std::unexpected(path + QStringLiteral(" cannot be opened: ") + errnoText(error));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(path + QStringLiteral(" cannot be examined: ") + errnoText(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(path + QStringLiteral(" is not a regular file"));
    }
    if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        ::close(fd);
        return std::unexpected(
            path + QStringLiteral(" is readable by group or others (mode %1); it must be readable by its owner only")
                       .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')));
    }
    std::string bytes;
    char buffer[1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return std::unexpected(path + QStringLiteral(" cannot be read: ") + errnoText(error));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        if (bytes.size() > kMaxKeyFileBytes) {
            ::close(fd);
            return std::unexpected(path + QStringLiteral(" is too long to hold a key"));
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
    if (line.empty()) return std::unexpected(path + QStringLiteral(" holds no key"));
    for (const char c : line) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7e) {
            return std::unexpected(path + QStringLiteral(" holds a character that is not printable ASCII"));
        }
    }
    return QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
}

}  // namespace quivane::app::platform
