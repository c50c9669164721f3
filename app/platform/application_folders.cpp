/*
 * Builds the per-user paths the application reads and writes, each from an XDG variable when it
 * holds an absolute path or else from a folder below home, plus the folder where removable drives
 * are mounted.
 */
#include "app/platform/application_folders.hpp"

#include <QDir>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace quivane::app::platform {

namespace {

// A relative XDG value is invalid by the base-directory rules and is ignored like an unset one.
QString xdgBase(const char* variable, const QString& fallbackBelowHome) {
    const QString value = qEnvironmentVariable(variable);
    // An empty or relative value falls to the home fallback; cleanPath drops a trailing slash, so
    // "/x/cfg/" becomes "/x/cfg" and the appended "/Quivane" gives "/x/cfg/Quivane".
    if (!value.isEmpty() && QFileInfo(value).isAbsolute()) return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + u'/' + fallbackBelowHome);
}

}  // namespace

QString applicationConfigFolder() {
    return xdgBase("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/Quivane");
}

QString applicationDataFolder() {
    return xdgBase("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/Quivane");
}

QString engineCatalogFile() {
    // The engine's catalog sits in its own com.quivane.app folder, not below Quivane.
    return xdgBase("XDG_DATA_HOME", QStringLiteral(".local/share")) +
           QStringLiteral("/com.quivane.app/catalog.sqlite3");
}

QString removableMediaFolder() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::vector<char> buffer(16384);
        // The 16384-byte buffer holds the account's strings; when the lookup fails, user stays
        // empty.
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
            user = QString::fromLocal8Bit(found->pw_name);
        }
    }
    const QString media = QStringLiteral("/media/") + user;
    // With no user found, /media/ is never chosen and the result is just "/run/media/".
    if (!user.isEmpty() && QFileInfo(media).isDir()) return media;
    return QStringLiteral("/run/media/") + user;
}

}  // namespace quivane::app::platform
