// What happens to the settings at launch, before any window exists: one registered default, then a one-time copy
// of the settings an earlier build kept under another name.
#pragma once

#include "app/platform/defaults_store.hpp"

#include <QLatin1String>
#include <QString>

#include <optional>

namespace quivane::app::settings {

// The settings domain of an earlier build: read once by the migration, never written.
inline constexpr QLatin1String legacyDefaultsDomain{"com.quivane.native-row"};

// Settings fixed when the application is built.
struct BuildInfo {
    // Whether publishing to the web service is offered: the texts "true" and "false" are Booleans, anything else
    // (and an unset setting) means false.
    std::optional<QString> cloudPublishDefault;
};

// The build information of this executable (cmake -DQUIVANE_CLOUD_PUBLISH_DEFAULT=true; unset by default).
BuildInfo currentBuildInfo();

// Registers exactly one default: QuivaneCloudPublishEnabled = the build's Boolean, else false.
void registerLaunchDefaults(platform::DefaultsStore& store, const BuildInfo& build);

// Once per user: every key of the legacy domain that has no value anywhere in the search list (arguments, the
// settings file, registered defaults) is written with the legacy value as it is; then the migration flag is set,
// also when there is no legacy domain. With the flag already set, the legacy domain is not read at all.
void migrateDefaultsFromNativeRowDomainIfNeeded(platform::DefaultsStore& store);

// Registration, then migration: what the program entry runs first.
void runLaunchDefaultsHooks(platform::DefaultsStore& store, const BuildInfo& build);

}  // namespace quivane::app::settings
