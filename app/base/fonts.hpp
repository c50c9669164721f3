// Fonts of the views. Sizes are pixel sizes (the interface's point sizes drawn one point to one pixel), so the
// views lay out the same whatever the screen's dots per inch.
#pragma once

#include <QFont>

namespace quivane::app {

// The interface font: Inter, with DejaVu Sans behind it for the glyphs Inter lacks and WenQuanYi Micro Hei for
// Traditional Chinese. All three are installed by scripts/setup.sh and loaded from their files at start
// (loadInterfaceFonts, app/base/font_files.hpp); a missing family falls back to the desktop's sans-serif.
QFont interfaceFont(int pixelSize, QFont::Weight weight = QFont::Normal);
// The desktop's fixed-pitch font at a pixel size.
QFont monospacedFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// `font` at `factor` times its size: its pixel size when it has one (the interface's fonts), else its point size;
// at least one pixel or point.
QFont scaledFont(QFont font, double factor);
// `font` (another face) at the size of `sizeOf`, in the same unit.
QFont sizedLike(QFont font, const QFont& sizeOf);

// The interface font's families, in fallback order.
QStringList interfaceFontFamilies();

}  // namespace quivane::app
