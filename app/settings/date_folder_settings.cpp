/*
 * Reads the three date-folder settings with their absent defaults and passes them through
 * validatedDateFolderOrganization, falling back to a switched-off setting when the validation
 * rejects them.
 */
#include "app/settings/date_folder_settings.hpp"

#include "app/bridge_client/date_folders.hpp"
#include "app/settings/defaults_keys.hpp"

#include <string_view>

namespace quivane::app {

namespace {

namespace keys = settings::keys;

constexpr std::string_view kDefaultDatePreset = "YYYY-MM-DD";

}  // namespace

DateFolderOrganization storedDateFolderOrganization(const platform::DefaultsStore& defaults) {
    const bool enabled = defaults.boolValueOr(keys::DateFolderEnabled, false);
    const std::string preset = defaults.stringValue(keys::DateFolderSelectedFormatPreset)
                                   .value_or(QString::fromUtf8(kDefaultDatePreset))
                                   .toStdString();
    const std::string custom = defaults.stringValue(keys::DateFolderCustomFormat).value_or(QString()).toStdString();
    if (std::optional<DateFolderOrganization> valid = validatedDateFolderOrganization(enabled, preset, custom)) {
        return *valid;
    }
    // The fallback puts "YYYY-MM-DD" in the custom pattern too, unlike the absent default, which
    // leaves it empty.
    return DateFolderOrganization{false, std::string(kDefaultDatePreset), std::string(kDefaultDatePreset)};
}

}  // namespace quivane::app
