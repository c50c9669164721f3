// Preview plans of the rows ready for their destination, and the automatic start of cards recognised by marker.
#include <algorithm>

#include "app/bridge_client/catalog_project_id.hpp"
#include "app/card_session/preview_plans.hpp"
#include "app/card_session/card_session_model.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/base/localization.hpp"

namespace quivane::app {

namespace {

namespace keys = settings::keys;

bool isRunningOrEmpty(CardRowState state) {
    return state == CardRowState::empty || state == CardRowState::copying || state == CardRowState::verifying;
}

bool waitsForPlan(const CardRow& row) {
    return row.mountPath && row.destinationRoot && !row.plan && !isRunningOrEmpty(row.state);
}

// Whether `request` was sent for the row `rowId` and is not yet answered.
bool previewAsked(const std::map<std::string, std::vector<PreviewRequest>>& inFlight, const std::string& rowId,
                  const PreviewRequest& request) {
    const auto asked = inFlight.find(rowId);
    return asked != inFlight.end() && std::ranges::find(asked->second, request) != asked->second.end();
}

// A plan and, unless they are known already, the destination's runs: they name the cameras and cards its catalog
// holds, whose names a generated name must not take (a new card under another card's names gets a folder of its
// own from the engine, under another name than its row would show). Read once per destination root, and again
// after a run started there.
struct PlanAndNames {
    BridgeResult<PlanPreview> plan;
    std::optional<BridgeResult<std::vector<IngestRunRow>>> runs;
};

PlanAndNames planAndNames(BridgeOperations& bridge, const PreviewRequest& request, bool namesKnown) {
    std::optional<BridgeResult<std::vector<IngestRunRow>>> runs;
    if (!namesKnown) runs = bridge.listIngestRuns(catalogProjectIDForDestinationRoot(request.destinationRoot));
    return PlanAndNames{bridge.previewSource(request), std::move(runs)};
}

}  // namespace

std::optional<PreviewRequest> CardSessionModel::makePreviewRequest(const CardRow& row) const {
    return app::makePreviewRequest(row, sessionDefaultDestinationRoot_, *services_.defaults);
}

void CardSessionModel::previewRowsReadyForDestination(const std::optional<std::string>& preferredRowId,
                                                      std::function<void()> finished) {
    auto rowIds = std::make_shared<std::deque<std::string>>();
    for (const CardRow& row : cardRows_.rows()) {
        if (waitsForPlan(row)) rowIds->push_back(row.id);
    }
    if (preferredRowId) {
        if (const auto preferred = std::ranges::find(*rowIds, *preferredRowId); preferred != rowIds->end()) {
            std::rotate(rowIds->begin(), preferred, std::next(preferred));
        }
    }
    previewEach(std::move(rowIds), std::move(finished));
}

void CardSessionModel::previewEach(std::shared_ptr<std::deque<std::string>> rowIds, std::function<void()> finished) {
    if (rowIds->empty()) {
        if (finished) finished();
        return;
    }
    const std::string rowId = rowIds->front();
    rowIds->pop_front();
    previewCard(rowId, [this, rowIds, finished = std::move(finished)]() mutable {
        previewEach(std::move(rowIds), std::move(finished));
    });
}

bool CardSessionModel::previewInFlightFor(const CardRow& row) const {
    const auto inFlight = previewsInFlightByRowId_.find(row.id);
    if (inFlight == previewsInFlightByRowId_.end()) return false;
    const std::optional<PreviewRequest> current = makePreviewRequest(row);
    return current && std::ranges::find(inFlight->second, *current) != inFlight->second.end();
}

void CardSessionModel::previewCard(std::string rowId, std::function<void()> finished) {
    const auto done = [finished] {
        if (finished) finished();
    };
    const auto found = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
    const std::optional<PreviewRequest> request =
        found == cardRows_.rows().end() ? std::nullopt : makePreviewRequest(*found);
    // The row is being previewed for this very request already (a card announced again meanwhile): that reply serves.
    if (request && previewAsked(previewsInFlightByRowId_, rowId, *request)) return done();
    if (request &&
        (destinationIsUnavailable(request->destinationRoot) || destinationMountIsGone(request->destinationRoot))) {
        // Previewing would plan copies into the folder a drive left behind.
        updateRow(rowId, [this](CardRow& row) { markRowDestinationUnavailable(row); });
        return done();
    }
    if (!bridge_ || !request) {
        etaDisplayStatesByRowId_.erase(rowId);
        if (found != cardRows_.rows().end() && found->mountPath) {
            updateRow(rowId, [](CardRow& row) {
                row.state = CardRowState::detected;
                row.progress.etaSeconds.reset();
            });
        }
        setFooterStatus(localizedText("Choose a destination to preview"));
        return done();
    }

    QString name;
    if (found->volumeName && !found->volumeName->empty()) {
        name = QString::fromStdString(*found->volumeName);
    } else {
        name = QString::fromStdString(assignmentSnapshotDisplay(found->cardDisplayName));
    }
    updateRow(rowId, [](CardRow& row) {
        row.state = CardRowState::scanning;
        row.issueSummary.reset();
        row.issueTone.reset();
        row.filesFailed = 0;
    });
    setFooterStatus(localizedFormat("Previewing %1$@...", {name}));

    rememberDestinationVolume(request->destinationRoot);
    previewsInFlightByRowId_[rowId].push_back(*request);
    const bool known = catalogCardNamesByRoot_.contains(request->destinationRoot);
    runInBackground([bridge = bridge_, request = *request, known] { return planAndNames(*bridge, request, known); },
                    [this, rowId, request = *request, done](PlanAndNames answer) {
                        if (answer.runs && *answer.runs) learnCatalogCardNames(request.destinationRoot, **answer.runs);
                        BridgeResult<PlanPreview>& plan = answer.plan;
                        bool stillAsked = false;
                        if (auto inFlight = previewsInFlightByRowId_.find(rowId);
                            inFlight != previewsInFlightByRowId_.end()) {
                            std::vector<PreviewRequest>& requests = inFlight->second;
                            if (const auto mine = std::ranges::find(requests, request); mine != requests.end()) {
                                requests.erase(mine);
                                stillAsked = true;
                            }
                            if (requests.empty()) previewsInFlightByRowId_.erase(inFlight);
                        }
                        // The row's copy started after this was asked (and may have ended since): the row, its
                        // plan and its Start are the copy's, whatever this reply says.
                        if (!stillAsked) return done();
                        const auto row = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
                        // A row that went away leaves the reply with nobody to show it to.
                        if (row == cardRows_.rows().end()) return done();
                        // A plan is shown only for the very request a start of the row would send: the catalog
                        // finds the card by its camera, card and identity, so a plan made before the card was
                        // recognised (or for another folder or destination) would promise copies the run skips.
                        if (makePreviewRequest(*row) != request) {
                            // Unless a preview of the row as it is now is already on its way, ask again for that one.
                            if (!waitsForPlan(*row) || previewInFlightFor(*row)) return done();
                            return previewCard(rowId, done);
                        }
                        etaDisplayStatesByRowId_.erase(rowId);
                        if (destinationIsUnavailable(request.destinationRoot)) {
                            // The drive left while the plan was made.
                            updateRow(rowId, [this](CardRow& r) { markRowDestinationUnavailable(r); });
                            return done();
                        }
                        if (plan) {
                            updateRow(rowId, [&](CardRow& r) {
                                r.plan = *plan;
                                r.progress = NativeProgress{};
                                r.progress.filesTotal = plan->filesNew;
                                r.progress.bytesTotal = plan->bytesToCopy;
                                r.state = CardRowState::ready;
                            });
                            setFooterStatus(localizedText("Ready"));
                            maybeAutoStartRecognizedCard(rowId);
                        } else {
                            const std::string message = plan.error().description();
                            updateRow(rowId, [&](CardRow& r) {
                                r.state = CardRowState::warning;
                                r.issueSummary = message;
                                r.issueTone = NativeIssueTone::failed;
                                r.filesFailed = 0;
                                r.progress.etaSeconds.reset();
                            });
                            setBridgeMessage(QString::fromStdString(message));
                            setFooterStatus(localizedText("Preview failed"));
                        }
                        done();
                    });
}

void CardSessionModel::learnCatalogCardNames(const std::string& destinationRoot,
                                             const std::vector<IngestRunRow>& runs) {
    std::map<std::string, std::set<std::string>> names;
    for (const IngestRunRow& run : runs)
        names[run.camName].insert(run.cardSubfolder);
    catalogCardNamesByRoot_.insert_or_assign(destinationRoot, std::move(names));
    std::vector<CardRow> rows = cardRows_.rows();
    const std::vector<std::string> renamed = settleGeneratedCardNames(rows, cataloguedCardNames());
    if (renamed.empty()) return;
    setRows(std::move(rows));
    previewRenamedRows(renamed);
}

// ---- auto-start ----------------------------------------------------------------------------------------------------

bool CardSessionModel::nativeAutoImportRecognizedCardsEnabled() const {
    return settings::readBoolSetting(*services_.defaults, keys::RememberCardsAutomatically) &&
           settings::readBoolSetting(*services_.defaults, keys::AutoImportRecognizedCards);
}

bool CardSessionModel::shouldAutoStartRecognizedCard(const CardRow& row) const {
    if (!nativeAutoImportRecognizedCardsEnabled()) return false;
    if (row.isFolderSource || row.state != CardRowState::ready) return false;
    if (!row.mountPath || !row.destinationRoot || !row.cardIdentity) return false;
    // A card with nothing new is never started by itself.
    if (!row.plan || row.plan->filesNew <= 0) return false;
    if (startingRowIds_.contains(row.id) || activeSessionByRowId_.contains(row.id)) return false;
    // Only a card carrying our marker is known well enough to start without the user.
    return row.recognizedCard &&
           (row.recognizedCard->identityMethod == "marker" || row.recognizedCard->identityMethod == "marker_uuid");
}

void CardSessionModel::maybeAutoStartRecognizedCard(std::string rowId) {
    const auto row = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
    if (row == cardRows_.rows().end() || !shouldAutoStartRecognizedCard(*row) || !row->mountPath ||
        !row->recognizedCard)
        return;
    AutoStartRecognitionKey key{rowId, *row->mountPath, row->recognizedCard->cardId,
                                row->recognizedCard->identityMethod};
    // The key stays even when the start stops at a question or fails: the user starts that card by hand.
    if (!autoStartedRecognitionKeys_.insert(std::move(key)).second) return;
    startIngest(rowId, false);
}

}  // namespace quivane::app
