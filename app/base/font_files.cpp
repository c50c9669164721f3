/*
 * Lists the interface's font faces, finds each face's file by trying folders in order, and
 * registers the found files with Qt's application font database. systemFontFolders builds the
 * default search list from XDG_DATA_DIRS and two fixed folders. A set shared by every call to
 * loadInterfaceFonts remembers the files it registered, so they are skipped on later calls.
 */
#include "app/base/font_files.hpp"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSet>

namespace quivane::app {

const std::vector<FontFace>& interfaceFontFaces() {
    // Built once on first call and kept for the process's life; the order of the entries is the
    // fallback order.
    static const std::vector<FontFace> faces = {
        {QStringLiteral("Inter"), QStringLiteral("opentype/inter/Inter-Regular.otf")},
        {QStringLiteral("Inter"), QStringLiteral("opentype/inter/Inter-Medium.otf")},
        {QStringLiteral("Inter"), QStringLiteral("opentype/inter/Inter-SemiBold.otf")},
        {QStringLiteral("Inter"), QStringLiteral("opentype/inter/Inter-Bold.otf")},
        {QStringLiteral("DejaVu Sans"), QStringLiteral("truetype/dejavu/DejaVuSans.ttf")},
        {QStringLiteral("DejaVu Sans"), QStringLiteral("truetype/dejavu/DejaVuSans-Bold.ttf")},
        {QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("truetype/wqy/wqy-microhei.ttc")},
    };
    return faces;
}

QStringList interfaceFontFamilyNames() {
    QStringList families;
    for (const FontFace& face : interfaceFontFaces()) {
        // Several faces share a family, so each family is kept once, at the place of its first
        // face.
        if (!families.contains(face.family)) families.append(face.family);
    }
    return families;
}

QStringList systemFontFolders() {
    QStringList folders;
    for (const QString& base : qEnvironmentVariable("XDG_DATA_DIRS").split(u':', Qt::SkipEmptyParts)) {
        // Relative entries are skipped, and cleanPath removes the doubled slash left when an entry
        // ends in '/'.
        if (QFileInfo(base).isAbsolute()) folders.append(QDir::cleanPath(base + QStringLiteral("/fonts")));
    }
    // The system's own folders come last even when the variable leaves them out.
    folders.append(QStringLiteral("/usr/local/share/fonts"));
    folders.append(QStringLiteral("/usr/share/fonts"));
    folders.removeDuplicates();
    return folders;
}

QString findFontFile(const FontFace& face, const QStringList& folders) {
    for (const QString& folder : folders) {
        const QFileInfo file(folder + u'/' + face.relativePath);
        if (file.isFile()) return file.absoluteFilePath();
    }
    return {};
}

QStringList loadInterfaceFonts(const QStringList& folders) {
    static QSet<QString> loaded;
    QStringList missing;
    for (const FontFace& face : interfaceFontFaces()) {
        const QString file = findFontFile(face, folders);
        if (file.isEmpty()) {
            missing.append(face.relativePath);
            continue;
        }
        // A file registered on an earlier call is neither added again nor reported missing.
        if (loaded.contains(file)) continue;
        // addApplicationFont returns -1 on failure; such a face counts as missing and, not being
        // remembered, is tried again on a later call.
        if (QFontDatabase::addApplicationFont(file) < 0) {
            missing.append(face.relativePath);
            continue;
        }
        loaded.insert(file);
    }
    return missing;
}

}  // namespace quivane::app
