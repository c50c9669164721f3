// What the window keeps about each row that runs, or ran, a copy: one record per row, whose parts live for different
// spans and are cleared at their own moments.
//
// - The session: its id, whether the engine said the card is safe to remove, the warnings reported so far and
//   whether the source went away. From the start request until the session's end event (or the row goes).
// - The safety backup the session copies to, and the task following its status. It outlives the session: the backup
//   is followed after the card's run ended, until it is confirmed, fails, or the row changes destination or goes.
// - The time-remaining smoothing, dropped whenever the row stops showing a running figure.
// - The newest progress not yet applied: the event drain's slices are applied here, a row's progress held until the
//   slice ends, or until another event of that row comes, so nothing overtakes older progress. The drain already
//   folds each session's progress to its newest value per batch (a batch at most every 40 ms), so this is the only
//   throttle after the bridge's, with no timer of its own.
//
// Besides the records: the rows whose start is on its way or whose session runs (published), and the project each
// session was started under, kept by session id until that session's "finished" event, which may come after its row
// moved on to another session.
//
// Owned by the card session model, which hands it what it needs (its Hooks); RunStarter writes the starts into it and
// RunEvents the session events. Main thread only; the status calls of the safety backup run on a background thread
// and their replies are dropped once `context` is gone.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/bridge_client/bridge_operations.hpp"
#include "app/card_session/card_row.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/card_session/progress_estimate.hpp"
#include "app/card_session/task_handle.hpp"
#include "app/platform/clock.hpp"

namespace quivane::app {

class RunSessions {
public:
    struct Hooks {
        // The long-lived bridge client; none before start-up.
        std::function<std::shared_ptr<BridgeOperations>()> bridge;
        // Changes one row in place as one change.
        std::function<void(const std::string& rowId, const std::function<void(CardRow&)>&)> updateRow;
        std::function<void(const QString&)> setBridgeMessage;
        // The set of starting rows changed.
        std::function<void()> startingChanged;
    };

    RunSessions(QObject* context, const CardRows& rows, platform::Clock& clock, Hooks hooks);
    // Stops every polling task.
    ~RunSessions();
    RunSessions(const RunSessions&) = delete;
    RunSessions& operator=(const RunSessions&) = delete;

    // ---- starts and sessions ----
    // Rows whose start is on its way or whose session runs (an interrupted row leaves it while its session ends).
    const std::set<std::string>& startingRowIds() const { return starting_; }
    bool isStarting(const std::string& rowId) const { return starting_.contains(rowId); }
    void setStarting(const std::string& rowId, bool starting);
    // The row runs `sessionId` from now on; a session it ran before is forgotten with all it had reported.
    void beginSession(const std::string& rowId, const std::string& sessionId);
    bool hasSession(const std::string& rowId) const;
    // Whether the row runs the session `sessionId`.
    bool ownsSession(const std::string& rowId, const std::string& sessionId) const;
    // Whether some row runs the session `sessionId`.
    bool sessionRuns(const std::string& sessionId) const;
    // The ids of every running session.
    std::vector<std::string> sessionIds() const;
    // The row's start is on its way or its session runs.
    bool runsSession(const std::string& rowId) const { return isStarting(rowId) || hasSession(rowId); }
    // Takes the row out of the starting rows and forgets its session; whether it had one.
    bool endSession(const std::string& rowId);
    // Forgets the row's session only (its start failed, or the session ended before it started).
    void dropSession(const std::string& rowId);

    // The engine said the card of the row's session is safe to remove (its primary copy is verified).
    bool isSafeToRemove(const std::string& rowId) const;
    void markSafeToRemove(const std::string& rowId);
    void clearSafeToRemove(const std::string& rowId);
    // The row's source went away while its session ran.
    bool sourceGone(const std::string& rowId) const;
    void markSourceGone(const std::string& rowId);
    // What stopped the row's session, as the engine's reason code: its source gone ("source_disconnected"), or its
    // destination drive gone or full; empty while nothing has.
    std::string stopReason(const std::string& rowId) const;
    // With the room a full destination lacked, when the engine gave it.
    void noteDestinationStop(const std::string& rowId, const std::string& reason,
                             std::optional<DriveRoom> room = std::nullopt);
    std::optional<DriveRoom> stopRoom(const std::string& rowId) const;
    // The first trouble of the safety backup's drive (full, gone, failing) the row's session reported, in the row's
    // words with the engine's message behind them; the backup ends there while the run goes on.
    struct BackupTrouble {
        std::string summary;
        std::string help;
    };
    std::optional<BackupTrouble> backupTrouble(const std::string& rowId) const;
    void noteBackupTrouble(const std::string& rowId, BackupTrouble trouble);
    // Counts a warning of the row's session.
    void countWarning(const std::string& rowId, bool leavesProofIntact);
    // Every one of the `warnings` the run reported was counted, and none touches a copy or its proof.
    bool warningsLeaveProofIntact(const std::string& rowId, std::int64_t warnings) const;
    // A hash list the row's session could not write: the first warning that said so, as its tooltip says it.
    void noteListMissing(const std::string& rowId, const std::string& why);
    std::optional<std::string> listMissing(const std::string& rowId) const;

    // The project selected when the session started.
    void setProject(const std::string& sessionId, const QUuid& project);
    std::optional<QUuid> project(const std::string& sessionId) const;
    std::optional<QUuid> takeProject(const std::string& sessionId);
    void forgetProject(const std::string& sessionId);

    // The row is gone: everything kept for it but its buffered progress, and its session's project.
    void forgetRow(const std::string& rowId);
    // The row's source was removed while its session runs: the session goes on until the engine ends it, the row
    // leaves the starting rows, its safety backup is no longer followed, and its files failing from now on count as
    // this one removal.
    void interrupt(const std::string& rowId);

    // ---- the safety backup ----
    // The safety backup the row's session copies to (none: nothing to follow).
    void setBackup(const std::string& rowId, const std::optional<BackupDestination>& backup);
    bool followsBackup(const std::string& rowId) const;
    bool isPolling(const std::string& rowId) const;
    // Cancels the row's polling task, if any.
    void stopPolling(const std::string& rowId);
    // Cancels the polling and forgets the safety backup.
    void stopBackupFollowing(const std::string& rowId);
    // A verification on the drive at `root` ended: every row whose safety backup there was confirmed complete asks
    // for its status again, so a copy the verification proved damaged takes "mirrored" back.
    void recheckConfirmedBackups(const std::string& root);
    // The status request of a row: none without the row, a destination that is not blank or its session's safety
    // backup. It names no project of its own: the engine asks the project of the destination root.
    std::optional<BackupStatusRequest> makeBackupStatusRequest(const std::string& rowId) const;
    // Follows the safety backup of a row whose session has one: the first status call at once, each next one 1 s
    // after the previous reply, until confirmed, failed, a call fails or the row has no backup to follow. At most
    // one polling task per row; a row without a status shows "queued" until the first reply.
    void startBackupPollingIfNeeded(const std::string& rowId);

    // ---- progress and time remaining ----
    // Drops the row's time-remaining smoothing.
    void forgetTimeRemaining(const std::string& rowId);
    // Holds the newest progress of the row until flushed.
    void bufferProgress(const SessionProgress& progress, const std::string& rowId);
    // Applies every row's held progress (the end of a slice), or one row's (before another event of that row).
    void flushPendingProgress();
    void flushPendingProgress(const std::string& rowId);
    // Applies `progress` to the row now: its figures, state and time remaining, unless its source went away (the
    // row keeps saying so) or its card is safe to remove already (the row stays done with the figures it had then).
    void applyProgress(const SessionProgress& progress, const std::string& rowId);

private:
    struct WarningTally {
        std::int64_t reported = 0;
        std::int64_t leavingProofIntact = 0;
    };
    // A session the row runs: from its start until its end.
    struct Session {
        std::string id;
        bool safeToRemove = false;
        WarningTally warnings;
        std::optional<std::string> listMissing;
        // The source went away: the row says so once, and the files that fail after it do not each replace that.
        bool sourceGone = false;
        std::string destinationStop;  // the first reason the destination drive gave for stopping the run
        std::optional<DriveRoom> destinationStopRoom;  // and the room it lacked, for a full one
        std::optional<BackupTrouble> backupTrouble;
    };
    struct Record {
        std::optional<Session> session;
        std::optional<BackupDestination> backup;
        // The safety backup last confirmed complete, no longer followed: asked about again when a verification of
        // its drive ends, as that may have proven one of its copies damaged since.
        std::optional<BackupDestination> confirmedBackup;
        std::optional<TaskHandle> backupPoll;
        std::optional<ETADisplayState> timeRemaining;
        std::optional<SessionProgress> pendingProgress;

        bool empty() const {
            return !session && !backup && !confirmedBackup && !backupPoll && !timeRemaining && !pendingProgress;
        }
    };

    const Record* find(const std::string& rowId) const;
    const Session* session(const std::string& rowId) const;
    Session* session(const std::string& rowId);
    // Clears one part of the row's record; the record goes once nothing is left in it.
    template <class Clear>
    void clear(const std::string& rowId, Clear clearPart);
    // One status call of the polling task `task`, then the next one a second after its reply.
    void pollBackupStatus(const std::string& rowId, TaskHandle task);
    // Writes a status into the row; a confirmed or failed backup stops the polling and is forgotten.
    void applyBackupStatus(const BackupStatus& status, const std::string& rowId);

    QObject* context_;
    const CardRows& rows_;
    platform::Clock& clock_;
    Hooks hooks_;
    std::map<std::string, Record> records_;
    std::set<std::string> starting_;
    std::map<std::string, QUuid> projectBySessionId_;
};

}  // namespace quivane::app
