/*
 * Holds the setting table and the reads built on it: each row gives a key's type, where its
 * default comes from, and the default as text. findSettingKey scans the table in order.
 * settingDefault turns a row's text into a value of its type. readSetting converts the stored
 * value to the row's type or falls back to that default, and the Bool, text and volumes-folder
 * reads all go through it, so every reader sees the same conversion and defaults.
 */
#include "app/settings/defaults_keys.hpp"

#include "app/platform/application_folders.hpp"

namespace quivane::app::settings {

namespace {

using enum SettingType;
using enum DefaultSource;

// The array size must equal the number of rows listed.
constexpr std::array<SettingKey, 30> table{{
    {keys::RememberCardsAutomatically, Bool, Declared, "false"},
    {keys::AutoImportRecognizedCards, Bool, Declared, "false"},
    {keys::CompletionNotifications, Bool, Declared, "true"},
    {keys::CompletionSounds, Bool, Declared, "true"},
    {keys::CompletionSoundName, String, Declared, "Glass"},
    {keys::FailureSoundName, String, Declared, "Basso"},
    {keys::ReportBrandingCompanyName, String, Declared, ""},
    {keys::ReportBrandingLogoFilename, String, Declared, ""},
    {keys::BackupEnabled, Bool, Declared, "false"},
    {keys::BackupRootPath, String, Declared, ""},
    {keys::BackupDisplayName, String, Declared, ""},
    {keys::BackupVolumeUuid, String, Declared, ""},
    {keys::CurrentSessionDestination, String, Declared, ""},
    {keys::DateFolderEnabled, Bool, Declared, "false"},
    {keys::DateFolderSelectedFormatPreset, String, Declared, "YYYY-MM-DD"},
    {keys::DateFolderCustomFormat, String, Declared, ""},
    {keys::AscMhlDitModeEnabled, Bool, Declared, "false"},
    {keys::CopyCameraSidecarFiles, Bool, Declared, "true"},
    {keys::ReportProjectInfoProduction, String, Absent, nullptr},
    {keys::ReportProjectInfoDirector, String, Absent, nullptr},
    {keys::ReportProjectInfoCinematographer, String, Absent, nullptr},
    {keys::ReportProjectInfoDIT, String, Absent, nullptr},
    {keys::ReportProjectInfoDataManager, String, Absent, nullptr},
    {keys::CloudPublishEnabled, Bool, Registered, "false"},
    {keys::HistoryScope, String, Declared, "currentDestination"},
    {keys::LastDestinationRoot, String, Absent, nullptr},
    {keys::LastSelectedProjectId, String, Absent, nullptr},
    {keys::AppleLanguages, StringList, Absent, nullptr},
    {keys::DidMigrateFromNativeRowDomain, Bool, Reader, "false"},
    {keys::VolumesRoot, String, Absent, nullptr},
}};

}  // namespace

std::span<const SettingKey> settingKeys() { return table; }

const SettingKey* findSettingKey(QStringView name) {
    for (const SettingKey& key : table) {
        if (key.name == name) return &key;
    }
    return nullptr;
}

QVariant settingDefault(const SettingKey& key) {
    // A nullptr default gives an invalid QVariant, which readStringSetting turns into nullopt.
    if (key.defaultValue == nullptr) return {};
    switch (key.type) {
        case Bool:
            // Only the exact text "true" gives true; any other text gives false.
            return QVariant(qstrcmp(key.defaultValue, "true") == 0);
        case String:
            return QVariant(QString::fromUtf8(key.defaultValue));
        case StringList:
            // A list default is a one-element list holding the row's text.
            return QVariant(QStringList{QString::fromUtf8(key.defaultValue)});
    }
    return {};
}

QVariant readSetting(const platform::DefaultsStore& store, const QString& key) {
    const SettingKey* row = findSettingKey(key);
    // A key outside the table gets no conversion and no default.
    if (row == nullptr) return store.value(key);
    const QVariant raw = store.value(key);
    switch (row->type) {
        case Bool:
            // When the store's conversion gives nothing, e.g. text that is not a Bool under a Bool
            // key, the read falls through to the row's default.
            if (auto value = platform::DefaultsStore::toBool(raw)) return *value;
            break;
        case String:
            if (auto value = platform::DefaultsStore::toString(raw)) return *value;
            break;
        case StringList:
            if (auto value = platform::DefaultsStore::toStringList(raw)) return *value;
            break;
    }
    return settingDefault(*row);
}

bool readBoolSetting(const platform::DefaultsStore& store, const QString& key) {
    // An invalid QVariant converts to false, so an absent Bool with no default reads false.
    return readSetting(store, key).toBool();
}

std::optional<QString> readStringSetting(const platform::DefaultsStore& store, const QString& key) {
    const QVariant value = readSetting(store, key);
    if (!value.isValid()) return std::nullopt;
    return value.toString();
}

std::optional<std::string> bridgeVolumesRoot(const platform::DefaultsStore& store) {
    const std::optional<QString> root = readStringSetting(store, keys::VolumesRoot);
    // Whitespace-only text counts as unset. Otherwise the text is returned as stored, without
    // trimming.
    if (!root || root->trimmed().isEmpty()) return std::nullopt;
    return root->toStdString();
}

QString volumesFolder(const platform::DefaultsStore& store) {
    if (const std::optional<std::string> configured = bridgeVolumesRoot(store)) {
        // Trimmed here for the chooser, although the bridge receives the stored text as is.
        return QString::fromStdString(*configured).trimmed();
    }
    return platform::removableMediaFolder();
}

}  // namespace quivane::app::settings
