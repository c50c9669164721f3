// Starting the runs of rows and ending them when the application ends: the start of a card's or folder's copy, the
// question about a safety-backup drive that is not mounted and its two answers, the start of a past run's
// verification, and, at quit, every running session cancelled and awaited for a bounded time, so that each run
// records its end with what it did instead of staying "running" with nothing copied.
//
// Owned by the card session model, which hands it what it needs (its Hooks) and the records of the running rows it
// writes to. Main thread only; the bridge calls run on a background thread and their replies are dropped once
// `context` is gone.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/bridge_client/bridge_operations.hpp"
#include "app/card_session/card_row.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/card_session/card_session_services.hpp"
#include "app/card_session/run_sessions.hpp"
#include "app/card_session/start_requests.hpp"
#include "app/platform/defaults_store.hpp"

namespace quivane::app {

class RunStarter {
public:
    struct Hooks {
        // The long-lived bridge client; none before start-up.
        std::function<std::shared_ptr<BridgeOperations>()> bridge;
        // What a start lists on a worker before it asks for its request (the drives, to find the safety backup's
        // among them); nothing when there is nothing to list.
        std::function<std::function<BackupDriveListing()>(const std::string& rowId, bool allowPrimaryOnly)>
            backupDriveListing;
        // The listing found the safety backup's drive holding a folder a row reads from, or not.
        std::function<void(bool holdsSource)> noteBackupDriveHoldsSource;
        // The start request of a row, or the question about the safety-backup drive; none when the row cannot be
        // previewed.
        std::function<std::optional<StartRequestBuildResult>(const CardRow&, bool allowPrimaryOnly,
                                                             const BackupDrives&)>
            request;
        // Starts the row as the start button would (the model's overridable start).
        std::function<void(const std::string& rowId, bool allowPrimaryOnly)> start;
        // Changes one row in place as one change; appends a row.
        std::function<void(const std::string& rowId, const std::function<void(CardRow&)>&)> updateRow;
        std::function<void(CardRow)> addRow;
        std::function<void(const QString&)> setFooterStatus;
        std::function<void(const QString&)> setBridgeMessage;
        // Whether a run was asked for in this application session: set when a start is on its way, and set back when
        // it did not go out after all while no other run was asked for.
        std::function<void(bool ingested)> setIngested;
        // Whether `root`'s drive is already known to be gone (nothing is asked; `drive`: the note of the drive the row
        // was given it on).
        std::function<bool(std::uint64_t drive, const std::string& root)> destinationGone;
        // What the engine is asked, on the start's worker, about the drive holding `root`, and taking its answer:
        // whether `root` is on the drive it was chosen on (DestinationVolumes::takeDriveAnswer); marking the row's
        // destination unavailable when not.
        std::function<DestinationDriveQuery(std::uint64_t drive, const std::string& root)> driveQuery;
        std::function<bool(std::uint64_t drive, const std::string& root, const BridgeResult<DestinationDrive>&)>
            takeDriveAnswer;
        std::function<void(const std::string& rowId)> markDestinationUnavailable;
        // The row's copy starts: its previews still out are answered for nobody now.
        std::function<void(const std::string& rowId)> withdrawPreviews;
        // A run to `root` adds its card to that catalog: the card names known of it are read again later.
        std::function<void(const std::string& root)> forgetCatalogNames;
        // The project selected now, if any.
        std::function<std::optional<QUuid>()> selectedProject;
        // The safety-backup question was raised or answered.
        std::function<void()> promptChanged;
        // A row's start began or ended waiting for the drives to be listed.
        std::function<void()> listingChanged;
    };

    // `defaults` holds the safety-backup setting; it outlives the starter.
    RunStarter(QObject* context, const CardRows& rows, RunSessions& sessions, platform::DefaultsStore* defaults,
               Hooks hooks);

    // Starts the session of a startable row (canStart, and not starting or running already) once there is a client.
    // With a configured safety backup, unless `allowPrimaryOnly`, the drives are listed on a background thread first,
    // the row left as it is meanwhile (a second start of it waits for the same answer; rowsListingDrives holds it);
    // the row is looked at again when they come. A destination whose drive is known to be gone marks the row
    // unavailable and calls nothing. A safety backup whose drive is not mounted raises backupUnavailablePrompt ("Mirror
    // unavailable") and calls nothing. Otherwise it withdraws the row's previews still out, records the session,
    // resets the row to copying and, on a background thread, asks the engine whether the destination is on the drive
    // it was chosen on and only then sends the request: "Ingest running" while the row still runs that session; a
    // destination not on its drive undoes the bookkeeping, marks the row unavailable and says "Start failed"; a
    // failed request undoes it with the row warning with the error's text and "Start failed".
    void startIngest(const std::string& rowId, bool allowPrimaryOnly);

    // The rows whose start waits for the drives to be listed.
    const std::set<std::string>& rowsListingDrives() const { return listingDrives_; }
    // The question about the safety-backup drive, while it waits for an answer.
    const std::optional<BackupUnavailablePrompt>& backupUnavailablePrompt() const { return backupUnavailablePrompt_; }
    // The two answers: turn the safety backup off for good and start primary-only, or leave the row as it is
    // ("Start cancelled").
    void turnOffSafetyBackupFromUnavailablePrompt(const std::string& rowId);
    void cancelBackupUnavailableStart();
    // The row went away: a question about it goes too.
    void forgetRow(const std::string& rowId);

    // Starts the session of the verification row `row` (appended now) of one destination of a past ingest; the
    // session id is `sessionId`. A start the bridge refuses leaves the row in warning with the reason. Nothing
    // happens without a client or once the application ends.
    void startVerification(CardRow row, const std::string& sessionId, const std::string& runId);

    // Cancels every session that is starting or running (a start whose reply is still out is cancelled when it
    // arrives) and starts no other from now on. `finished` runs on the main thread once each of them has ended with
    // its final event, recording its run as cancelled with the counts of what it did, or after `bound` at the
    // latest, whatever comes first; at once when nothing runs. A second call while one waits runs its `finished`
    // with the first one's.
    void endRunningSessions(std::chrono::milliseconds bound, std::function<void()> finished);
    // endRunningSessions was called: the application is ending.
    bool endingSessions() const { return endingSessions_; }
    // A session ended or a start was undone: runs the waiting `finished` of endRunningSessions once none of its
    // sessions runs any more.
    void finishEndingSessionsIfDone();

private:
    // Whether the row may start now: there, startable, not starting, a client there and the application not ending.
    bool mayStart(const std::string& rowId) const;
    // startIngest once the drives a safety backup needs were listed (or none were needed).
    void startWithDrives(const std::string& rowId, bool allowPrimaryOnly, const BackupDrives& drives);
    // Undoes the bookkeeping of a start that did not go out or failed; the row is left to the caller.
    void undoStart(const std::string& rowId, const std::string& sessionId);
    void undoFailedStart(const std::string& rowId, const std::string& sessionId, const ReasonWords& words);
    void setBackupUnavailablePrompt(std::optional<BackupUnavailablePrompt> prompt);
    // Asks the bridge, on a background thread, to cancel `sessionIds`.
    void cancelSessions(std::vector<std::string> sessionIds);
    // The row's start is on its way with `sessionId`: the session is recorded with the project selected now.
    void beginSession(const std::string& rowId, const std::string& sessionId);

    QObject* context_;
    const CardRows& rows_;
    RunSessions& sessions_;
    platform::DefaultsStore* defaults_;
    Hooks hooks_;
    std::optional<BackupUnavailablePrompt> backupUnavailablePrompt_;
    // Rows whose start waits for the drives to be listed.
    std::set<std::string> listingDrives_;

    // Set by endRunningSessions: the sessions it waits for, and what runs when they ended (or its bound passed).
    bool endingSessions_ = false;
    // Whether a start or a verification went out to the engine in this application session, and how many starts
    // are on their way to it (their drive not asked about yet).
    bool runAsked_ = false;
    int startsOnTheirWay_ = 0;
    std::set<std::string> endingSessionIds_;
    std::vector<std::function<void()>> sessionsEndedActions_;
};

}  // namespace quivane::app
