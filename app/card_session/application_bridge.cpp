/*
 * Builds the application's bridge client factory with its own device-watch poll interval and the
 * volumes root from settings. When that setting is missing or only white space, no root is passed.
 */
#include "app/card_session/application_bridge.hpp"

#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

std::optional<std::string> configuredVolumesRoot(const platform::DefaultsStore& defaults) {
    const std::optional<QString> root = defaults.stringValue(settings::keys::VolumesRoot);
    if (!root || root->trimmed().isEmpty()) return std::nullopt;
    return root->toStdString();
}

BridgeClientFactory applicationBridgeFactory(const platform::DefaultsStore& defaults) {
    // The store is captured by reference, so it must outlive the factory. The setting is read
    // again on each call.
    return [&defaults]() {
        return bridgeClientFactory(std::nullopt, kApplicationDeviceWatchPollMillis, configuredVolumesRoot(defaults))();
    };
}

}  // namespace quivane::app
