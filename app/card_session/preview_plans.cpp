#include "app/card_session/preview_plans.hpp"

#include <QString>

#include "app/bridge_client/date_folders.hpp"
#include "app/card_session/row_identity.hpp"
#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

namespace {

namespace keys = settings::keys;

constexpr std::string_view kDefaultDatePreset = "YYYY-MM-DD";

bool isBlank(const std::string& text) { return QString::fromStdString(text).trimmed().isEmpty(); }

}  // namespace

DateFolderOrganization nativeDateFolderOrganization(const platform::DefaultsStore& defaults) {
    const bool enabled = defaults.boolValueOr(keys::DateFolderEnabled, false);
    const std::string preset = defaults.stringValue(keys::DateFolderSelectedFormatPreset)
                                   .value_or(QString::fromUtf8(kDefaultDatePreset))
                                   .toStdString();
    const std::string custom = defaults.stringValue(keys::DateFolderCustomFormat).value_or(QString()).toStdString();
    if (std::optional<DateFolderOrganization> valid = validatedDateFolderOrganization(enabled, preset, custom)) {
        return *valid;
    }
    return DateFolderOrganization{false, std::string(kDefaultDatePreset), std::string(kDefaultDatePreset)};
}

std::optional<PreviewRequest> makePreviewRequest(const NativeSlotRow& row,
                                                 const std::optional<std::string>& sessionDefaultDestinationRoot,
                                                 const platform::DefaultsStore& defaults) {
    if (!row.mountPath || !row.destinationRoot || !row.cardIdentity) return std::nullopt;
    PreviewRequest request;
    request.sourcePath = *row.mountPath;
    request.destinationRoot = *row.destinationRoot;
    request.dateFolderOrganization = nativeDateFolderOrganization(defaults);
    request.projectId =
        stableIdentifier("native-project", sessionDefaultDestinationRoot.value_or(*row.destinationRoot));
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
    request.filterPreset = "recognized-media";
    return request;
}

SlotVisualState slotState(std::string_view stateWord, SlotVisualState current) {
    if (stateWord == "scanning" || stateWord == "planning") return SlotVisualState::scanning;
    if (stateWord == "copying" || stateWord == "paused") return SlotVisualState::copying;
    if (stateWord == "verifying" || stateWord == "finalizing") return SlotVisualState::verifying;
    if (stateWord == "completed") return SlotVisualState::done;
    return current;
}

}  // namespace quivane::app
