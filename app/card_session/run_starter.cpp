// Starts of runs, the safety-backup question, and the running sessions ended when the application ends.
#include "app/card_session/run_starter.hpp"

#include <QTimer>
#include <algorithm>

#include "app/base/localization.hpp"
#include "app/base/thread_handoff.hpp"
#include "app/card_session/display_helpers.hpp"
#include "app/settings/defaults_keys.hpp"

namespace quivane::app {

RunStarter::RunStarter(QObject* context, const CardRows& rows, RunSessions& sessions, platform::DefaultsStore* defaults,
                       Hooks hooks)
    : context_(context), rows_(rows), sessions_(sessions), defaults_(defaults), hooks_(std::move(hooks)) {}

// ---- starts ------------------------------------------------------------------------------------------------------

void RunStarter::beginSession(const std::string& rowId, const std::string& sessionId) {
    sessions_.beginSession(rowId, sessionId);
    if (const std::optional<QUuid> project = hooks_.selectedProject()) sessions_.setProject(sessionId, *project);
}

bool RunStarter::mayStart(const std::string& rowId) const {
    const CardRow* found = rows_.find(rowId);
    // A row whose session is starting or running is never started twice, whatever its state shows; the application
    // ending starts no run.
    return found != nullptr && canStart(*found) && !sessions_.isStarting(rowId) && !listingDrives_.contains(rowId) &&
           hooks_.bridge() && !endingSessions_;
}

namespace {

// What the worker of a start found: the engine's answer about the destination's drive, and the start's reply when it
// was sent (none when the destination is not on the drive it was chosen on).
struct StartOutcome {
    BridgeResult<DestinationDrive> drive;
    std::optional<BridgeResult<void>> started;
};

}  // namespace

void RunStarter::startIngest(const std::string& rowId, bool allowPrimaryOnly) {
    if (!mayStart(rowId)) return;
    auto listing = hooks_.backupDriveListing(rowId, allowPrimaryOnly);
    if (!listing) return startWithDrives(rowId, allowPrimaryOnly, std::nullopt);
    // Listing the drives may take the bridge a while: the window goes on meanwhile.
    listingDrives_.insert(rowId);
    if (hooks_.listingChanged) hooks_.listingChanged();
    runOffMainThread(context_, std::move(listing), [this, rowId, allowPrimaryOnly](BackupDriveListing listed) {
        listingDrives_.erase(rowId);
        if (hooks_.listingChanged) hooks_.listingChanged();
        // What the listing found of the drive is what the rows say of it, whether or not this start goes on.
        if (listed.drives && hooks_.noteBackupDriveHoldsSource)
            hooks_.noteBackupDriveHoldsSource(listed.driveHoldsSource);
        if (!mayStart(rowId)) return;
        startWithDrives(rowId, allowPrimaryOnly, listed.drives);
    });
}

void RunStarter::startWithDrives(const std::string& rowId, bool allowPrimaryOnly, const BackupDrives& drives) {
    const CardRow current = *rows_.find(rowId);
    // A drive already known to have gone leaves its empty mount folder on the system disk: nothing may be copied there.
    if (hooks_.destinationGone(current.destinationDrive, *current.destinationRoot)) {
        hooks_.markDestinationUnavailable(rowId);
        return;
    }
    std::optional<StartRequestBuildResult> built = hooks_.request(current, allowPrimaryOnly, drives);
    if (!built) return;
    if (auto* prompt = std::get_if<BackupUnavailablePrompt>(&*built)) {
        setBackupUnavailablePrompt(std::move(*prompt));
        hooks_.setFooterStatus(localizedText("Mirror unavailable"));
        return;
    }
    const StartIngestRequest request = std::get<StartIngestRequest>(std::move(*built));

    hooks_.setIngested(true);
    ++startsOnTheirWay_;
    sessions_.setStarting(rowId, true);
    sessions_.stopPolling(rowId);
    sessions_.forgetTimeRemaining(rowId);
    sessions_.clearSafeToRemove(rowId);
    // Previews still out for the row are answered for nobody now: the copy owns the row.
    hooks_.withdrawPreviews(rowId);
    sessions_.setBackup(rowId, request.backupDestination);
    hooks_.updateRow(rowId, [](CardRow& row) {
        row.runStarted = true;
        row.state = CardRowState::copying;
        row.issueSummary.reset();
        // The message behind an earlier run's issue would otherwise stand as this run's tooltip.
        row.issueSummaryHelp.reset();
        row.issueIsBackupTrouble = false;
        row.issueTone.reset();
        row.remedy = ReasonRemedy::none;
        row.currentFile.reset();
        row.filesFailed = 0;
        row.alreadyVerifiedFiles.reset();
        row.refusedName.reset();
        row.takenName.reset();
        clearSafetyBackupFigures(row);
        // The run's own counts come from the engine: the plan may be an older one's (a card offloaded since it was
        // made), and a count taken from it would be corrected a moment later.
        row.progress = RowProgress{};
    });
    // A new session: nothing an earlier one reported (warnings, its source gone) carries over.
    beginSession(rowId, request.sessionId);
    hooks_.forgetCatalogNames(request.destinationRoot);
    hooks_.setFooterStatus(localizedText("Starting ingest..."));

    runOffMainThread(
        context_,
        [bridge = hooks_.bridge(), sent = request,
         query = hooks_.driveQuery(current.destinationDrive, request.destinationRoot)]() mutable {
            // The engine is asked first whether the destination is on the drive it was chosen on: the folder a drive
            // left behind on the system disk, or another drive mounted at its folder, is never copied to.
            StartOutcome outcome{bridge->destinationDrive(query), std::nullopt};
            if (outcome.drive && !outcome.drive->driveMounted) return outcome;
            // The run is filed under the project the engine answers for its destination, not an id the window
            // makes up.
            if (BridgeResult<DestinationStatus> status = bridge->destinationStatus(sent.destinationRoot)) {
                sent.projectId = status->projectId.value_or(std::string());
            }
            outcome.started = bridge->startIngest(sent);
            return outcome;
        },
        [this, rowId, drive = current.destinationDrive, root = request.destinationRoot, sessionId = request.sessionId,
         runStartedBefore = current.runStarted](StartOutcome outcome) {
            --startsOnTheirWay_;
            if (outcome.started) runAsked_ = true;
            // The drive's answer is noted whether or not the start went out.
            hooks_.takeDriveAnswer(drive, root, outcome.drive);
            if (!outcome.started) {
                undoStart(rowId, sessionId);
                // Nothing was asked of the engine: unless another run was, the session has run nothing yet.
                hooks_.setIngested(runAsked_ || startsOnTheirWay_ > 0);
                // The row is as it was before Start, then says its destination is not there.
                hooks_.updateRow(rowId, [runStartedBefore](CardRow& row) {
                    row.runStarted = runStartedBefore;
                    if (row.mountPath) row.state = CardRowState::detected;
                });
                hooks_.markDestinationUnavailable(rowId);
                hooks_.setFooterStatus(localizedText("Start failed"));
                return;
            }
            const BridgeResult<void>& started = *outcome.started;
            if (started) {
                // The application began to end while this start was on its way.
                if (endingSessions_ && sessions_.ownsSession(rowId, sessionId)) cancelSessions({sessionId});
                // The session's own events may have overtaken this reply and ended it already.
                if (sessions_.ownsSession(rowId, sessionId)) hooks_.setFooterStatus(localizedText("Ingest running"));
                return;
            }
            undoFailedStart(rowId, sessionId, reasonWords(started.error()));
        });
}

void RunStarter::undoStart(const std::string& rowId, const std::string& sessionId) {
    sessions_.setStarting(rowId, false);
    if (sessions_.ownsSession(rowId, sessionId)) sessions_.dropSession(rowId);
    finishEndingSessionsIfDone();
    sessions_.forgetProject(sessionId);
    sessions_.clearSafeToRemove(rowId);
    sessions_.stopBackupFollowing(rowId);
    sessions_.forgetTimeRemaining(rowId);
}

void RunStarter::undoFailedStart(const std::string& rowId, const std::string& sessionId, const ReasonWords& words) {
    undoStart(rowId, sessionId);
    hooks_.updateRow(rowId, [&](CardRow& row) { showRefusal(row, words); });
    hooks_.setBridgeMessage(words.tooltip());
    hooks_.setFooterStatus(localizedText("Start failed"));
}

void RunStarter::startVerification(CardRow row, const std::string& sessionId, const std::string& runId) {
    // Nothing starts while the application ends.
    if (!hooks_.bridge() || endingSessions_) return;
    const std::string rowId = row.id;
    VerifyRunDestinationRequest request;
    request.sessionId = sessionId;
    request.uiSlotId = rowId;
    request.runId = runId;
    request.destinationRoot = row.destinationRoot.value_or(std::string());
    hooks_.addRow(std::move(row));

    runAsked_ = true;
    hooks_.setIngested(true);
    sessions_.setStarting(rowId, true);
    beginSession(rowId, sessionId);
    hooks_.setFooterStatus(localizedText("Starting verification..."));

    runOffMainThread(
        context_, [bridge = hooks_.bridge(), request] { return bridge->verifyRunDestination(request); },
        [this, rowId, sessionId](BridgeResult<void> started) {
            if (started) {
                // A short verification may have ended through the event drain already; its outcome stays in the
                // footer.
                if (sessions_.ownsSession(rowId, sessionId)) {
                    if (endingSessions_) cancelSessions({sessionId});
                    hooks_.setFooterStatus(localizedText("Verification running"));
                }
                return;
            }
            sessions_.setStarting(rowId, false);
            sessions_.dropSession(rowId);
            finishEndingSessionsIfDone();
            sessions_.forgetProject(sessionId);
            sessions_.forgetTimeRemaining(rowId);
            const ReasonWords words = reasonWords(started.error());
            hooks_.updateRow(rowId, [&](CardRow& row) { showRefusal(row, words); });
            hooks_.setBridgeMessage(words.tooltip());
            hooks_.setFooterStatus(localizedText("Verification failed to start"));
        });
}

// ---- the safety-backup question ----------------------------------------------------------------------------------

void RunStarter::setBackupUnavailablePrompt(std::optional<BackupUnavailablePrompt> prompt) {
    if (backupUnavailablePrompt_ == prompt) return;
    backupUnavailablePrompt_ = std::move(prompt);
    hooks_.promptChanged();
}

void RunStarter::turnOffSafetyBackupFromUnavailablePrompt(const std::string& rowId) {
    setBackupUnavailablePrompt(std::nullopt);
    defaults_->setValue(settings::keys::BackupEnabled, false);
    hooks_.start(rowId, true);
}

void RunStarter::cancelBackupUnavailableStart() {
    setBackupUnavailablePrompt(std::nullopt);
    hooks_.setFooterStatus(localizedText("Start cancelled"));
}

void RunStarter::forgetRow(const std::string& rowId) {
    if (backupUnavailablePrompt_ && backupUnavailablePrompt_->rowID == rowId) setBackupUnavailablePrompt(std::nullopt);
}

// ---- the end of the application ----------------------------------------------------------------------------------

void RunStarter::endRunningSessions(std::chrono::milliseconds bound, std::function<void()> finished) {
    if (finished) sessionsEndedActions_.push_back(std::move(finished));
    if (endingSessions_) return finishEndingSessionsIfDone();
    endingSessions_ = true;
    std::vector<std::string> sessions = sessions_.sessionIds();
    endingSessionIds_.insert(sessions.begin(), sessions.end());
    // A session whose start has not reached the bridge yet is not known there: its start's reply cancels it again.
    cancelSessions(std::move(sessions));
    QTimer::singleShot(bound, context_, [this] {
        endingSessionIds_.clear();
        finishEndingSessionsIfDone();
    });
    finishEndingSessionsIfDone();
}

void RunStarter::cancelSessions(std::vector<std::string> sessionIds) {
    const std::shared_ptr<BridgeOperations> bridge = hooks_.bridge();
    if (sessionIds.empty() || !bridge) return;
    runOffMainThread(
        context_,
        [bridge, sessionIds] {
            // A session that ended meanwhile is no error; a failed call leaves that run to end as it may.
            for (const std::string& id : sessionIds)
                (void)bridge->cancelSession(id);
            return true;
        },
        [](bool) {});
}

void RunStarter::finishEndingSessionsIfDone() {
    if (!endingSessions_) return;
    std::erase_if(endingSessionIds_,
                  [this](const std::string& sessionId) { return !sessions_.sessionRuns(sessionId); });
    if (!endingSessionIds_.empty()) return;
    for (std::function<void()>& action : std::exchange(sessionsEndedActions_, {}))
        action();
}

}  // namespace quivane::app
