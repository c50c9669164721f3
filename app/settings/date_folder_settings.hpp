// The date-folder settings as the engine's requests and a saved project carry them.
#pragma once

#include "app/bridge_client/requests.hpp"
#include "app/platform/defaults_store.hpp"

namespace quivane::app {

// The stored date-folder settings (enabled, preset, custom pattern; absent: off, "YYYY-MM-DD", "") through the
// date-folder validation. A combination the validation rejects turns date folders off with "YYYY-MM-DD" as both
// preset and custom pattern, so a broken setting never reaches the engine.
DateFolderOrganization storedDateFolderOrganization(const platform::DefaultsStore& defaults);

}  // namespace quivane::app
