// Texts and values the card session model works out for the rows and the main window from what the engine and the
// settings report. Pure; any thread.
#pragma once

#include "app/base/localization.hpp"
#include "app/bridge_client/requests.hpp"
#include "app/settings/backup_destination.hpp"

#include <QString>

#include <optional>

namespace quivane::app {

// A reason mentioning "destination root not found" (any case) becomes the localised "Destination not found" line;
// any other reason is returned unchanged.
QString verifyFailureIssueSummary(const QString& reason, Language language);

}  // namespace quivane::app
