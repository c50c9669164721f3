// The model's side of the preview plans: the request a row would send, the catalog's card names learnt with each
// preview, and what the preview planner is given of the model.
#include "app/card_session/card_session_model.hpp"
#include "app/card_session/preview_plans.hpp"

namespace quivane::app {

// Delegates to the shared planner function with the session's default destination root and the
// service defaults; services_.defaults is dereferenced, so it must be set before any preview
// request is made.
std::optional<PreviewRequest> CardSessionModel::makePreviewRequest(const CardRow& row) const {
    return app::makePreviewRequest(row, sessionDefaultDestinationRoot_, *services_.defaults);
}

// Replaces everything known for this root with what these runs show, then settles every row
// against it. Runs (A, "CARD001"), (A, "CARD001"), (B, "CARD002") give A→{CARD001} and
// B→{CARD002}, because the sets drop duplicates.
void CardSessionModel::learnCatalogCardNames(const std::string& destinationRoot,
                                             const std::vector<IngestRunRow>& runs) {
    std::map<std::string, std::set<std::string>> names;
    std::set<std::string> ids;
    for (const IngestRunRow& run : runs) {
        names[run.camName].insert(run.cardSubfolder);
        ids.insert(run.cardId);
    }
    // Even an empty run list is stored, so catalogNamesKnown turns true for this root and it is
    // not asked again.
    catalogCardNamesByRoot_.insert_or_assign(destinationRoot, std::move(names));
    catalogCardIdsByRoot_.insert_or_assign(destinationRoot, std::move(ids));
    // A copy is settled so that the published rows change only when settleRows reports at least
    // one renamed row.
    std::vector<CardRow> rows = cardRows_.rows();
    const std::vector<std::string> renamed = settleRows(rows);
    if (renamed.empty()) return;
    setRows(std::move(rows));
    previewRenamedRows(renamed);
}

PreviewPlanner::Hooks CardSessionModel::previewPlannerHooks() {
    return PreviewPlanner::Hooks{
        .bridge = [this] { return bridge_; },
        .request = [this](const CardRow& row) { return makePreviewRequest(row); },
        .updateRow = [this](const std::string& rowId,
                            const std::function<void(CardRow&)>& mutate) { updateRow(rowId, mutate); },
        .setFooterStatus = [this](const QString& status) { setFooterStatus(status); },
        .setBridgeMessage = [this](const QString& message) { setBridgeMessage(message); },
        .destinationGone =
            [this](const std::string& root, bool askVolumes) {
                // The mount lookup runs only when askVolumes is set and the recorded
                // unavailability has not already answered.
                return destinationIsUnavailable(root) || (askVolumes && destinationMountIsGone(root));
            },
        .markDestinationUnavailable =
            [this](const std::string& rowId) {
                // The mark goes through updateRow, so the change is published like any other row
                // edit.
                updateRow(rowId, [this](CardRow& row) { markRowDestinationUnavailable(row); });
            },
        .rememberDestinationVolume = [this](const std::string& root) { rememberDestinationVolume(root); },
        .forgetTimeRemaining = [this](const std::string& rowId) { runSessions_.forgetTimeRemaining(rowId); },
        .catalogNamesKnown = [this](const std::string& root) { return catalogCardNamesByRoot_.contains(root); },
        .learnCatalogNames = [this](const std::string& root,
                                    const std::vector<IngestRunRow>& runs) { learnCatalogCardNames(root, runs); },
        .runsSession = [this](const std::string& rowId) { return runsSession(rowId); },
        .start = [this](const std::string& rowId) { startIngest(rowId, false); },
        .backupDrive = [this] { return configuredMirrorDrive(); },
        .sourcePaths = [this] { return currentSourcePaths(); },
    };
}

}  // namespace quivane::app
