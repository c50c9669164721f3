// Where the application keeps its settings and its own files for the current user.
//
// Both follow the XDG base-directory rules: the variable is used only when it holds an absolute path, else the
// folder below HOME. Nothing here creates a folder; the first writer does.
#pragma once

#include <QString>

namespace quivane::app::platform {

// $XDG_CONFIG_HOME/Quivane, else ~/.config/Quivane: the settings file and the legacy settings file.
QString applicationConfigFolder();

// $XDG_DATA_HOME/Quivane, else ~/.local/share/Quivane: projects.json and the report logo.
QString applicationDataFolder();

// $XDG_DATA_HOME/com.quivane.app/catalog.sqlite3, else ~/.local/share/com.quivane.app/catalog.sqlite3: the catalog
// file the engine uses when a bridge client names no folder of its own. Only looked at, never opened here.
QString engineCatalogFile();

// The folder the desktop mounts removable drives in, where cards and backup drives appear: /media/$USER when that
// folder exists, else /run/media/$USER (the user from $USER, else the account of the process). The same rule the
// engine follows when it is given no volumes folder. Only looked at, never created.
QString removableMediaFolder();

}  // namespace quivane::app::platform
