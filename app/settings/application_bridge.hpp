// The bridge clients the application opens: the engine's own application-support folder, a 500 ms device-watch poll
// and the volumes folder configured under QuivaneVolumesRoot (a `-QuivaneVolumesRoot PATH` launch argument or the
// settings file). Without a configured folder, or with a blank one, the bridge looks at the desktop's
// removable-media folder.
#pragma once

#include <optional>
#include <string>

#include "app/bridge_client/bridge_client.hpp"
#include "app/platform/defaults_store.hpp"

namespace quivane::app {

inline constexpr std::uint64_t kApplicationDeviceWatchPollMillis = 500;

// Opens one client per call, with the volumes folder the settings give at that moment. Safe to call from any thread
// and to keep after `defaults` is gone (it then keeps the folder last set): the folder is copied on every change of
// the setting, on the thread that changed it, and never read from the store by the call.
BridgeClientFactory applicationBridgeFactory(const platform::DefaultsStore& defaults);

}  // namespace quivane::app
