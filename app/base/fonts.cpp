#include "app/base/fonts.hpp"

#include "app/base/font_files.hpp"

#include <QFontDatabase>
#include <QStringList>

#include <algorithm>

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

QFont scaledFont(QFont font, double factor) {
    // A font set in pixels reports -1 points, which Qt refuses as a size: scale the unit the font is in.
    if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
    } else if (font.pointSizeF() > 0) {
        font.setPointSizeF(std::max(1.0, font.pointSizeF() * factor));
    }
    return font;
}

QFont sizedLike(QFont font, const QFont& sizeOf) {
    if (sizeOf.pixelSize() > 0) {
        font.setPixelSize(sizeOf.pixelSize());
    } else if (sizeOf.pointSizeF() > 0) {
        font.setPointSizeF(sizeOf.pointSizeF());
    }
    return font;
}

QFont monospacedFont(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace quivane::app
