/*
 * Turns a refused publishing key file into text. logText gives a fixed English line with the full
 * path, and userText gives a localized sentence with the path shortened by shownPath. Both include
 * the problem's detail, the mode or the system's error text, for the kinds that carry one.
 */
#include "app/platform/owner_credential.hpp"

#include "app/base/localization.hpp"

#include <QDir>

namespace quivane::app::platform {

namespace {

// The path with the home folder written "~", as the user would type it.
QString shownPath(const QString& path) {
    // With a home of "/" every path would lie inside it, so such a home, like an empty one, leaves
    // paths unchanged.
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QStringLiteral("/")) return path;
    if (path == home) return QStringLiteral("~");
    // Requiring the slash keeps a sibling folder from matching: with home "/home/u",
    // "/home/u/.config/x" becomes "~/.config/x" but "/home/uv/x" is kept.
    if (path.startsWith(home + u'/')) return QStringLiteral("~") + path.mid(home.size());
    return path;
}

}  // namespace

QString OwnerCredentialProblem::logText() const {
    switch (kind) {
        case Kind::missing:
            // Log lines keep the full path rather than the "~" form and are not translated.
            return path + QStringLiteral(" does not exist");
        case Kind::symbolicLink:
            return path + QStringLiteral(" is a symbolic link");
        case Kind::notAFile:
            return path + QStringLiteral(" is not a regular file");
        case Kind::notOwned:
            return path + QStringLiteral(" is owned by another user");
        case Kind::notPrivate:
            // detail holds the mode as four octal digits, for example 0640, as read() formats it.
            return path + QStringLiteral(
                              " is readable or writable by group or others (mode %1); it must be readable "
                              "and writable by its owner only")
                              .arg(detail);
        case Kind::empty:
            return path + QStringLiteral(" holds no key");
        case Kind::notAKey:
            return path + QStringLiteral(" holds no key of printable ASCII on one short line");
        case Kind::unreadable:
            return path + QStringLiteral(" cannot be read: ") + detail;
    }
    // Reached only for a value outside the listed kinds; then only the path is given.
    return path;
}

QString OwnerCredentialProblem::userText() const {
    const QString file = shownPath(path);
    switch (kind) {
        case Kind::missing:
            return localizedFormat(
                "The publishing key file %1$@ was not found. Put your key on its first line and "
                "make it readable only by you (chmod 600).",
                {file});
        case Kind::symbolicLink:
            return localizedFormat(
                "The publishing key file %1$@ is a symbolic link. Replace it with the file itself, "
                "readable only by you (chmod 600).",
                {file});
        case Kind::notAFile:
            return localizedFormat(
                "The publishing key file %1$@ is not a file. Replace it with a file holding your "
                "key, readable only by you (chmod 600).",
                {file});
        case Kind::notOwned:
            return localizedFormat(
                "The publishing key file %1$@ belongs to another user. Make it your own file "
                "(chown), readable only by you (chmod 600).",
                {file});
        case Kind::notPrivate:
            return localizedFormat("The publishing key file %1$@ must be readable only by you (chmod 600).", {file});
        case Kind::empty:
            return localizedFormat("The publishing key file %1$@ is empty. Put your key on its first line.", {file});
        case Kind::notAKey:
            return localizedFormat(
                "The publishing key file %1$@ does not hold a key. Put your key alone on its first "
                "line.",
                {file});
        case Kind::unreadable:
            // Only this sentence uses %2$@, filled with the system's reason kept in detail.
            return localizedFormat("The publishing key file %1$@ cannot be read (%2$@). Check the file and its folder.",
                                   {file, detail});
    }
    return file;
}

}  // namespace quivane::app::platform
