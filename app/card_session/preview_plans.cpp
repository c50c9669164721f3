/*
 * Builds the preview request a row would send to the engine and maps a session's state word onto
 * the row state shown for it; both are pure and only read the defaults store.
 */
#include "app/card_session/preview_plans.hpp"

#include <QString>

#include "app/card_session/row_identity.hpp"
#include "app/settings/date_folder_settings.hpp"
#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

namespace {

namespace keys = settings::keys;

// Whitespace counts as blank: a label of only spaces leaves its folder out, just as an empty one
// does.
bool isBlank(const std::string& text) { return QString::fromStdString(text).trimmed().isEmpty(); }

}  // namespace

std::optional<PreviewRequest> makePreviewRequest(const CardRow& row, const platform::DefaultsStore& defaults) {
    if (!row.mountPath || !row.destinationRoot || !row.cardIdentity) return std::nullopt;
    PreviewRequest request;
    request.sourcePath = *row.mountPath;
    request.destinationRoot = *row.destinationRoot;
    // The date-folder layout and the toggles below are read when the request is made, so a setting
    // changed since the last preview shows in the next plan.
    request.dateFolderOrganization = storedDateFolderOrganization(defaults);
    request.camId = row.camId;
    request.camName = row.camName;
    request.cardId = row.cardId;
    request.cardSubfolder = row.cardSubfolder;
    request.includeCamFolder = !isBlank(row.camDisplayName);
    request.includeCardFolder = !isBlank(row.cardDisplayName);
    request.camDisplay = assignmentSnapshotDisplay(row.camDisplayName);
    request.cardDisplay = assignmentSnapshotDisplay(row.cardDisplayName);
    request.cardIdentity = *row.cardIdentity;
    request.rememberCardsAutomatically =
        !row.isFolderSource && settings::readBoolSetting(defaults, keys::RememberCardsAutomatically);
    // The filter preset is fixed here; no row or setting chooses another.
    request.filterPreset = "recognized-media";
    request.ascMhlDitModeEnabled = settings::readBoolSetting(defaults, keys::AscMhlDitModeEnabled);
    request.copyCameraSidecarFiles = settings::readBoolSetting(defaults, keys::CopyCameraSidecarFiles);
    return request;
}

// Example: "paused" still shows as copying, while an unknown word such as "failed" leaves the row
// in whatever state it is now.
CardRowState slotState(std::string_view stateWord, CardRowState current) {
    if (stateWord == "scanning" || stateWord == "planning") return CardRowState::scanning;
    if (stateWord == "copying" || stateWord == "paused") return CardRowState::copying;
    if (stateWord == "verifying" || stateWord == "finalizing") return CardRowState::verifying;
    if (stateWord == "completed") return CardRowState::done;
    return current;
}

}  // namespace quivane::app
