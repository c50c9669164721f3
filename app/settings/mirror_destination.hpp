// The safety-backup drive as the four safety-backup settings describe it. Pure; any thread.
#pragma once

#include "app/bridge_client/requests.hpp"

#include <QString>

#include <optional>

namespace quivane::app {

// The safety-backup destination as the rows show it, from the four safety-backup settings: none unless enabled
// with a volume UUID (blank counts as none). Display name: the trimmed name, else the last component of the trimmed
// root path, else the UUID. Root path and UUID are trimmed; there is no relative path.
std::optional<MirrorDestination> nativeMirrorDestinationForDisplay(bool enabled, const QString& rootPath,
                                                                   const QString& displayName,
                                                                   const QString& volumeUuid);

}  // namespace quivane::app
