// Texts and values the card session model works out for the rows and the main window from what the engine and the
// settings report. Pure; any thread.
#pragma once

#include "app/base/localization.hpp"
#include "app/bridge_client/requests.hpp"

#include <QString>

#include <optional>

namespace quivane::app {

// A reason mentioning "destination root not found" (any case) becomes the localised "Destination not found" line;
// any other reason is returned unchanged.
QString verifyFailureIssueSummary(const QString& reason, Language language);

// The safety-backup destination as the rows show it, from the four safety-backup settings: none unless enabled
// with a volume UUID (blank counts as none). Display name: the trimmed name, else the last component of the trimmed
// root path, else the UUID. Root path and UUID are trimmed; there is no relative path.
std::optional<MirrorDestination> nativeMirrorDestinationForDisplay(bool enabled, const QString& rootPath,
                                                                   const QString& displayName,
                                                                   const QString& volumeUuid);

}  // namespace quivane::app
