// The main window's model: one row per inserted card, added folder or past run being verified again, the footer's
// texts and figures and the long-lived bridge client. It holds the published state and binds the parts that hold
// the rest, each beside its own state:
//   CardRows            the rows as values, announced by the rows each change touched
//   CatalogCardNames    the card names and ids each destination's catalog holds
//   DeviceWatch         the device list, the device watch's starts and the rows of mounted cards
//   SessionDestinations the session default and the rows' destinations, folder sources, a project's destinations
//   DestinationVolumes  destinations whose drive went away
//   StartRequests       the preview and start requests and the safety backup a start takes
//   PreviewPlanner      previews in flight and auto-start
//   RunStarter          starts, the safety-backup question and quit
//   RunSessions         one record per running row: its session, safety backup, time remaining and held progress
//   RunEvents           the session events of the event drain, applied to the rows and the records
//   RunCompletion       the sound, the notification and the project record at the end of a run
//   RowRemoval          removals and ejects, and the rows being ejected
// Each part is given what it needs of the model as Hooks, built in card_session_model.cpp; the public operations
// below that a part holds are passed on to it.
//
// A QObject on the main thread: every member is used there only, and a published field is a getter plus a
// `…Changed` signal emitted after the value changed. The rows are held in `cardRows()`, which announces each change
// by the rows it touched; rowsChanged follows once per change. The engine's events are applied in slices
// (EventDrain), and a slice's row changes are announced together at its end. Blocking bridge calls run on
// background threads and report back with a queued call; a reply whose model is gone is dropped. Device-watch starts
// run one after another, so the start asked for last is the one left running.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/bridge_client/bridge_client.hpp"
#include "app/bridge_client/bridge_operations.hpp"
#include "app/card_session/card_row.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/card_session/card_session_services.hpp"
#include "app/card_session/catalog_card_names.hpp"
#include "app/card_session/completion_notifier.hpp"
#include "app/card_session/destination_volumes.hpp"
#include "app/card_session/device_watch.hpp"
#include "app/card_session/event_drain.hpp"
#include "app/card_session/preview_planner.hpp"
#include "app/card_session/progress_estimate.hpp"
#include "app/card_session/row_identity.hpp"
#include "app/card_session/row_removal.hpp"
#include "app/card_session/run_completion.hpp"
#include "app/card_session/run_events.hpp"
#include "app/card_session/run_sessions.hpp"
#include "app/card_session/run_starter.hpp"
#include "app/card_session/session_destinations.hpp"
#include "app/card_session/start_requests.hpp"
#include "app/card_session/task_handle.hpp"
#include "app/platform/clock.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/platform/notification_service.hpp"
#include "app/platform/sound_player.hpp"
#include "app/platform/unmount_watcher.hpp"
#include "app/platform/folder_chooser.hpp"
#include "app/platform/volume_facts.hpp"
#include "app/projects/project.hpp"
#include "app/projects/project_selection_model.hpp"

namespace quivane::app {

class CardSessionModel : public QObject {
    Q_OBJECT
public:
    // Gives every field its initial value, copies the (empty) selected destination into the current-session key,
    // and starts listening for unmounted volumes.
    explicit CardSessionModel(CardSessionServices services, QObject* parent = nullptr);
    // Stops listening for unmounts, stops the event drain and every polling task, and asks the bridge to stop its
    // device watch (its answer is ignored).
    ~CardSessionModel() override;

    // Published state.
    const std::vector<CardRow>& rows() const { return cardRows_.rows(); }
    // The rows with their announcements by row id.
    const CardRows& cardRows() const { return cardRows_; }
    const QString& footerStatus() const { return footerStatus_; }
    const std::optional<QString>& bridgeMessage() const { return bridgeMessage_; }
    const BridgeStartup& bridgeStartup() const { return bridgeStartup_; }
    // Whether the footer status is one of the card-count texts ("N source cards detected", "No inserted card found"),
    // which the status bar shows as "Ready" once a card was offloaded this session.
    bool footerCountsCards() const { return footerCountsCards_; }
    bool isRefreshing() const { return isRefreshing_; }
    const std::optional<std::string>& destinationStatusRoot() const { return destinationStatusRoot_; }
    std::optional<std::uint64_t> destinationFreeBytes() const { return destinationFreeBytes_; }
    const std::set<std::string>& startingRowIds() const { return runSessions_.startingRowIds(); }
    // The rows whose start waits for the drives to be listed (before they are starting); startingRowIdsChanged is
    // emitted when they change too.
    const std::set<std::string>& rowsListingDrives() const { return runStarter_.rowsListingDrives(); }
    const std::set<std::string>& ejectingRowIds() const { return rowRemoval_.ejectingRowIds(); }
    bool hasIngestedThisSession() const { return hasIngestedThisSession_; }
    std::int64_t historyRefreshSequence() const { return historyRefreshSequence_; }
    const std::optional<BackupUnavailablePrompt>& backupUnavailablePrompt() const {
        return runStarter_.backupUnavailablePrompt();
    }
    const std::optional<CameraMismatchPrompt>& cameraMismatchPrompt() const { return cameraMismatchPrompt_; }
    // The main window's alert about a possibly wrong card was closed.
    void clearCameraMismatchPrompt();
    bool folderSourceDestinationAlertPresented() const { return sessionDestinations_.folderSourceAlertPresented(); }
    // Why a folder chosen as a source or a destination was not taken (on a listed card, holding one, on a
    // destination or a source, or the engine could not tell): the main window says so in an alert until
    // clearFolderRefusal.
    const std::optional<FolderRefusal>& folderRefusal() const { return sessionDestinations_.folderRefusal(); }
    // Where the engine copied a catalog of an old shape before starting it anew, while the main window tells it.
    const std::optional<QString>& catalogSetAsideBackup() const { return catalogSetAsideBackup_; }
    void clearCatalogSetAsideBackup();
    // The way forward from a damaged run history, offered on the rows it stopped: the file is set aside (kept beside
    // itself with its side files, never deleted) and a new history begun; every row it stopped is planned again at
    // once, and the history reloads. A set-aside the engine refuses (a file it cannot rename) is said on those rows.
    void setAsideDamagedHistory();

    // Footer texts set by other parts of the application ("Project destination unavailable").
    void setFooterStatus(const QString& status);

    // Start-up, once: creates the long-lived bridge client, lists the inserted cards, reads the selected
    // destination's free space, starts the event drain and the device watch, then "Bridge ready". `finished` runs
    // when all of it is done or start-up stopped early. A later call does nothing once a client exists, and tries
    // again after the client could not be created.
    void bootstrap(std::function<void()> finished = {});
    // The initial device list, reconciled with the rows; `finished` runs afterwards (also on failure).
    void hydrateInitialDevices(std::function<void()> finished = {}) {
        deviceWatch_.hydrateInitialDevices(std::move(finished));
    }
    // Reads the free space of the selected destination; an answer for a root no longer selected is dropped.
    void refreshSelectedDestinationStatus(std::function<void()> finished = {});
    // (Re)starts the device watch for the current watch root; `finished` gets whether it started.
    void startDeviceWatch(std::function<void(bool started)> finished = {}) { deviceWatch_.start(std::move(finished)); }

    // Changes the first row with `rowId` in place as one change (announced when it changed anything); nothing without
    // one.
    void updateRow(const std::string& rowId, const std::function<void(CardRow&)>& mutate);
    // Copies the selected destination into the current-session key, writing only when the value changes.
    void syncCurrentSessionDestination() { sessionDestinations_.syncCurrentSessionDestination(); }

    // Rows that are neither folder sources nor verifications.
    std::int64_t sourceCardRowCount() const;
    // The destination of the first such row; an empty text counts as none; later rows are not consulted.
    std::optional<std::string> selectedDestinationRoot() const { return sessionDestinations_.selectedRoot(); }
    // The root the engine watches and lists devices for: the session default, else the first card row's
    // destination, else the last destination chosen, else the home folder.
    std::string watchDestinationRoot() const { return sessionDestinations_.watchRoot(); }
    // The destinations the window copies to now: the selected destination (else the watch root), then the
    // destination of every folder source, as they are written (repeats kept).
    std::vector<std::string> currentDestinationRoots() const { return sessionDestinations_.currentRoots(); }
    const std::optional<std::string>& sessionDefaultDestinationRoot() const {
        return sessionDestinations_.sessionDefaultRoot();
    }

    // Footer figures.
    QString statusBarFreeSpaceLabel() const;
    RowStatusCounts statusBarCounts() const;
    QString statusBarLeftStatus() const;
    // The folder label of the selected destination, "--" without one.
    QString statusBarDestinationLabel() const;

    // ---- mounted cards (DeviceWatch; the event drain calls the first two for "device" events) ----
    void upsertMountedDevice(const VolumeDevice& device) { deviceWatch_.upsertMountedDevice(device); }
    void removeUnmountedDevice(const VolumeDevice& device) { deviceWatch_.removeUnmountedDevice(device); }
    void applyInitialDeviceList(const std::vector<VolumeDevice>& devices) {
        deviceWatch_.applyInitialDeviceList(devices);
    }
    // Removes the rows of a volume the system reports unmounted.
    void removeUnmountedVolume(const QString& path) { deviceWatch_.removeUnmountedVolume(path); }
    CardIdentityCollisionContext currentSourceCollisionContext(const std::optional<VolumeDevice>& including) const {
        return deviceWatch_.currentSourceCollisionContext(including);
    }

    // ---- row removal (RowRemoval): rows without a running session go; rows with one stay, marked finished or
    // interrupted ----
    RowRemovalOutcome removeRows(const std::optional<std::string>& rowId, const std::optional<std::string>& mountPath,
                                 const QString& activeRemovalMessage) {
        return rowRemoval_.removeRows(rowId, mountPath, activeRemovalMessage);
    }
    void updateFooterAfterRemoval(const RowRemovalOutcome& outcome) { rowRemoval_.updateFooterAfterRemoval(outcome); }
    // Whether the row's eject (or remove) control is enabled: a mounted row that runs no session, in state detected,
    // scanning, ready, done or warning; a card whose session runs once it was reported safe to remove; never a
    // folder source whose session runs.
    bool canEject(const std::string& rowId) const { return rowRemoval_.canEject(rowId); }
    // A card row without a mount path (kept after its card went away) is removable once no session runs and no
    // safety backup is followed for it, in done or warning: eject then takes it off the list without a bridge call.
    bool keptRowIsRemovable(const CardRow& row) const { return rowRemoval_.keptRowIsRemovable(row); }
    // Ejects a card through the bridge (returns at once): "Ejected <path>" and the row removed, or kept marked
    // finished or interrupted when its session runs; on failure the row stays, warning with the engine's message,
    // and the footer reads "Eject failed". Nothing happens unless canEject holds and a bridge client exists.
    void eject(const std::string& rowId) { rowRemoval_.eject(rowId); }
    // Removes a folder-source row (refused while its session runs).
    void removeFolderSource(const std::string& rowId) { rowRemoval_.removeFolderSource(rowId); }
    // Removes a verification row whose session has ended; false (nothing changed) otherwise.
    bool removeVerifyOnlyRow(const std::string& rowId) { return rowRemoval_.removeVerifyOnlyRow(rowId); }
    // Drops every piece of per-row bookkeeping of `rowId` (not its buffered progress).
    void clearLifecycleState(const std::string& rowId) { rowRemoval_.clearLifecycleState(rowId); }

    // ---- destinations and folder sources (SessionDestinations) ----
    // Sets a row's destination, with the note of the drive it was given on (DestinationVolumes); a changed root drops
    // the row's plan, progress, issue and safety-backup state and turns a mounted row that is not running to
    // scanning, ready for a new preview.
    void setDestinationRoot(const std::string& root, CardRow& row, bool hasOverride, std::uint64_t drive = 0) {
        sessionDestinations_.setDestinationRoot(root, row, hasOverride, drive);
    }
    // The row's destination control. Without rows it chooses the session default instead. A card row's first
    // choice becomes the session default and reaches every row that follows it (folder sources excepted); a later
    // choice other than the default overrides this row only, the default itself clears the override. A folder
    // source may not copy into its own folder: that raises folderSourceDestinationAlertPresented and changes
    // nothing, and so does a choice for a row whose session is starting or running. Afterwards the destination's
    // status and the device watch are refreshed (card rows) and the rows are previewed, this one first. A cancelled
    // chooser changes nothing.
    void chooseDestination(std::string rowId) { sessionDestinations_.chooseDestination(rowId); }
    // Chooses the session default; rows are not touched.
    void chooseSessionDefaultDestination() { sessionDestinations_.chooseSessionDefault(); }
    // The destination and folder-source choosers: a folder path, or nothing when cancelled.
    std::optional<QString> chooseDestinationURL(const std::optional<QString>& defaultDirectory) {
        return sessionDestinations_.chooseDestinationURL(defaultDirectory);
    }
    std::optional<QString> chooseFolderSourceURL(const std::optional<QString>& defaultDirectory) {
        return sessionDestinations_.chooseFolderSourceURL(defaultDirectory);
    }
    // Asks for a folder and adds it as a source row (once per folder); it is previewed when it has a destination.
    void addFolderSource() { sessionDestinations_.addFolderSource(); }
    // The row of a folder source; its id depends on the path only, so it is the same on every run.
    CardRow freshFolderSourceRow(const std::string& folderPath, std::int64_t rowIndex) const {
        return sessionDestinations_.freshFolderSourceRow(folderPath, rowIndex);
    }
    // Writes a saved project's folder structure (its custom pattern only when its format is "custom"), DIT mode and
    // the five project-information values ("" when the project has none) into `defaults`, and the DIT mode into the
    // model's own defaults.
    void applyProjectSettings(const QuivaneProject& project, platform::DefaultsStore& defaults) {
        sessionDestinations_.applyProjectSettings(project, defaults);
    }
    // A project's primary destination becomes the session default and the destination of every card row that has
    // not started a run (overrides included): a starting, copying or finished row keeps the drive its run writes or
    // wrote to. The history counter goes up once; then, one after another, the destination's status, the device
    // watch and the previews. An empty root does nothing. `finished` runs at the end (at once for an empty root).
    void applyProjectPrimaryDestination(const std::string& root, std::function<void()> finished = {}) {
        sessionDestinations_.applyProjectPrimaryDestination(root, std::move(finished));
    }
    // The configured safety backup as shown: none unless enabled with a volume UUID, or a root, that is not blank.
    std::optional<BackupDestination> configuredBackupDestination() const {
        return startRequests_.configuredBackupDestination();
    }
    // The same as the settings name its drive (for finding it among the drives off the main thread); none unless
    // enabled with a volume UUID, or a root, that is not blank.
    std::optional<ConfiguredBackupDrive> configuredBackupDrive() const {
        return startRequests_.configuredBackupDrive();
    }
    // The safety backup of a start to `destinationRoot`: the configured drive found among the destination
    // drives a start listed (listDestinationCandidatesOnce; by its volume UUID, or for a drive without one by its
    // folder: backupCandidateMatches), with a folder named like the destination's last component at its
    // top. None when not configured, the list could not be read, the drive is not mounted or a row reads from it (a
    // card's drive, or a folder source's, takes no backup).
    std::optional<BackupDestination> mountedBackupDestination(const std::string& destinationRoot,
                                                              const BackupDrives& drives) const {
        return startRequests_.mountedBackupDestination(destinationRoot, drives);
    }
    // Whether the configured safety-backup drive is one a row reads from (StartRequests::backupDriveIsASource):
    // every row's backup line says so, and a start asks whether to go on without the backup.
    bool backupDriveIsASource() const { return startRequests_.backupDriveIsASource(); }
    // Whether the last listing of the drives (at start-up, at every mount or unmount the system announces, after
    // every run and when the safety backup is set) found the configured safety-backup drive not mounted: every
    // row's backup line says so. False without a configured drive, before the first listing and after one that
    // failed.
    bool backupDriveIsGone() const { return backupDriveGone_; }
    // The destination volumes a start carries: the "primary" one, then the "backup" one when there is a `backup`.
    std::vector<DestinationVolume> startDestinationVolumes(const std::string& destinationRoot,
                                                           const std::optional<BackupDestination>& backup,
                                                           std::uint64_t destinationDrive = 0) const {
        return startRequests_.startDestinationVolumes(destinationRoot, backup, destinationDrive);
    }
    // The current setup's destination folders for saving a project: the primary (selected root, else the session
    // default, else the first non-verification row's root), marked unavailable when the engine finds its drive not
    // mounted (asked through a short-lived client, blocking the calling thread), then the configured safety
    // backup's folder: its drive's mount point among the candidates, else (its drive not mounted) the stored folder
    // marked unavailable. Neither is ever saved as the folder its drive left behind. Empty without a primary.
    std::vector<ProjectDestinationURL> currentProjectDestinationURLs(
        const std::function<std::vector<VolumeCandidate>()>& destinationCandidatesProvider) const {
        return sessionDestinations_.currentProjectDestinationURLs(destinationCandidatesProvider);
    }
    // The folders the rows read from (each card's volume, each folder source), for the drive listings: a drive that
    // holds one is a source, never offered as a destination or a safety-backup drive.
    std::vector<std::string> currentSourcePaths() const { return sessionDestinations_.sourcePaths(); }
    // The main window's alert about a folder source's destination was shown (false) or is to be shown (true).
    void setFolderSourceDestinationAlertPresented(bool presented) {
        sessionDestinations_.setFolderSourceAlertPresented(presented);
    }
    void clearFolderRefusal() { sessionDestinations_.setFolderRefusal(std::nullopt); }

    // ---- preview plans and auto-start (PreviewPlanner) ----
    // The rows' previews and the automatic start of recognised cards.
    PreviewPlanner& previewPlanner() { return previewPlanner_; }
    const PreviewPlanner& previewPlanner() const { return previewPlanner_; }
    std::optional<PreviewRequest> makePreviewRequest(const CardRow& row) const {
        return startRequests_.previewRequest(row);
    }

    // ---- starting (StartRequests builds the requests; RunStarter holds the starts, the safety-backup question and
    // quit) ----
    // Starts the session of a row (RunStarter::startIngest). Auto-start and the safety-backup question's answer ask
    // for their starts here. Virtual so that the tests of its callers can watch the request.
    virtual void startIngest(const std::string& rowId, bool allowPrimaryOnly);
    // The start request of `row` (a new upper-case session id each time), or the question about the safety-backup
    // drive, looked for among the `drives` the start listed; nothing when the row cannot be previewed. Reads the
    // settings.
    std::optional<StartRequestBuildResult> makeStartRequest(const CardRow& row, bool allowPrimaryOnly,
                                                            const BackupDrives& drives = {}) const {
        return startRequests_.startRequest(row, allowPrimaryOnly, drives);
    }
    // The two answers to the safety-backup question: turn the safety backup off for good and start primary-only,
    // or leave the row as it is ("Start cancelled").
    void turnOffSafetyBackupFromUnavailablePrompt(const std::string& rowId) {
        runStarter_.turnOffSafetyBackupFromUnavailablePrompt(rowId);
    }
    void cancelBackupUnavailableStart() { runStarter_.cancelBackupUnavailableStart(); }
    // The inline edit of a detected or ready row: leading blanks go; a blank name changes only the display names.
    void updateAssignment(const std::string& rowId, const std::string& camName, const std::string& cardSubfolder);

    // ---- destinations whose drive went away (DestinationVolumes holds them) ----
    // Whether `root` lies on a mount point whose volume went away (and has not come back).
    bool destinationIsUnavailable(const std::optional<std::string>& root) const;
    // The selected destination or the session default lies on such a mount point.
    bool selectedDestinationUnavailable() const;
    // A mount point went away: every row whose destination lies on it, and the session default, stop being ready
    // (no plan, "Destination not found — reconnect the drive and try again"; rows running a session are left to
    // it), and the free space is read again. Nothing happens when no destination lies on it.
    void markDestinationsUnavailable(const std::string& mountPoint);
    // Asks the engine where the vacated volumes are now (on a worker): one back at its mount point, or found by its
    // volume UUID at another, makes its rows (their destinations moved to the new mount point) and the session
    // default available again, and they are previewed.
    void recheckVacatedDestinations();

    // A copy of the first row with `rowId`, or nothing.
    std::optional<CardRow> row(const std::string& rowId) const;

    // ---- the end of the application (RunStarter::endRunningSessions) ----
    void endRunningSessions(std::chrono::milliseconds bound, std::function<void()> finished) {
        runStarter_.endRunningSessions(bound, std::move(finished));
    }
    // endRunningSessions was called: the application is ending.
    bool endingSessions() const { return runStarter_.endingSessions(); }

    // ---- running rows (RunSessions: sessions, safety-backup polling, progress) ----
    const RunSessions& runSessions() const { return runSessions_; }
    // See RunSessions::startBackupPollingIfNeeded and makeBackupStatusRequest.
    void startBackupPollingIfNeeded(const std::string& rowId) { runSessions_.startBackupPollingIfNeeded(rowId); }
    std::optional<BackupStatusRequest> makeBackupStatusRequest(const std::string& rowId) const {
        return runSessions_.makeBackupStatusRequest(rowId);
    }

    // ---- the end of a run (RunCompletion), called by RunEvents at their steps of the session events ----
    // Plays the completion sound for a good outcome, else the failure sound, as the sound settings say.
    void playCompletionSound(bool success) { runCompletion_.playSound(success); }
    // The notification of an ingest's "finished" event, for its row (none once the row is gone).
    void postCompletionNotification(const SessionFinishedEvent& event, bool /*success*/) {
        runCompletion_.postCompletionNotification(event);
    }
    // The notification of a session that ended with a failure, with `body` ("Ingest failed", ...).
    void postFailureNotification(const std::string& rowId, const QString& body) {
        runCompletion_.postFailureNotification(rowId, body);
    }
    // The notification of a verification's "finished" event.
    void postVerificationNotification(const SessionFinishedEvent& event, bool /*clean*/) {
        runCompletion_.postVerificationNotification(event);
    }
    // Appends the run to the project that was selected when its session started, saving once when it changed.
    void recordRunInProject(const std::optional<QUuid>& projectId, const std::optional<std::string>& runId) {
        runCompletion_.recordRunInProject(projectId, runId);
    }
    // Appends the card's running run, as the catalog lists it, to the project: a run the application never sees end
    // (killed during its backup) is in the project's report with what it recorded.
    void recordRunningRunInProject(const QUuid& projectId, const std::string& cardId);

    // ---- verifications of past runs ----
    // Verifies one destination of a past ingest again as a new verify-only row "verify-<uuid>" whose session id is
    // the uuid; its events then drive it like any session. A run that was itself a verification, or no bridge
    // client, does nothing. A start the bridge refuses leaves the row in warning with the reason.
    void verifyPastRunDestination(const IngestRunRow& row, const RunReceiptDestination& destination);
    // The row of a verification of `destination` of the past run `historyRow`.
    static CardRow freshVerifyOnlyRow(const IngestRunRow& historyRow, const RunReceiptDestination& destination,
                                      const std::string& rowID);

signals:
    // Also emitted when a row's session ends, since canEject reads the session bookkeeping.
    void rowsChanged();
    void footerStatusChanged();
    void bridgeMessageChanged();
    void bridgeStartupChanged();
    void isRefreshingChanged();
    void destinationStatusRootChanged();
    void destinationFreeBytesChanged();
    void startingRowIdsChanged();
    void ejectingRowIdsChanged();
    void hasIngestedThisSessionChanged();
    void historyRefreshSequenceChanged();
    void backupUnavailablePromptChanged();
    void cameraMismatchPromptChanged();
    void folderSourceDestinationAlertPresentedChanged();
    void folderRefusalChanged();
    void catalogSetAsideBackupChanged();
    // A destination's drive went away or came back (selectedDestinationUnavailable may have changed).
    void destinationAvailabilityChanged();
    // backupDriveIsASource or backupDriveIsGone may have changed.
    void backupDriveIsSourceChanged();

private:
    friend struct CardSessionModelTestPeer;  // tests set up the bookkeeping of running sessions

    // Runs `work` on a background thread and `done` with its result on the main thread, unless the model is gone.
    template <class Work, class Done>
    void runInBackground(Work work, Done done);

    void setRows(std::vector<CardRow> rows);
    // Keeps the card names of a destination's catalog (from its run history) and moves generated names off them.
    void learnCatalogCardNames(const std::string& destinationRoot, const std::vector<IngestRunRow>& runs);
    // Plans the renamed rows again, once the change is applied.
    void previewRenamedRows(const std::vector<std::string>& renamed);
    // What the preview planner is given of the model.
    PreviewPlanner::Hooks previewPlannerHooks();
    // After each announced change of the rows: rowsChanged, and the selected destination copied into the
    // current-session key.
    void rowsWereChanged();
    // When the folder sources changed, asks the engine off the main thread whether the safety backup's drive holds
    // one of them (a card on that drive is told by its UUID at once): the rows say so before any start.
    void followBackupDriveSources();
    // Lists the drives off the main thread, as a start does, and takes what the listing says of the configured
    // safety-backup drive: whether it is mounted, and whether it holds a folder a row reads from.
    void followBackupDrive();
    void setBackupDriveHoldsSource(bool holds);
    void setBackupDriveGone(bool gone);
    void setBridgeMessage(std::optional<QString> message);
    void setBridgeStartup(BridgeStartup startup);
    // A card-count text as the footer status (see footerCountsCards).
    void setCardCountFooterStatus(const QString& status);
    void setFooter(const QString& status, bool countsCards);
    void setIsRefreshing(bool refreshing);
    void setDestinationStatus(std::optional<std::string> root, std::optional<std::uint64_t> freeBytes);

    void startEventDrain(const std::shared_ptr<BridgeOperations>& bridge);
    void applyEnvelope(const EventEnvelope& envelope);
    void applyEventDrainError(const BridgeClientError& error);

    // Destination changes and previews.
    void raiseHistoryRefreshSequence();
    // The run history was set aside (here or from the history): the rows it stopped are planned again.
    void planRowsTheHistoryStopped();
    void refreshAfterDestinationChange(bool restartWatch, std::optional<std::string> preferredRowId,
                                       std::function<void()> finished);

    // Whether a start, a session, a safety-backup follow-up or an eject of the row is under way.
    bool rowHasWorkUnderWay(const std::string& rowId) const;
    // Takes the row out of the starting set and drops its session; the row is announced again (canEject) and an
    // ending application learns that one more session ended.
    void endSession(const std::string& rowId);
    // What the running rows' records, the session events and the starter of runs are given of the model.
    RunSessions::Hooks runSessionsHooks();
    RunEvents::Hooks runEventsHooks();
    RunStarter::Hooks runStarterHooks();
    DestinationVolumes::Hooks destinationVolumesHooks();
    RowRemoval::Hooks rowRemovalHooks();
    SessionDestinations::Hooks sessionDestinationsHooks();
    DeviceWatch::Hooks deviceWatchHooks();

    CardSessionServices services_;

    // The parts, each with its own state (see the head of this file). Each is built with its hooks, which reach the
    // parts declared after it only once the model is built.
    CardRows cardRows_;
    PreviewPlanner previewPlanner_;
    RunSessions runSessions_;
    RunStarter runStarter_;
    RunEvents runEvents_;
    CatalogCardNames catalogCardNames_;
    DestinationVolumes destinationVolumes_;
    StartRequests startRequests_;
    RowRemoval rowRemoval_;
    RunCompletion runCompletion_;
    SessionDestinations sessionDestinations_;
    DeviceWatch deviceWatch_;

    // Published.
    QString footerStatus_;
    bool footerCountsCards_ = false;
    std::optional<QString> bridgeMessage_;
    BridgeStartup bridgeStartup_;
    bool isRefreshing_ = false;
    std::optional<std::string> destinationStatusRoot_;
    std::optional<std::uint64_t> destinationFreeBytes_;
    bool hasIngestedThisSession_ = false;
    // The safety backup's drive holds a folder a row reads from, as the last listing of the drives found; the folder
    // sources that were asked about last, and the newest question (older answers are dropped).
    bool backupDriveHoldsSource_ = false;
    bool backupDriveGone_ = false;
    std::vector<std::string> followedFolderSources_;
    std::uint64_t backupDriveQuestion_ = 0;
    std::int64_t historyRefreshSequence_ = 0;
    std::optional<CameraMismatchPrompt> cameraMismatchPrompt_;
    std::optional<QString> catalogSetAsideBackup_;
    bool settingAsideHistory_ = false;

    // The long-lived client (set once by bootstrap) and the event drain over it.
    std::shared_ptr<BridgeOperations> bridge_;
    std::unique_ptr<EventDrain> eventTask_;
    // Set while the event drain applies a slice: row changes are announced once, at the slice's end.
    bool holdingRowAnnouncements_ = false;
    QMetaObject::Connection workspaceUnmountObserver_;
    QMetaObject::Connection workspaceMountObserver_;
};

}  // namespace quivane::app

// ---- implementation of the background helper ----------------------------------------------------------------------

#include "app/base/thread_handoff.hpp"

namespace quivane::app {

template <class Work, class Done>
void CardSessionModel::runInBackground(Work work, Done done) {
    runOffMainThread(this, std::move(work), std::move(done));
}

}  // namespace quivane::app
