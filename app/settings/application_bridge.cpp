#include "app/settings/application_bridge.hpp"

#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

BridgeClientFactory applicationBridgeFactory(const platform::DefaultsStore& defaults) {
    return [&defaults]() {
        const std::optional<std::string> volumesRoot = settings::bridgeVolumesRoot(defaults);
        return bridgeClientFactory(std::nullopt, kApplicationDeviceWatchPollMillis, volumesRoot)();
    };
}

}  // namespace quivane::app
