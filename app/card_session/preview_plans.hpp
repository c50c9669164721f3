// The pure pieces behind preview plans: the preview request of a row, and the row state a session's state word
// shows as.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/bridge_client/requests.hpp"
#include "app/card_session/card_row.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/settings/date_folder_settings.hpp"

namespace quivane::app {

// The preview of `row` as the engine is asked for it; nothing when the row has no mount path, no destination root
// (an empty one counts as one) or no card identity. It names no project: the engine files the plan under the project
// of the destination root itself. A blank camera or card label leaves its folder out and is sent as "-". Folder sources
// never ask the engine to remember the card; card rows follow the stored setting. DIT mode and "Copy XML" follow the
// stored settings, as the start does. Reads `defaults` only.
std::optional<PreviewRequest> makePreviewRequest(const CardRow& row, const platform::DefaultsStore& defaults);

// The row state for a session state word: scanning/planning -> scanning, copying/paused -> copying,
// verifying/finalizing -> verifying, completed -> done; any other word keeps `current`.
CardRowState slotState(std::string_view stateWord, CardRowState current);

}  // namespace quivane::app
