// The font files the application draws its text with, found by file in the system's font folders and loaded into
// the application's font database: the faces are named here rather than asked of the desktop's font settings, so
// the interface, and any document drawn with the same faces, looks and measures the same on every desktop.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace quivane::app {

// One face as its Debian package installs it: the family, and the file's path below a font folder.
struct FontFace {
    QString family;
    QString relativePath;
};

// The interface's faces in fallback order: Inter (fonts-inter) in the four weights the views use, DejaVu Sans
// (fonts-dejavu-core) for the glyphs Inter lacks, WenQuanYi Micro Hei (fonts-wqy-microhei) for Chinese.
const std::vector<FontFace>& interfaceFontFaces();

// The interface's families in fallback order, each once.
QStringList interfaceFontFamilyNames();

// The system's font folders, in the order searched: "fonts" below each absolute folder of $XDG_DATA_DIRS, then
// /usr/local/share/fonts and /usr/share/fonts. The user's own font folder is left out on purpose.
QStringList systemFontFolders();

// The path of `face` in the first of `folders` that holds it; empty when none does.
QString findFontFile(const FontFace& face, const QStringList& folders = systemFontFolders());

// Registers every face of interfaceFontFaces() found in `folders` with the application's font database (a file
// this process registered already is not added twice) and returns the paths, below a font folder, of the faces not
// found; their glyphs then come from the next family. Main thread, with the application object.
QStringList loadInterfaceFonts(const QStringList& folders = systemFontFolders());

}  // namespace quivane::app
