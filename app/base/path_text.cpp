#include "app/base/path_text.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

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

bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

QString escapedControlCharacters(const QString& text) {
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); })) return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (!isControl(code)) {
            out += c;
        } else if (code == u'\t') {
            out += QStringLiteral("\\t");
        } else if (code == u'\n') {
            out += QStringLiteral("\\n");
        } else if (code == u'\r') {
            out += QStringLiteral("\\r");
        } else {
            out += QStringLiteral("\\u%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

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
