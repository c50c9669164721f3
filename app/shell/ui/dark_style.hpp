// The one look of every window: Qt's Fusion style (its check boxes outlined so they show on the dark window) with a
// dark palette built from the application's colours, whatever the desktop theme, and the interface font.
#pragma once

#include <QPalette>

class QApplication;

namespace quivane::app {

QPalette darkPalette();
// Sets the Fusion style, the dark palette and the interface font (13 pixels) on the application.
void applyDarkAppearance(QApplication& application);

}  // namespace quivane::app
