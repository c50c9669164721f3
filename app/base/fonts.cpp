#include "app/base/fonts.hpp"

#include <QFontDatabase>
#include <QStringList>

namespace quivane::app {

QStringList interfaceFontFamilies() {
  return {QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Sans Serif")};
}

QFont interfaceFont(int pixelSize, QFont::Weight weight) {
  QFont font;
  font.setFamilies(interfaceFontFamilies());
  font.setStyleHint(QFont::SansSerif);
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
