// Preview plans of the rows ready for their destination, and the automatic start of cards recognised by marker.
#include "app/card_session/preview_planner.hpp"

#include <algorithm>

#include "app/base/localization.hpp"
#include "app/base/thread_handoff.hpp"
#include "app/card_session/row_identity.hpp"
#include "app/settings/defaults_keys.hpp"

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
    BridgeResult<DestinationDrive> drive;
    BridgeResult<PlanPreview> plan;
    std::optional<BridgeResult<std::vector<IngestRunRow>>> runs;
};

// The runs filed under the project the engine files a run at `root` under; none for a root it cannot resolve.
BridgeResult<std::vector<IngestRunRow>> destinationRuns(BridgeOperations& bridge, const std::string& root) {
    const BridgeResult<DestinationStatus> status = bridge.destinationStatus(root);
    if (!status) return std::unexpected(status.error());
    if (!status->projectId) return std::vector<IngestRunRow>{};
    return bridge.listIngestRuns(*status->projectId);
}

// The plan is asked with the safety backup a start would make, when its drive is there, so it also says how many
// already offloaded files that backup lacks; the drive is looked for here, off the main thread, as the start does.
// The engine is asked first whether the destination is on the drive it was chosen on: a plan of copies into the
// folder a drive left behind, or onto another drive at its folder, is never made.
PlanAndNames planAndNames(BridgeOperations& bridge, const PreviewRequest& request, bool namesKnown,
                          const std::optional<ConfiguredBackupDrive>& backupDrive,
                          const std::vector<std::string>& sourcePaths, const DestinationDriveQuery& driveQuery) {
    BridgeResult<DestinationDrive> drive = bridge.destinationDrive(driveQuery);
    if (drive && !drive->driveMounted) return PlanAndNames{std::move(drive), PlanPreview{}, std::nullopt};
    std::optional<BridgeResult<std::vector<IngestRunRow>>> runs;
    if (!namesKnown) runs = destinationRuns(bridge, request.destinationRoot);
    PreviewRequest asked = request;
    if (backupDrive) {
        if (auto candidates = bridge.listDestinationCandidates(sourcePaths)) {
            std::vector<VolumeCandidate> drives = backupDrivesAmong(bridge, std::move(*candidates));
            tellStoredBackupDrive(bridge, drives, BackupDriveQuestion{*backupDrive, request.destinationRoot});
            asked.backupDestination = backupDestinationOnDrive(drives, *backupDrive, request.destinationRoot);
        }
    }
    return PlanAndNames{std::move(drive), bridge.previewSource(asked), std::move(runs)};
}

}  // namespace

PreviewPlanner::PreviewPlanner(QObject* context, const CardRows& rows, platform::DefaultsStore* defaults, Hooks hooks)
    : context_(context), rows_(rows), defaults_(defaults), hooks_(std::move(hooks)) {}

void PreviewPlanner::previewRowsReadyForDestination(const std::optional<std::string>& preferredRowId,
                                                    std::function<void()> finished) {
    auto rowIds = std::make_shared<std::deque<std::string>>();
    for (const CardRow& row : rows_.rows()) {
        if (waitsForPlan(row)) rowIds->push_back(row.id);
    }
    if (preferredRowId) {
        if (const auto preferred = std::ranges::find(*rowIds, *preferredRowId); preferred != rowIds->end()) {
            std::rotate(rowIds->begin(), preferred, std::next(preferred));
        }
    }
    previewEach(std::move(rowIds), std::move(finished));
}

void PreviewPlanner::previewEach(std::shared_ptr<std::deque<std::string>> rowIds, std::function<void()> finished) {
    if (rowIds->empty()) {
        if (finished) finished();
        return;
    }
    const std::string rowId = rowIds->front();
    rowIds->pop_front();
    auto next = [this, rowIds, finished = std::move(finished)]() mutable {
        previewEach(std::move(rowIds), std::move(finished));
    };
    // The rows were listed when the round began and are planned one after another: a row that got its plan
    // meanwhile (from a preview asked before this round), started, or went away has no turn left.
    const auto row = std::ranges::find(rows_.rows(), rowId, &CardRow::id);
    if (row == rows_.rows().end() || !waitsForPlan(*row)) return next();
    previewCard(rowId, std::move(next));
}

bool PreviewPlanner::previewInFlightFor(const CardRow& row) const {
    const auto inFlight = previewsInFlightByRowId_.find(row.id);
    if (inFlight == previewsInFlightByRowId_.end()) return false;
    const std::optional<PreviewRequest> current = hooks_.request(row);
    return current && std::ranges::find(inFlight->second, *current) != inFlight->second.end();
}

void PreviewPlanner::withdraw(const std::string& rowId) { previewsInFlightByRowId_.erase(rowId); }

void PreviewPlanner::previewCard(std::string rowId, std::function<void()> finished) {
    askPlan(std::move(rowId), std::move(finished), false);
}

void PreviewPlanner::replan(const std::string& rowId) { askPlan(rowId, {}, true); }

void PreviewPlanner::askPlan(std::string rowId, std::function<void()> finished, bool keepShownPlan) {
    const auto done = [finished] {
        if (finished) finished();
    };
    const auto found = std::ranges::find(rows_.rows(), rowId, &CardRow::id);
    const std::optional<PreviewRequest> request = found == rows_.rows().end() ? std::nullopt : hooks_.request(*found);
    // The row is being previewed for this very request already (a card announced again meanwhile): that reply serves.
    if (request && previewAsked(previewsInFlightByRowId_, rowId, *request)) return done();
    const std::uint64_t drive = found == rows_.rows().end() ? 0 : found->destinationDrive;
    if (request && hooks_.destinationGone(drive, request->destinationRoot)) {
        // Previewing would plan copies into the folder a drive left behind.
        hooks_.markDestinationUnavailable(rowId);
        return done();
    }
    const std::shared_ptr<BridgeOperations> bridge = hooks_.bridge();
    if (!bridge || !request) {
        hooks_.forgetTimeRemaining(rowId);
        if (found != rows_.rows().end() && found->mountPath) {
            hooks_.updateRow(rowId, [](CardRow& row) {
                row.state = CardRowState::detected;
                row.progress.etaSeconds.reset();
            });
        }
        hooks_.setFooterStatus(localizedText("Choose a destination to preview"));
        return done();
    }

    QString name;
    if (found->volumeName && !found->volumeName->empty()) {
        name = QString::fromStdString(*found->volumeName);
    } else {
        name = QString::fromStdString(assignmentSnapshotDisplay(found->cardDisplayName));
    }
    if (!keepShownPlan) {
        hooks_.updateRow(rowId, [](CardRow& row) {
            row.state = CardRowState::scanning;
            row.issueSummary.reset();
            row.issueTone.reset();
            row.remedy = ReasonRemedy::none;
            row.filesFailed = 0;
        });
        hooks_.setFooterStatus(localizedFormat("Previewing %1$@...", {name}));
    }

    previewsInFlightByRowId_[rowId].push_back(*request);
    const bool known = hooks_.catalogNamesKnown(request->destinationRoot);
    const std::optional<ConfiguredBackupDrive> backupDrive =
        hooks_.backupDrive ? hooks_.backupDrive() : std::optional<ConfiguredBackupDrive>();
    std::vector<std::string> sourcePaths;
    if (backupDrive && hooks_.sourcePaths) sourcePaths = hooks_.sourcePaths();
    runOffMainThread(
        context_,
        [bridge, request = *request, known, backupDrive, sourcePaths = std::move(sourcePaths),
         driveQuery = hooks_.driveQuery(drive, request->destinationRoot)] {
            return planAndNames(*bridge, request, known, backupDrive, sourcePaths, driveQuery);
        },
        [this, rowId, drive, request = *request, done](PlanAndNames answer) {
            const bool onItsDrive = hooks_.takeDriveAnswer(drive, request.destinationRoot, answer.drive);
            if (answer.runs && *answer.runs) hooks_.learnCatalogNames(request.destinationRoot, **answer.runs);
            BridgeResult<PlanPreview>& plan = answer.plan;
            bool stillAsked = false;
            if (auto inFlight = previewsInFlightByRowId_.find(rowId); inFlight != previewsInFlightByRowId_.end()) {
                std::vector<PreviewRequest>& requests = inFlight->second;
                if (const auto mine = std::ranges::find(requests, request); mine != requests.end()) {
                    requests.erase(mine);
                    stillAsked = true;
                }
                if (requests.empty()) previewsInFlightByRowId_.erase(inFlight);
            }
            // The row's copy started after this was asked (and may have ended since): the row, its plan and its
            // Start are the copy's, whatever this reply says.
            if (!stillAsked) return done();
            const auto row = std::ranges::find(rows_.rows(), rowId, &CardRow::id);
            // A row that went away leaves the reply with nobody to show it to.
            if (row == rows_.rows().end()) return done();
            // A plan is shown only for the very request a start of the row would send: the catalog finds the card
            // by its camera, card and identity, so a plan made before the card was recognised (or for another
            // folder or destination, or the same folder on a drive the row was given since) would promise copies the
            // run skips.
            if (hooks_.request(*row) != request || row->destinationDrive != drive) {
                // Unless a preview of the row as it is now is already on its way, ask again for that one.
                if (!waitsForPlan(*row) || previewInFlightFor(*row)) return done();
                return previewCard(rowId, done);
            }
            hooks_.forgetTimeRemaining(rowId);
            if (!onItsDrive || hooks_.destinationGone(drive, request.destinationRoot)) {
                // The drive is not the one chosen, or it left while the plan was made.
                hooks_.markDestinationUnavailable(rowId);
                return done();
            }
            if (plan) {
                hooks_.updateRow(rowId, [&](CardRow& r) {
                    r.plan = *plan;
                    r.progress = RowProgress{};
                    r.progress.filesTotal = plan->filesNew;
                    r.progress.bytesTotal = plan->bytesToCopy;
                    r.state = CardRowState::ready;
                });
                hooks_.setFooterStatus(localizedText("Ready"));
                maybeAutoStartRecognizedCard(rowId);
            } else {
                const ReasonWords words = reasonWords(plan.error());
                hooks_.updateRow(rowId, [&](CardRow& r) { showRefusal(r, words); });
                hooks_.setBridgeMessage(words.tooltip());
                hooks_.setFooterStatus(localizedText("Preview failed"));
            }
            done();
        });
}

// ---- auto-start ----------------------------------------------------------------------------------------------------

bool PreviewPlanner::autoStartsRecognizedCards() const {
    return settings::readBoolSetting(*defaults_, keys::RememberCardsAutomatically) &&
           settings::readBoolSetting(*defaults_, keys::AutoImportRecognizedCards);
}

bool PreviewPlanner::shouldAutoStartRecognizedCard(const CardRow& row) const {
    if (!autoStartsRecognizedCards()) return false;
    if (row.isFolderSource || row.state != CardRowState::ready) return false;
    if (!row.mountPath || !row.destinationRoot || !row.cardIdentity) return false;
    // A card with nothing new is never started by itself.
    if (!row.plan || row.plan->filesNew <= 0) return false;
    if (hooks_.runsSession(row.id)) return false;
    // Only a card carrying our marker is known well enough to start without the user.
    return row.recognizedCard &&
           (row.recognizedCard->identityMethod == "marker" || row.recognizedCard->identityMethod == "marker_uuid");
}

void PreviewPlanner::maybeAutoStartRecognizedCard(std::string rowId) {
    const auto row = std::ranges::find(rows_.rows(), rowId, &CardRow::id);
    if (row == rows_.rows().end()) return;
    // A card the catalog knows by its files alone would start by itself if it carried its marker: it waits for
    // Start, and the row says so rather than leaving the user to wonder.
    const bool withheld = autoStartsRecognizedCards() && row->state == CardRowState::ready && row->plan &&
                          row->plan->filesNew > 0 && row->recognizedCard && !shouldAutoStartRecognizedCard(*row) &&
                          !hooks_.runsSession(rowId) && !row->isFolderSource;
    if (row->autoStartWithheld != withheld)
        hooks_.updateRow(rowId, [&](CardRow& r) { r.autoStartWithheld = withheld; });
    if (withheld) return;
    const auto current = std::ranges::find(rows_.rows(), rowId, &CardRow::id);
    if (current == rows_.rows().end() || !shouldAutoStartRecognizedCard(*current) || !current->mountPath ||
        !current->recognizedCard)
        return;
    AutoStartRecognitionKey key{rowId, *current->mountPath, current->recognizedCard->cardId,
                                current->recognizedCard->identityMethod};
    // The key stays even when the start stops at a question or fails: the user starts that card by hand.
    if (!autoStartedRecognitionKeys_.insert(std::move(key)).second) return;
    hooks_.start(rowId);
}

void PreviewPlanner::forgetAutoStarts(const std::string& rowId) {
    std::erase_if(autoStartedRecognitionKeys_, [&](const AutoStartRecognitionKey& key) { return key.rowID == rowId; });
}

}  // namespace quivane::app
