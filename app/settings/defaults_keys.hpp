// The table of every user setting: its key, type and default, and the typed reads all readers agree on.
//
// A key's default comes from one of four places: declared (the value every view bound to the key assumes while it
// is absent), registered (put into the registered layer at launch; launch_defaults.hpp), reader (a direct reader's
// fallback: false for a Bool, none for a text) or absent (nobody supplies one). Reading through readSetting gives
// the stored value converted to the key's type, or that default.
#pragma once

#include "app/platform/defaults_store.hpp"

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <optional>
#include <span>
#include <string>

namespace quivane::app::settings {

namespace keys {
inline constexpr QLatin1String RememberCardsAutomatically{"QuivaneNativeRememberCardsAutomatically"};
inline constexpr QLatin1String AutoImportRecognizedCards{"QuivaneNativeAutoImportRecognizedCards"};
inline constexpr QLatin1String CompletionNotifications{"QuivaneNativeCompletionNotifications"};
inline constexpr QLatin1String CompletionSounds{"QuivaneNativeCompletionSounds"};
inline constexpr QLatin1String CompletionSoundName{"QuivaneNativeCompletionSoundName"};
inline constexpr QLatin1String FailureSoundName{"QuivaneNativeFailureSoundName"};
inline constexpr QLatin1String ReportBrandingCompanyName{"QuivaneNativeReportBrandingCompanyName"};
inline constexpr QLatin1String ReportBrandingLogoFilename{"QuivaneNativeReportBrandingLogoFilename"};
inline constexpr QLatin1String BackupEnabled{"QuivaneNativeMirrorEnabled"};
inline constexpr QLatin1String BackupRootPath{"QuivaneNativeMirrorRootPath"};
inline constexpr QLatin1String BackupDisplayName{"QuivaneNativeMirrorDisplayName"};
inline constexpr QLatin1String BackupVolumeUuid{"QuivaneNativeMirrorVolumeUuid"};
inline constexpr QLatin1String CurrentSessionDestination{"QuivaneNativeCurrentSessionDestination"};
inline constexpr QLatin1String DateFolderEnabled{"QuivaneNativeDateFolderEnabled"};
inline constexpr QLatin1String DateFolderSelectedFormatPreset{"QuivaneNativeDateFolderSelectedFormatPreset"};
inline constexpr QLatin1String DateFolderCustomFormat{"QuivaneNativeDateFolderCustomFormat"};
inline constexpr QLatin1String AscMhlDitModeEnabled{"QuivaneNativeAscMhlDitModeEnabled"};
inline constexpr QLatin1String CopyCameraSidecarFiles{"copyCameraSidecarFiles"};
inline constexpr QLatin1String ReportProjectInfoProduction{"QuivaneNativeReportProjectInfoProduction"};
inline constexpr QLatin1String ReportProjectInfoDirector{"QuivaneNativeReportProjectInfoDirector"};
inline constexpr QLatin1String ReportProjectInfoCinematographer{"QuivaneNativeReportProjectInfoCinematographer"};
inline constexpr QLatin1String ReportProjectInfoDIT{"QuivaneNativeReportProjectInfoDIT"};
inline constexpr QLatin1String ReportProjectInfoDataManager{"QuivaneNativeReportProjectInfoDataManager"};
inline constexpr QLatin1String CloudPublishEnabled{"QuivaneCloudPublishEnabled"};
inline constexpr QLatin1String HistoryScope{"QuivaneHistoryScope"};
inline constexpr QLatin1String LastDestinationRoot{"QuivaneNativeLastDestinationRoot"};
inline constexpr QLatin1String LastSelectedProjectId{"QuivaneNativeLastSelectedProjectId"};
inline constexpr QLatin1String AppleLanguages{"AppleLanguages"};
inline constexpr QLatin1String DidMigrateFromNativeRowDomain{"didMigrateFromNativeRowDomain"};
// Linux only: the folder whose child folders are the mounted volumes; absent means the desktop's removable-media
// folder. Read by the bridge client when it creates a context.
inline constexpr QLatin1String VolumesRoot{"QuivaneVolumesRoot"};
}  // namespace keys

// The five project-information keys, in the order reports, snapshots and saved projects use them.
inline constexpr std::array<QLatin1String, 5> projectInfoKeys{
    keys::ReportProjectInfoProduction, keys::ReportProjectInfoDirector, keys::ReportProjectInfoCinematographer,
    keys::ReportProjectInfoDIT, keys::ReportProjectInfoDataManager};

enum class SettingType { Bool, String, StringList };
enum class DefaultSource { Declared, Registered, Reader, Absent };

struct SettingKey {
    QLatin1String name;
    SettingType type;
    DefaultSource source;
    // The value assumed while the key is absent ("true"/"false" for a Bool); nullptr: none (reads as absent).
    // For the registered key it is the value declared by its views, in force until registration has run.
    const char* defaultValue;
};

// Every key, in table order.
std::span<const SettingKey> settingKeys();

// The table row of `name`; nullptr for a key the table does not hold.
const SettingKey* findSettingKey(QStringView name);

// The default of a row as a value of its type; an invalid QVariant when it has none.
QVariant settingDefault(const SettingKey& key);

// The value of `key` through the store's search list converted to the key's type (bool, QString, QStringList),
// else its default. A key the table does not hold reads as the raw stored value.
QVariant readSetting(const platform::DefaultsStore& store, const QString& key);
bool readBoolSetting(const platform::DefaultsStore& store, const QString& key);
// Absent, with no default: nullopt.
std::optional<QString> readStringSetting(const platform::DefaultsStore& store, const QString& key);

// The volumes folder to hand the bridge (QuivaneVolumesRoot, usually `-QuivaneVolumesRoot PATH`); nullopt when it
// is absent or blank, which leaves the engine its removable-media folder.
std::optional<std::string> bridgeVolumesRoot(const platform::DefaultsStore& store);
// The folder cards and drives appear in: the configured volumes folder, else the desktop's removable-media folder.
// Where a chooser of a destination or a folder source opens when nothing closer is known.
QString volumesFolder(const platform::DefaultsStore& store);

}  // namespace quivane::app::settings
