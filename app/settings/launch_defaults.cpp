/*
 * Runs the settings steps needed at launch. registerLaunchDefaults turns the build's optional text
 * into one Boolean default. The migration then copies legacy values only where the search list
 * holds none, so running registration first lets the registered key block a legacy copy of it.
 */
#include "app/settings/launch_defaults.hpp"

#include "app/settings/defaults_keys.hpp"

namespace quivane::app::settings {

BuildInfo currentBuildInfo() {
#ifdef QUIVANE_CLOUD_PUBLISH_DEFAULT
    return BuildInfo{QStringLiteral(QUIVANE_CLOUD_PUBLISH_DEFAULT)};
#else
    return BuildInfo{};
#endif
}

void registerLaunchDefaults(platform::DefaultsStore& store, const BuildInfo& build) {
    // Only the exact text "true" enables publishing: "false", any other text and an unset optional
    // all compare unequal and give false.
    const bool enabled = build.cloudPublishDefault == QStringLiteral("true");
    store.registerDefaults({{keys::CloudPublishEnabled, enabled}});
}

void migrateDefaultsFromNativeRowDomainIfNeeded(platform::DefaultsStore& store) {
    // Reading the flag with false as the fallback means a store that has never migrated goes on to
    // migrate.
    if (store.boolValueOr(keys::DidMigrateFromNativeRowDomain, false)) return;
    if (const std::optional<QVariantMap> legacy = store.persistentDomain(legacyDefaultsDomain)) {
        for (auto it = legacy->constBegin(); it != legacy->constEnd(); ++it) {
            // contains looks through the whole search list, so a value set anywhere, even a
            // registered default, wins over the legacy one.
            if (!store.contains(it.key())) store.setValue(it.key(), it.value());
        }
    }
    // The flag is set even when no legacy domain exists, so the legacy domain is looked for once
    // per user.
    store.setValue(keys::DidMigrateFromNativeRowDomain, true);
}

void runLaunchDefaultsHooks(platform::DefaultsStore& store, const BuildInfo& build) {
    registerLaunchDefaults(store, build);
    migrateDefaultsFromNativeRowDomainIfNeeded(store);
}

}  // namespace quivane::app::settings
