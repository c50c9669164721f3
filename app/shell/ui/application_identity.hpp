// How the desktop knows the running application: its name and version, the desktop entry it belongs to
// (app/shell/desktop/com.quivane.Quivane.desktop, installed with it) and the icon of its windows and dialogs.
#pragma once

#include <QIcon>
#include <QString>

namespace quivane::app {

// The desktop entry's name without ".desktop", also the icon's name in the hicolor theme and the Wayland app id.
inline constexpr char kDesktopEntryName[] = "com.quivane.Quivane";
// The application's name, also the class of its windows (the desktop entry's StartupWMClass).
inline constexpr char kApplicationName[] = "Quivane";

// The application's icon, drawn from the SVG built into the program (the installed theme icons are made from it).
QIcon applicationIcon();

// Sets the application's name, version, desktop entry and window icon on the application object.
void applyApplicationIdentity();

}  // namespace quivane::app
