#include "app/base/path_text.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace quivane::app {

namespace {

// Absolute and clean, with symbolic links resolved in the longest part of the path that exists; the missing rest
// is appended again as it was.
QString resolvedPath(const QString& path) {
    QString clean = QDir::cleanPath(QDir(QDir::rootPath()).absoluteFilePath(path));
    QStringList missing;
    QString existing = clean;
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath()) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        missing.prepend(existing.mid(slash + 1));
        existing = slash <= 0 ? QDir::rootPath() : existing.left(slash);
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty()) resolved = existing;
    for (const QString& piece : missing)
        resolved = QDir::cleanPath(resolved + u'/' + piece);
    return resolved;
}

}  // namespace

QString lastPathComponent(const QString& path) {
    QString trimmed = path.trimmed();
    while (trimmed.startsWith(u'/'))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    if (trimmed.isEmpty()) return path;
    return trimmed.split(u'/', Qt::SkipEmptyParts).last();
}

bool pathContainsOrEquals(const QString& container, const QString& child) {
    const QString outer = resolvedPath(container);
    const QString inner = resolvedPath(child);
    if (outer == inner) return true;
    return inner.startsWith(outer.endsWith(u'/') ? outer : outer + u'/');
}

}  // namespace quivane::app
