// The sections of the settings window's sidebar, in their order, with their titles and icons.
#pragma once

#include <QString>

#include <array>

namespace quivane::app::settings {

enum class SettingsSection { general, destinations, folderStructure, projects };

inline constexpr std::array<SettingsSection, 4> allSettingsSections{
    SettingsSection::general, SettingsSection::destinations, SettingsSection::folderStructure,
    SettingsSection::projects};

// "General", "Copy Destinations", "Folder Structure", "Projects", in the interface language.
QString settingsSectionTitle(SettingsSection section);
// The symbol of the sidebar row: "gearshape", "externaldrive", "folder", "tray.full".
QString settingsSectionSymbol(SettingsSection section);

}  // namespace quivane::app::settings
