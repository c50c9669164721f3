// The application's colours. There are no light variants: every window is dark whatever the desktop theme.
#pragma once

#include <QColor>

namespace quivane::app::palette {

inline QColor appBackgroundColor() { return QColor::fromRgbF(0.075f, 0.082f, 0.095f); }
inline QColor rowSurfaceColor() { return QColor::fromRgbF(0.12f, 0.13f, 0.15f); }
inline QColor appPositiveColor() { return QColor::fromRgbF(0.25f, 0.64f, 0.39f); }
inline QColor secondCameraInfoColor() { return QColor::fromRgbF(0.45f, 0.70f, 1.0f); }
inline QColor runStatusCompletedColor() { return QColor::fromRgbF(0.48f, 0.86f, 0.58f); }
inline QColor runStatusWarningsColor() { return QColor::fromRgbF(0.95f, 0.80f, 0.30f); }
inline QColor runStatusFailedColor() { return QColor::fromRgbF(1.0f, 0.43f, 0.40f); }
inline QColor hairlineDividerColor() { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.045f); }
inline QColor runStatusNeutralColor() { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.64f); }

// White at an opacity, the way texts are coloured: primary text 0.85, secondary 0.55.
inline QColor whiteAt(float opacity) { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, opacity); }
inline QColor primaryTextColor() { return whiteAt(0.85f); }
inline QColor secondaryTextColor() { return whiteAt(0.55f); }

}  // namespace quivane::app::palette
