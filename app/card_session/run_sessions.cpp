// The records of running rows, the progress applied at the end of each slice of the event drain, and the polling of
// a row's safety backup: one status call at a time, the next a second after the previous reply.
#include "app/card_session/run_sessions.hpp"

#include <algorithm>
#include <chrono>

#include "app/base/thread_handoff.hpp"
#include "app/card_session/preview_plans.hpp"
#include "app/card_session/row_identity.hpp"

namespace quivane::app {

namespace {

// The fields that say which backup a reply is about; the display name does not.
bool sameBackup(const BackupStatusRequest& a, const BackupStatusRequest& b) {
    // A reply is applied only if the request rebuilt when it arrives matches the one sent on these
    // four fields, so a reply for a destination, card or backup root that changed during the call
    // is dropped.
    return a.projectId == b.projectId && a.destinationRoot == b.destinationRoot && a.cardId == b.cardId &&
           a.backupRoot == b.backupRoot;
}

// Measured from each reply, not from each call, so status calls never overlap and a slow reply
// stretches the interval.
constexpr std::chrono::milliseconds kPollPause{1000};

}  // namespace

// Keeps references to the rows and the clock, so both must outlive this object; the hooks are
// moved in.
RunSessions::RunSessions(QObject* context, const CardRows& rows, platform::Clock& clock, Hooks hooks)
    : context_(context), rows_(rows), clock_(clock), hooks_(std::move(hooks)) {}

// Each pending poll is cancelled, so a reply that arrives later sees its cancelled task and
// returns without touching this object.
RunSessions::~RunSessions() {
    for (auto& [rowId, record] : records_) {
        if (record.backupPoll) record.backupPoll->cancel();
    }
}

// ---- records -----------------------------------------------------------------------------------------------------

const RunSessions::Record* RunSessions::find(const std::string& rowId) const {
    // A null result means the row has no record at all: no session, backup, poll, time remaining
    // or held progress.
    const auto found = records_.find(rowId);
    return found == records_.end() ? nullptr : &found->second;
}

// Null both when the row has no record and when its record holds only backup or progress state
// without a session.
const RunSessions::Session* RunSessions::session(const std::string& rowId) const {
    const Record* record = find(rowId);
    return record != nullptr && record->session ? &*record->session : nullptr;
}

RunSessions::Session* RunSessions::session(const std::string& rowId) {
    const auto found = records_.find(rowId);
    return found != records_.end() && found->second.session ? &*found->second.session : nullptr;
}

// Does nothing for a row without a record, so it never creates one; after clearing its part, a
// record whose empty() reports nothing left is erased, which keeps the map limited to rows with
// live state.
template <class Clear>
void RunSessions::clear(const std::string& rowId, Clear clearPart) {
    const auto found = records_.find(rowId);
    if (found == records_.end()) return;
    clearPart(found->second);
    if (found->second.empty()) records_.erase(found);
}

// ---- starts and sessions -----------------------------------------------------------------------------------------

void RunSessions::setStarting(const std::string& rowId, bool starting) {
    // The hook fires only on a real change: starting a row already starting, or stopping one not
    // starting, changes nothing and notifies no one.
    const bool changed = starting ? starting_.insert(rowId).second : starting_.erase(rowId) > 0;
    if (changed && hooks_.startingChanged) hooks_.startingChanged();
}

// Creates the record if needed and replaces any earlier session of the row with a default one, so
// stop reasons, safe-to-remove, warning counts and list gaps start over, while the record's backup
// and held progress stay.
void RunSessions::beginSession(const std::string& rowId, const std::string& sessionId) {
    Session fresh;
    fresh.id = sessionId;
    records_[rowId].session = std::move(fresh);
}

bool RunSessions::hasSession(const std::string& rowId) const { return session(rowId) != nullptr; }

// Tells an event of the row's current session from one of an earlier session of the same row.
bool RunSessions::ownsSession(const std::string& rowId, const std::string& sessionId) const {
    const Session* running = session(rowId);
    return running != nullptr && running->id == sessionId;
}

// A linear scan over every record, since records are keyed by row and not by session id.
bool RunSessions::sessionRuns(const std::string& sessionId) const {
    return std::ranges::any_of(
        records_, [&](const auto& entry) { return entry.second.session && entry.second.session->id == sessionId; });
}

// Lists the ids of running sessions in the map's iteration order; rows holding only backup or
// progress state add nothing.
std::vector<std::string> RunSessions::sessionIds() const {
    std::vector<std::string> ids;
    for (const auto& [rowId, record] : records_) {
        if (record.session) ids.push_back(record.session->id);
    }
    return ids;
}

// Returns whether a session was there to end; the starting flag is cleared either way, and the
// backup and held progress are kept.
bool RunSessions::endSession(const std::string& rowId) {
    setStarting(rowId, false);
    const bool ended = hasSession(rowId);
    dropSession(rowId);
    return ended;
}

// Resets only the session, so a record that still follows a backup or holds progress survives the
// call.
void RunSessions::dropSession(const std::string& rowId) {
    clear(rowId, [](Record& record) { record.session.reset(); });
}

bool RunSessions::isSafeToRemove(const std::string& rowId) const {
    const Session* running = session(rowId);
    return running != nullptr && running->safeToRemove;
}

void RunSessions::markSafeToRemove(const std::string& rowId) {
    if (Session* running = session(rowId)) running->safeToRemove = true;
}

void RunSessions::clearSafeToRemove(const std::string& rowId) {
    if (Session* running = session(rowId)) running->safeToRemove = false;
}

bool RunSessions::sourceGone(const std::string& rowId) const {
    const Session* running = session(rowId);
    return running != nullptr && running->sourceGone;
}

void RunSessions::markSourceGone(const std::string& rowId) {
    if (Session* running = session(rowId)) running->sourceGone = true;
}

// A source disconnect outranks any destination stop; an empty string means no session or no stop
// noted.
std::string RunSessions::stopReason(const std::string& rowId) const {
    const Session* running = session(rowId);
    if (running == nullptr) return {};
    return running->sourceGone ? std::string("source_disconnected") : running->destinationStop;
}

// The first destination stop of a session wins: later reasons and rooms are ignored until
// beginSession starts a fresh session.
void RunSessions::noteDestinationStop(const std::string& rowId, const std::string& reason,
                                      std::optional<DriveRoom> room) {
    Session* running = session(rowId);
    if (running == nullptr || !running->destinationStop.empty()) return;
    running->destinationStop = reason;
    running->destinationStopRoom = std::move(room);
}

// No room while the source is gone, matching stopReason, which then reports the source and not the
// destination.
std::optional<DriveRoom> RunSessions::stopRoom(const std::string& rowId) const {
    const Session* running = session(rowId);
    if (running == nullptr || running->sourceGone) return std::nullopt;
    return running->destinationStopRoom;
}

std::optional<RunSessions::BackupTrouble> RunSessions::backupTrouble(const std::string& rowId) const {
    const Session* running = session(rowId);
    return running != nullptr ? running->backupTrouble : std::nullopt;
}

// Only the first trouble of a session is kept.
void RunSessions::noteBackupTrouble(const std::string& rowId, BackupTrouble trouble) {
    Session* running = session(rowId);
    if (running != nullptr && !running->backupTrouble) running->backupTrouble = std::move(trouble);
}

// Every warning counts as reported; only those said to leave the proof intact also count in the
// second tally.
void RunSessions::countWarning(const std::string& rowId, bool leavesProofIntact) {
    Session* running = session(rowId);
    if (running == nullptr) return;
    ++running->warnings.reported;
    if (leavesProofIntact) ++running->warnings.leavingProofIntact;
}

// True only when both tallies equal the given count: for warnings 3 with 3 reported of which 2
// leave the proof intact, the result is false, and so is 2 reported against 3; with no session it
// is false.
bool RunSessions::warningsLeaveProofIntact(const std::string& rowId, std::int64_t warnings) const {
    const Session* running = session(rowId);
    return running != nullptr && running->warnings.reported == warnings &&
           running->warnings.leavingProofIntact == warnings;
}

// The first reason is kept; later ones are ignored for the rest of the session.
void RunSessions::noteListMissing(const std::string& rowId, const std::string& why) {
    Session* running = session(rowId);
    if (running != nullptr && !running->listMissing) running->listMissing = why;
}

std::optional<std::string> RunSessions::listMissing(const std::string& rowId) const {
    const Session* running = session(rowId);
    return running != nullptr ? running->listMissing : std::nullopt;
}

// Keyed by session id, not row id, so the project stays reachable for the session's events after
// the row has moved on; a second call overwrites.
void RunSessions::setProject(const std::string& sessionId, const QUuid& project) {
    projectBySessionId_.insert_or_assign(sessionId, project);
}

std::optional<QUuid> RunSessions::project(const std::string& sessionId) const {
    const auto found = projectBySessionId_.find(sessionId);
    if (found == projectBySessionId_.end()) return std::nullopt;
    return found->second;
}

// Removes the entry as it returns it, so each session's project is handed out at most once.
std::optional<QUuid> RunSessions::takeProject(const std::string& sessionId) {
    const auto found = projectBySessionId_.find(sessionId);
    if (found == projectBySessionId_.end()) return std::nullopt;
    const QUuid project = found->second;
    projectBySessionId_.erase(found);
    return project;
}

void RunSessions::forgetProject(const std::string& sessionId) { projectBySessionId_.erase(sessionId); }

// The project is forgotten before the session is reset because it is found through the session's
// id.
void RunSessions::forgetRow(const std::string& rowId) {
    setStarting(rowId, false);
    if (const Session* running = session(rowId)) forgetProject(running->id);
    stopPolling(rowId);
    // Progress still held for the row is applied at the slice's end, to a row that is there then, if any.
    clear(rowId, [](Record& record) {
        record.session.reset();
        record.backup.reset();
        record.confirmedBackup.reset();
        record.timeRemaining.reset();
    });
}

// The session itself is kept, so stopReason reports "source_disconnected"; after markSourceGone,
// applyProgress leaves the row alone until the session ends.
void RunSessions::interrupt(const std::string& rowId) {
    setStarting(rowId, false);
    stopBackupFollowing(rowId);
    forgetTimeRemaining(rowId);
    clearSafeToRemove(rowId);
    markSourceGone(rowId);
}

// ---- the safety backup -------------------------------------------------------------------------------------------

void RunSessions::setBackup(const std::string& rowId, const std::optional<BackupDestination>& backup) {
    // Following a new backup drops the earlier confirmation, since that confirmed a backup the row
    // no longer follows; this does not start polling.
    if (backup) {
        records_[rowId].backup = *backup;
        records_[rowId].confirmedBackup.reset();
    } else {
        clear(rowId, [](Record& record) {
            record.backup.reset();
            record.confirmedBackup.reset();
        });
    }
}

bool RunSessions::followsBackup(const std::string& rowId) const {
    const Record* record = find(rowId);
    return record != nullptr && record->backup.has_value();
}

bool RunSessions::isPolling(const std::string& rowId) const {
    const Record* record = find(rowId);
    return record != nullptr && record->backupPoll.has_value();
}

// Only the poll is cleared; a record left empty is erased.
void RunSessions::stopPolling(const std::string& rowId) {
    clear(rowId, [](Record& record) {
        if (!record.backupPoll) return;
        record.backupPoll->cancel();
        record.backupPoll.reset();
    });
}

void RunSessions::stopBackupFollowing(const std::string& rowId) {
    stopPolling(rowId);
    setBackup(rowId, std::nullopt);
}

// Collects the rows first, because setBackup and startBackupPollingIfNeeded change records_ while
// the loop would be walking it; rows already polling are skipped.
void RunSessions::recheckConfirmedBackups(const std::string& root) {
    std::vector<std::string> rechecked;
    for (const auto& [rowId, record] : records_) {
        if (record.confirmedBackup && record.confirmedBackup->rootPath == root && !record.backupPoll)
            rechecked.push_back(rowId);
    }
    for (const std::string& rowId : rechecked) {
        // setBackup copies the confirmed backup into the followed one before it resets the
        // confirmation, so the row follows the same backup again and its status is asked afresh.
        setBackup(rowId, records_[rowId].confirmedBackup);
        startBackupPollingIfNeeded(rowId);
    }
}

// Rebuilt for every poll, so a change to the row's destination or card, or a backup no longer
// followed, is seen at the next call; the project id is left at its default.
std::optional<BackupStatusRequest> RunSessions::makeBackupStatusRequest(const std::string& rowId) const {
    const CardRow* row = rows_.find(rowId);
    // The engine files the status under the project of the destination root itself (a blank root would leave it to
    // the request's project id, which the window does not decide): a row without one is not asked about.
    if (row == nullptr || !row->destinationRoot || QString::fromStdString(*row->destinationRoot).trimmed().isEmpty()) {
        return std::nullopt;
    }
    const Record* record = find(rowId);
    if (record == nullptr || !record->backup) return std::nullopt;
    BackupStatusRequest request;
    request.destinationRoot = *row->destinationRoot;
    request.cardId = row->cardId;
    request.backupRoot = record->backup->rootPath;
    request.displayName = record->backup->displayName;
    return request;
}

// A no-op when already polling, when there is no bridge, or when no request can be built; the row
// turns queued only if it shows no backup state yet.
void RunSessions::startBackupPollingIfNeeded(const std::string& rowId) {
    if (isPolling(rowId)) return;
    if (!hooks_.bridge() || !makeBackupStatusRequest(rowId)) return;
    hooks_.updateRow(rowId, [](CardRow& row) {
        if (!row.backupState) row.backupState = BackupState::queued;
    });
    // One handle serves the whole chain of calls, so cancelling it ends the polling wherever it
    // stands.
    const TaskHandle task;
    records_[rowId].backupPoll = task;
    pollBackupStatus(rowId, task);
}

// Polling stops itself once the row can no longer be asked about, for example when its destination
// root became blank.
void RunSessions::pollBackupStatus(const std::string& rowId, TaskHandle task) {
    if (task.isCancelled()) return;
    const std::optional<BackupStatusRequest> request = makeBackupStatusRequest(rowId);
    if (!request) {
        stopPolling(rowId);
        return;
    }
    runOffMainThread(
        context_, [bridge = hooks_.bridge(), sent = *request] { return bridge->backupStatus(sent); },
        [this, rowId, task, sent = *request](BridgeResult<BackupStatus> result) mutable {
            // A task cancelled meanwhile (the row removed, restarted or given another destination) drops its reply.
            if (task.isCancelled()) return;
            // A failed call is not retried: the row shows failed, the bridge's text goes to the
            // window, and the backup is no longer followed.
            if (!result) {
                hooks_.updateRow(rowId, [](CardRow& row) {
                    row.backupState = BackupState::failed;
                    row.backupCompletionConfirmed = false;
                });
                hooks_.setBridgeMessage(QString::fromStdString(result.error().description()));
                stopBackupFollowing(rowId);
                return;
            }
            const std::optional<BackupStatusRequest> current = makeBackupStatusRequest(rowId);
            if (current && sameBackup(*current, sent)) applyBackupStatus(*result, rowId);
            // applyBackupStatus may just have stopped following the backup, which cancels this
            // task, so no next call is scheduled then.
            if (task.isCancelled()) return;
            platform::ScheduledCall next =
                clock_.callAfter(kPollPause, context_, [this, rowId, task] { pollBackupStatus(rowId, task); });
            // Gives the task the scheduled call, so cancelling the task can also cancel the call
            // waiting in its pause.
            task.setStopAction([next]() mutable { next.cancel(); });
        });
}

// Worked cases: done with 10 of 10 verified and nothing queued, copying, in progress or failed is
// confirmed; 9 verified with 1 queued keeps polling; done with 1 failed file counts as failed; 2
// not copied with nothing pending, copying or in progress ends polling as incomplete.
void RunSessions::applyBackupStatus(const BackupStatus& status, const std::string& rowId) {
    // Files still waiting to be verified do not count against a "done" backup; only what is verified does.
    const bool confirmed = status.state == BackupState::done && status.totalFiles > 0 &&
                           status.verifiedFiles == status.totalFiles && status.inProgressFiles == 0 &&
                           status.copyingFiles == 0 && status.queuedFiles == 0 && status.failedFiles == 0;
    const bool failed = status.state == BackupState::failed || status.failedFiles > 0;
    // The offload ended with files it never backed up and nothing is being copied: the backup stays incomplete
    // until the card's next offload, so there is nothing more to follow.
    const bool leftIncomplete = status.notCopiedFiles > 0 && status.pendingFiles == 0 && status.copyingFiles == 0 &&
                                status.inProgressFiles == 0;
    hooks_.updateRow(rowId, [&](CardRow& row) {
        row.backupState = status.state;
        row.backupVerifiedFiles = status.verifiedFiles;
        row.backupTotalFiles = status.totalFiles;
        row.backupFailedFiles = status.failedFiles;
        row.backupInProgressFiles = status.inProgressFiles;
        row.backupNotCopiedFiles = status.notCopiedFiles;
        row.backupCompletionConfirmed = confirmed;
    });
    // Anything else is still moving: the poll goes on.
    if (!confirmed && !failed && !leftIncomplete) return;
    std::optional<BackupDestination> followed;
    // The followed backup is copied out before stopBackupFollowing clears it, then kept as the
    // confirmed backup so recheckConfirmedBackups can ask about it again; failed and incomplete
    // outcomes keep none.
    if (const Record* record = find(rowId); confirmed && record != nullptr) followed = record->backup;
    stopBackupFollowing(rowId);
    if (followed) records_[rowId].confirmedBackup = std::move(followed);
}

// ---- progress and time remaining ---------------------------------------------------------------------------------

void RunSessions::forgetTimeRemaining(const std::string& rowId) {
    clear(rowId, [](Record& record) { record.timeRemaining.reset(); });
}

// Only the newest progress of a row is held; each call overwrites the previous one.
void RunSessions::bufferProgress(const SessionProgress& progress, const std::string& rowId) {
    records_[rowId].pendingProgress = progress;
}

// Takes all held progress out and erases records left empty before applying any of it, because
// applying changes records_ and calls the row hook.
void RunSessions::flushPendingProgress() {
    std::vector<std::pair<std::string, SessionProgress>> taken;
    for (auto& [rowId, record] : records_) {
        if (record.pendingProgress) taken.emplace_back(rowId, *std::exchange(record.pendingProgress, std::nullopt));
    }
    std::erase_if(records_, [](const auto& entry) { return entry.second.empty(); });
    for (const auto& [rowId, progress] : taken)
        applyProgress(progress, rowId);
}

// Applies the row's held progress before another event of the same row, so that event never lands
// before older progress.
void RunSessions::flushPendingProgress(const std::string& rowId) {
    std::optional<SessionProgress> progress;
    clear(rowId, [&](Record& record) { progress = std::exchange(record.pendingProgress, std::nullopt); });
    if (progress) applyProgress(*progress, rowId);
}

void RunSessions::applyProgress(const SessionProgress& progress, const std::string& rowId) {
    const CardRow* current = rows_.find(rowId);
    // A row removed since its progress was held gets nothing.
    if (current == nullptr) return;
    // The source went away: the row keeps saying so until the engine ends the run, whatever it still counts.
    if (sourceGone(rowId)) return;
    // Clamped at zero: 100 bytes total with 120 done gives 0 rather than wrapping round.
    const std::uint64_t remaining =
        progress.bytesTotal > progress.bytesDone ? progress.bytesTotal - progress.bytesDone : 0;
    const auto now = clock_.now();
    const Record* record = find(rowId);
    // A copy of the time-remaining state is handed to etaDisplaySeconds below; whatever it holds
    // afterwards is stored back or forgotten at the end.
    std::optional<ETADisplayState> timeRemaining = record != nullptr ? record->timeRemaining : std::nullopt;
    CardRow next = *current;
    if (isSafeToRemove(rowId)) {
        // The card is already safe to remove: the row stays done with the figures it had then.
        next.state = CardRowState::done;
        next.currentFile.reset();
        // The shown estimate is not used here; the call, with inFlight false, only feeds the
        // time-remaining state.
        etaDisplaySeconds(timeRemaining, progress.etaSeconds, remaining, false, now);
    } else {
        next.state = slotState(progress.state, current->state);
        // The engine's end state may come in a slice before the event that carries the run's counts: the row turns
        // done with those counts ("finished", or the card reported safe to remove), never with none.
        if (next.state == CardRowState::done && current->state != CardRowState::done) next.state = current->state;
        // Only a copying or verifying row counts as in flight for the estimate.
        const bool inFlight = next.state == CardRowState::copying || next.state == CardRowState::verifying;
        next.progress.percent = progressPercent(progress);
        next.progress.filesDone = progress.filesDone;
        next.progress.filesTotal = progress.filesTotal;
        next.progress.bytesDone = progress.bytesDone;
        next.progress.bytesTotal = progress.bytesTotal;
        next.progress.throughputMbps = progress.throughputMbps;
        next.progress.filesToCheck = progress.filesToCheck;
        next.progress.filesChecked = progress.filesChecked;
        next.progress.etaSeconds = etaDisplaySeconds(timeRemaining, progress.etaSeconds, remaining, inFlight, now);
        next.currentFile = progress.currentFile;
    }
    if (timeRemaining) {
        records_[rowId].timeRemaining = timeRemaining;
    } else {
        forgetTimeRemaining(rowId);
    }
    // A value that changes nothing visible leaves the published list alone.
    if (next.state == current->state && next.progress == current->progress &&
        next.currentFile == current->currentFile) {
        return;
    }
    // Published through the hook as one change, replacing the whole row with the copy built above.
    hooks_.updateRow(rowId, [&](CardRow& row) { row = std::move(next); });
}

}  // namespace quivane::app
