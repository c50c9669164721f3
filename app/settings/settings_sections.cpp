/*
 * Maps each settings sidebar section to its localized title and to its symbol name, one switch per
 * lookup. Both switches cover all four enumerators. The trailing empty return is reached only for
 * a value outside the enum, such as one cast from an out-of-range integer.
 */
#include "app/settings/settings_sections.hpp"

#include "app/base/localization.hpp"

namespace quivane::app::settings {

QString settingsSectionTitle(SettingsSection section) {
    switch (section) {
        case SettingsSection::general:
            return localizedText("General");
        case SettingsSection::destinations:
            return localizedText("Copy Destinations");
        case SettingsSection::folderStructure:
            return localizedText("Folder Structure");
        case SettingsSection::projects:
            return localizedText("Projects");
    }
    return {};
}

// Symbol names are fixed literals and do not pass through localizedText, unlike the titles above.
QString settingsSectionSymbol(SettingsSection section) {
    switch (section) {
        case SettingsSection::general:
            return QStringLiteral("gearshape");
        case SettingsSection::destinations:
            return QStringLiteral("externaldrive");
        case SettingsSection::folderStructure:
            return QStringLiteral("folder");
        case SettingsSection::projects:
            return QStringLiteral("tray.full");
    }
    return {};
}

}  // namespace quivane::app::settings
