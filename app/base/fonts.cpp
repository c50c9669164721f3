#include "app/base/fonts.hpp"

#include "app/base/font_files.hpp"

#include <QFontDatabase>
#include <QStringList>

namespace quivane::app {

QStringList interfaceFontFamilies() {
    // The families of the faces loaded from their files at start, then the desktop's sans-serif.
    return interfaceFontFamilyNames() << QStringLiteral("Sans Serif");
}

QFont interfaceFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setFamilies(interfaceFontFamilies());
    font.setStyleHint(QFont::SansSerif);
    // Hinted only vertically: advance widths stay the face's own whatever hinting the desktop asks for, so a text
    // measures the same everywhere and the fixed widths hold.
    font.setHintingPreference(QFont::PreferVerticalHinting);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont monospacedFont(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace quivane::app
