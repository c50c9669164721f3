/*
 * Converts paths to and from the engine's text form. In that form, bytes that begin no whole UTF-8
 * character, control and invisible format characters, and a backslash that already looks like an
 * escape are written as lowercase "\xNN" escapes. engineNameText escapes, engineFolderBytes undoes
 * the escapes, and chosenFolderText decides whether a chosen text is kept as typed or escaped. The
 * file also escapes control characters for display, takes a path's last component and tests
 * containment after resolving links.
 */
#include "app/base/path_text.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <sys/stat.h>

#include <algorithm>

namespace quivane::app {

namespace {

// Absolute and clean, with symbolic links resolved in the longest part of the path that exists; the missing rest
// is appended again as it was.
QString resolvedPath(const QString& path) {
    // A relative path is taken against the root folder, not the working folder, and cleanPath
    // folds "." and ".." lexically.
    QString clean = QDir::cleanPath(QDir(QDir::rootPath()).absoluteFilePath(path));
    QStringList missing;
    QString existing = clean;
    // Trailing components are peeled off until an existing prefix remains: for /a/b/c with only /a
    // existing, `missing` becomes [b, c].
    while (!QFileInfo::exists(existing) && existing != QDir::rootPath()) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        missing.prepend(existing.mid(slash + 1));
        existing = slash <= 0 ? QDir::rootPath() : existing.left(slash);
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    // canonicalFilePath is empty when the path cannot be resolved; the unresolved prefix is kept
    // instead.
    if (resolved.isEmpty()) resolved = existing;
    for (const QString& piece : missing)
        resolved = QDir::cleanPath(resolved + u'/' + piece);
    return resolved;
}

// Tests one UTF-16 unit: the C0 controls, DEL and the C1 range.
bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool isEscapeDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Whether the engine writes the character `code` of a path as escapes.
bool engineEscapes(char32_t code) {
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
    switch (code) {
        case 0x00AD:
        case 0x061C:
        case 0x2060:
        case 0xFEFF:
        case 0xFFFE:
        case 0xFFFF:
            return true;
        default:
            return (code >= 0x200B && code <= 0x200F) || (code >= 0x202A && code <= 0x202E) ||
                   (code >= 0x2066 && code <= 0x2069);
    }
}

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

QString engineFolderText(const QString& path) {
    bool changed = false;
    QString text = engineNameText(path.toUtf8(), &changed);
    return changed ? text : path;
}

QString engineNameText(const QByteArray& bytes, bool* changed) {
    static constexpr char kHex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(bytes.size());
    bool escaped = false;
    const auto escapeByte = [&](char b) {
        out += "\\x";
        out += kHex[static_cast<unsigned char>(b) >> 4];
        out += kHex[static_cast<unsigned char>(b) & 0xF];
        escaped = true;
    };
    for (qsizetype i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The width comes from the lead byte alone. Stray continuation bytes 0x80 to 0xBF also get
        // width 2 and are then escaped by the round-trip test below.
        const qsizetype width = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const QByteArray unit = bytes.mid(i, width);
        const QString character = QString::fromUtf8(unit);
        // A byte that begins no whole UTF-8 character (a name written in another encoding) is written as its escape,
        // and the next byte is looked at afresh.
        if (lead >= 0x80 && (unit.size() != width || character.toUtf8() != unit)) {
            escapeByte(bytes[i]);
            ++i;
            continue;
        }
        const char32_t code = character.isEmpty() ? 0 : character.toUcs4().value(0);
        // A backslash is escaped only when it starts a "\xNN" sequence, so engineFolderBytes
        // cannot mistake it for an escape; any other backslash stays as it is.
        const bool escape = lead == '\\' ? i + 3 < bytes.size() && bytes[i + 1] == 'x' && isEscapeDigit(bytes[i + 2]) &&
                                               isEscapeDigit(bytes[i + 3])
                                         : engineEscapes(code);
        if (escape) {
            // Each byte of a flagged character is escaped separately: U+200B becomes
            // "\xe2\x80\x8b".
            for (const char b : unit)
                escapeByte(b);
        } else {
            out += unit;
        }
        i += width;
    }
    if (changed != nullptr) *changed = escaped;
    return QString::fromUtf8(out);
}

QByteArray engineFolderBytes(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] == 'x' && isEscapeDigit(bytes[i + 2]) &&
            isEscapeDigit(bytes[i + 3])) {
            // Two hex digits give one byte, so "\x41" becomes 'A' and "\x5c" a literal backslash.
            out += static_cast<char>(QByteArray(bytes.constData() + i + 2, 2).toInt(nullptr, 16));
            i += 3;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

QString chosenFolderText(const QString& chosen) {
    // A chosen path that doesn't exist may be the escaped text of a real folder. When unescaping
    // changes it and the result names a directory, the text is kept as chosen.
    if (!QFileInfo::exists(chosen)) {
        const QByteArray bytes = engineFolderBytes(chosen);
        struct stat status {};
        // stat is given the raw unescaped bytes, which need not be valid UTF-8.
        if (bytes != chosen.toUtf8() && ::stat(bytes.constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
            return chosen;
        }
    }
    return engineFolderText(chosen);
}

QString lastPathComponent(const QString& path) {
    QString trimmed = path.trimmed();
    while (trimmed.startsWith(u'/'))
        trimmed.remove(0, 1);
    while (trimmed.endsWith(u'/'))
        trimmed.chop(1);
    // A path made only of slashes or blanks is returned unchanged, so "/" gives "/".
    if (trimmed.isEmpty()) return path;
    // Empty parts from doubled slashes are skipped: "a//b/" gives "b".
    return trimmed.split(u'/', Qt::SkipEmptyParts).last();
}

bool pathContainsOrEquals(const QString& container, const QString& child) {
    const QString outer = resolvedPath(container);
    const QString inner = resolvedPath(child);
    if (outer == inner) return true;
    // A trailing slash is added so /data/a doesn't count as containing /data/ab. The root already
    // ends in '/', so it contains every path.
    return inner.startsWith(outer.endsWith(u'/') ? outer : outer + u'/');
}

}  // namespace quivane::app
