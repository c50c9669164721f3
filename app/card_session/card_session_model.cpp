/*
 * Keeps the main window's card rows and the session state around them, and wires a set of helper
 * objects (planning, runs, starts, destinations, removal, device watching) to it through hook
 * structs whose lambdas call back into this model. Rows change only through setRows and updateRow,
 * which settle generated card names against the catalog and, for updateRow, hold row announcements
 * so a change and the renames it causes are announced together. Bridge work runs through
 * runInBackground, and each answer is checked against the current selection or a question counter
 * before it is applied, so a late answer does not overwrite a newer one. Start-up goes in a fixed
 * order in bootstrap: the bridge client is made, present devices are read, the destination status
 * is read, the event drain starts, then the device watch. Envelopes from the drain are applied
 * under one hold that the drain's end callback releases, so a batch of events announces each
 * changed row once.
 */
#include "app/card_session/card_session_model.hpp"

#include <QMetaObject>
#include <QUuid>
#include <algorithm>

#include "app/base/app_notifications.hpp"
#include "app/base/localization.hpp"
#include "app/bridge_client/reason_words.hpp"
#include "app/card_session/status_bar_figures.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/projects/project_selection_model.hpp"

namespace quivane::app {

namespace {

// Turns a client error into the text shown in the bridge message and the footer.
QString describe(const BridgeClientError& error) { return QString::fromStdString(error.description()); }

// The injected clock, else the system's.
platform::Clock& clockOf(const CardSessionServices& services) {
    // A function-local static: made on first use, shared by every model given no clock, and alive
    // until the program ends, so the reference returned stays valid for as long as any holder
    // keeps it.
    static platform::SystemClock system;
    return services.clock != nullptr ? *services.clock : system;
}

// Leading white space and line breaks go; trailing ones stay, so a name can be typed with a space at its end.
std::string trimLeadingWhitespace(const std::string& value) {
    // Works on a QString so isSpace sees Unicode white space, not only ASCII; for example "  A7 "
    // becomes "A7 ", the trailing space kept.
    const QString text = QString::fromStdString(value);
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return text.mid(start).toStdString();
}

// Empty or only white space counts as blank: "", "  " and "\n" are all blank, " A " is not.
bool isBlank(const std::string& value) { return QString::fromStdString(value).trimmed().isEmpty(); }

// Whether the engine can make `name` one folder of the layout: not "." or "..", no "/" and no NUL, and no longer
// than a folder name can be on any drive (folderNameLongerThanAnyDriveTakes). Whether the destination's own drive
// takes it is the plan's to say.
bool isSingleFolderName(std::string_view name) {
    // For example "A/B" and ".." are refused, while "..." and "A B" pass these checks.
    return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && !folderNameLongerThanAnyDriveTakes(name);
}

}  // namespace

CardSessionModel::CardSessionModel(CardSessionServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      previewPlanner_(this, cardRows_, services_.defaults, previewPlannerHooks()),
      runSessions_(this, cardRows_, clockOf(services_), runSessionsHooks()),
      runStarter_(this, cardRows_, runSessions_, services_.defaults, runStarterHooks()),
      runEvents_(cardRows_, runSessions_, runEventsHooks()),
      destinationVolumes_(this, cardRows_, runSessions_, destinationVolumesHooks()),
      startRequests_(services_, destinationVolumes_,
                     {.sourcePaths = [this] { return sessionDestinations_.sourcePaths(); },
                      .rows = [this]() -> const std::vector<CardRow>& { return cardRows_.rows(); },
                      .backupDriveHoldsSource = [this] { return backupDriveHoldsSource_; }}),
      rowRemoval_(this, cardRows_, runSessions_, rowRemovalHooks()),
      runCompletion_(this, cardRows_, services_),
      sessionDestinations_(this, cardRows_, services_, runSessions_, destinationVolumes_, startRequests_,
                           sessionDestinationsHooks()),
      deviceWatch_(this, cardRows_, previewPlanner_, rowRemoval_, destinationVolumes_, sessionDestinations_,
                   startRequests_, deviceWatchHooks()),
      footerStatus_(localizedText("Starting bridge...")) {
    // Every whole change of the rows, from whichever helper, reaches rowsWereChanged, which
    // re-announces it and follows the session destination and the backup drive.
    connect(&cardRows_, &CardRows::rowsChanged, this, &CardSessionModel::rowsWereChanged);
    // The notification is app-wide, so a history set aside by this model or by anything else that
    // emits it replans the rows that the damaged history stopped.
    connect(&AppNotifications::instance(), &AppNotifications::runHistorySetAside, this,
            &CardSessionModel::planRowsTheHistoryStopped);
    // Derives the session destination from the rows present now, before any row change is
    // announced.
    syncCurrentSessionDestination();
    // With no watcher, mounts and unmounts are followed only through device envelopes from the
    // event drain.
    if (services_.unmountWatcher != nullptr) {
        // Queued, so a removal never runs inside whatever made the watcher speak.
        workspaceUnmountObserver_ = connect(
            services_.unmountWatcher, &platform::UnmountWatcher::volumeUnmounted, this,
            [this](const QString& mountPoint) {
                // The backup drive may be the volume that left, so it is looked for again after
                // the removal.
                removeUnmountedVolume(mountPoint);
                followBackupDrive();
            },
            Qt::QueuedConnection);
        workspaceMountObserver_ = connect(
            services_.unmountWatcher, &platform::UnmountWatcher::volumeMounted, this,
            [this](const QString&) {
                // A volume that arrives may be a destination's drive coming back, or the backup
                // drive.
                destinationVolumes_.recheck();
                followBackupDrive();
            },
            Qt::QueuedConnection);
    }
    // A safety backup set, changed or turned off is looked for at once.
    if (services_.defaults != nullptr) {
        // The store reports every key; only the three backup keys make the drive be looked for
        // again.
        connect(services_.defaults, &platform::DefaultsStore::changed, this, [this](const QString& key) {
            if (key == settings::keys::BackupEnabled || key == settings::keys::BackupRootPath ||
                key == settings::keys::BackupVolumeUuid) {
                followBackupDrive();
            }
        });
    }
}

CardSessionModel::~CardSessionModel() {
    // Both connections are ended before any member goes, so a queued mount or unmount cannot reach
    // helpers being destroyed.
    disconnect(workspaceUnmountObserver_);
    disconnect(workspaceMountObserver_);
    // The event drain is destroyed before the device watch is asked to stop; that call's result is
    // ignored.
    eventTask_.reset();
    if (bridge_) (void)bridge_->stopDeviceWatch();
}

// ---- published setters -----------------------------------------------------------------------------------------

void CardSessionModel::setFooterStatus(const QString& status) { setFooter(status, false); }

// The same text set by this call and by setFooterStatus still counts as a change, since
// statusBarLeftStatus reads the flag as well.
void CardSessionModel::setCardCountFooterStatus(const QString& status) { setFooter(status, true); }

void CardSessionModel::setFooter(const QString& status, bool countsCards) {
    // Nothing is emitted when neither the text nor the flag changed.
    if (footerStatus_ == status && footerCountsCards_ == countsCards) return;
    footerStatus_ = status;
    footerCountsCards_ = countsCards;
    emit footerStatusChanged();
}

void CardSessionModel::setRows(std::vector<CardRow> rows) {
    // One card, one name: a generated name another row or the catalog holds moves on before anything is sent.
    const std::vector<std::string> renamed = catalogCardNames_.settle(rows);
    cardRows_.assign(std::move(rows));
    previewRenamedRows(renamed);
}

void CardSessionModel::previewRenamedRows(const std::vector<std::string>& renamed) {
    // Queued, so the replanning runs after the caller returns and after any hold around it is
    // released; only the first renamed id is passed, as the planner's preferred row.
    if (renamed.empty()) return;
    // Their plans were made for the names they had; they are planned again, after the change was applied.
    QMetaObject::invokeMethod(
        this, [this, first = renamed.front()] { previewPlanner_.previewRowsReadyForDestination(first); },
        Qt::QueuedConnection);
}

void CardSessionModel::rowsWereChanged() {
    // Listeners hear the change before the session destination and backup sources are brought up
    // to date.
    emit rowsChanged();
    syncCurrentSessionDestination();
    followBackupDriveSources();
}

void CardSessionModel::followBackupDriveSources() {
    // Mount paths of folder sources, in row order; a reordering alone also counts as a difference
    // below.
    std::vector<std::string> folders;
    for (const CardRow& row : cardRows_.rows()) {
        if (row.isFolderSource && row.mountPath) folders.push_back(*row.mountPath);
    }
    // The backup drive is asked about again only when the set of folder sources changed; for
    // example adding a folder source at "/Volumes/X" asks again, a card row changing state does
    // not.
    if (folders == followedFolderSources_) return;
    followedFolderSources_ = folders;
    followBackupDrive();
}

void CardSessionModel::followBackupDrive() {
    // Each call takes a new number; an answer whose number is no longer the latest is dropped, so
    // if questions 4 and 5 are both out, the answer to 4 is ignored.
    const std::uint64_t question = ++backupDriveQuestion_;
    const std::optional<ConfiguredBackupDrive> drive = configuredBackupDrive();
    // With no backup configured both flags are cleared at once, without asking the engine.
    if (!drive) {
        setBackupDriveHoldsSource(false);
        return setBackupDriveGone(false);
    }
    // Nothing is asked of the engine before start-up.
    if (!bridge_) return;
    // The drive is looked for as the backup of the destination the window shows.
    const BackupDriveQuestion backup{*drive, selectedDestinationRoot().value_or(watchDestinationRoot())};
    runInBackground([factory = services_.bridgeFactory, backup,
                     sources = currentSourcePaths()] { return listBackupDrives(factory, backup, sources); },
                    [this, question, drive = *drive](BackupDriveListing listed) {
                        // A stale answer or a failed listing leaves both flags as they were.
                        if (question != backupDriveQuestion_ || !listed.drives) return;
                        setBackupDriveHoldsSource(listed.driveHoldsSource);
                        const bool listedThere = std::ranges::any_of(*listed.drives, [&](const VolumeCandidate& c) {
                            return backupCandidateMatches(c, drive.volumeUuid, drive.rootPath);
                        });
                        // A drive that holds a source is not reported gone even when unlisted: the
                        // backup line already says it takes no backup.
                        setBackupDriveGone(!listedThere && !listed.driveHoldsSource);
                    });
}

void CardSessionModel::setBackupDriveGone(bool gone) {
    if (backupDriveGone_ == gone) return;
    backupDriveGone_ = gone;
    // Both flags share one signal; listeners read backupDriveIsSource and backupDriveGone again on
    // it.
    emit backupDriveIsSourceChanged();
}

void CardSessionModel::setBackupDriveHoldsSource(bool holds) {
    if (backupDriveHoldsSource_ == holds) return;
    backupDriveHoldsSource_ = holds;
    emit backupDriveIsSourceChanged();
}

void CardSessionModel::setBridgeMessage(std::optional<QString> message) {
    // Emits on every call, even for the same message, unlike the setters around it.
    bridgeMessage_ = std::move(message);
    emit bridgeMessageChanged();
}

void CardSessionModel::setBridgeStartup(BridgeStartup startup) {
    if (bridgeStartup_ == startup) return;
    bridgeStartup_ = std::move(startup);
    emit bridgeStartupChanged();
}

void CardSessionModel::setIsRefreshing(bool refreshing) {
    if (isRefreshing_ == refreshing) return;
    isRefreshing_ = refreshing;
    emit isRefreshingChanged();
}

void CardSessionModel::setDestinationStatus(std::optional<std::string> root, std::optional<std::uint64_t> freeBytes) {
    if (destinationStatusRoot_ != root) {
        destinationStatusRoot_ = std::move(root);
        emit destinationStatusRootChanged();
    }
    if (destinationFreeBytes_ != freeBytes) {
        destinationFreeBytes_ = freeBytes;
        emit destinationFreeBytesChanged();
    }
}

void CardSessionModel::raiseHistoryRefreshSequence() {
    // Only ever raised by one; listeners reload history on each change of the number.
    ++historyRefreshSequence_;
    emit historyRefreshSequenceChanged();
}

void CardSessionModel::clearCatalogSetAsideBackup() {
    if (!catalogSetAsideBackup_) return;
    catalogSetAsideBackup_.reset();
    emit catalogSetAsideBackupChanged();
}

void CardSessionModel::setAsideDamagedHistory() {
    // Without a bridge, or while a request is already out, a second press does nothing.
    if (!bridge_ || settingAsideHistory_) return;
    settingAsideHistory_ = true;
    setFooterStatus(localizedText("Setting the run history aside..."));
    runInBackground([bridge = bridge_] { return bridge->setAsideUnreadableCatalog(); },
                    [this](BridgeResult<std::optional<std::string>> keptAs) {
                        // Cleared first, on every outcome, so the rows' way forward can be pressed
                        // again.
                        settingAsideHistory_ = false;
                        if (!keptAs) {
                            // Said on the rows it was asked from, which keep their way forward to try again.
                            ReasonWords words = reasonWords(keptAs.error());
                            words.title = localizedText("Run history file could not be set aside");
                            words.remedy = ReasonRemedy::setAsideHistory;
                            // Ids are gathered before any row is updated, because updateRow may
                            // change the rows being read.
                            std::vector<std::string> stopped;
                            for (const CardRow& row : cardRows_.rows()) {
                                if (row.remedy == ReasonRemedy::setAsideHistory) stopped.push_back(row.id);
                            }
                            for (const std::string& rowId : stopped)
                                updateRow(rowId, [&](CardRow& r) { showRefusal(r, words); });
                            setFooterStatus(words.title);
                            return;
                        }
                        // A success with no path kept sets no footer text, but the notifications
                        // below still go out.
                        if (*keptAs) {
                            setFooterStatus(localizedFormat("Damaged run history kept as %1$@; a new one was begun",
                                                            {QString::fromStdString(**keptAs)}));
                        }
                        // This notification also reaches planRowsTheHistoryStopped, through the
                        // constructor's connection, which replans the stopped rows.
                        emit AppNotifications::instance().runHistorySetAside();
                        emit AppNotifications::instance().historyRowsShouldReload(nullptr);
                    });
}

void CardSessionModel::planRowsTheHistoryStopped() {
    std::vector<std::string> stopped;
    for (const CardRow& row : cardRows_.rows()) {
        // Only rows both offering this remedy and in the warning state are taken; a row that has
        // moved on since is left alone.
        if (row.remedy == ReasonRemedy::setAsideHistory && row.state == CardRowState::warning)
            stopped.push_back(row.id);
    }
    if (stopped.empty()) return;
    for (const std::string& rowId : stopped) {
        updateRow(rowId, [](CardRow& row) {
            // Planned afresh against the new history: nothing of the refused plan or start stands.
            row.state = CardRowState::detected;
            row.plan.reset();
            row.issueSummary.reset();
            row.issueSummaryHelp.reset();
            row.issueTone.reset();
            row.remedy = ReasonRemedy::none;
        });
    }
    // One planner call after every stopped row was reset, with the first as the preferred row.
    previewPlanner_.previewRowsReadyForDestination(stopped.front());
}

void CardSessionModel::clearCameraMismatchPrompt() {
    if (!cameraMismatchPrompt_) return;
    cameraMismatchPrompt_.reset();
    emit cameraMismatchPromptChanged();
}

// ---- rows and the current session destination ------------------------------------------------------------------

void CardSessionModel::updateRow(const std::string& rowId, const std::function<void(CardRow&)>& mutate) {
    // The change and the names it may move on are announced together.
    const bool holding = std::exchange(holdingRowAnnouncements_, true);
    // Only the outermost caller holds and releases: inside the event drain, or an updateRow called
    // from a mutate, the flag is already set, so the release is left to that outer caller.
    if (!holding) cardRows_.hold();
    std::vector<std::string> renamed;
    // Names are settled only when the row was found and changed; the renamed ids are returned by
    // the settling.
    if (cardRows_.update(rowId, mutate)) {
        renamed = cardRows_.adjust([this](std::vector<CardRow>& rows) { return catalogCardNames_.settle(rows); });
    }
    if (!holding) {
        holdingRowAnnouncements_ = false;
        cardRows_.release();
    }
    // Called even while an outer hold is in force: the replanning is queued, so it runs after that
    // hold is released.
    previewRenamedRows(renamed);
}

std::int64_t CardSessionModel::sourceCardRowCount() const { return countSourceCardRows(cardRows_.rows()); }

void CardSessionModel::refreshAfterDestinationChange(bool restartWatch, std::optional<std::string> preferredRowId,
                                                     std::function<void()> finished) {
    // The bool is ignored so the same preview can follow startDeviceWatch, which passes whether
    // the watch started.
    auto preview = [this, preferredRowId, finished](bool) {
        previewPlanner_.previewRowsReadyForDestination(preferredRowId, finished);
    };
    // A folder source's destination is the status bar's when no card row is there: its free space is read again.
    if (!restartWatch) return refreshSelectedDestinationStatus([preview] { preview(true); });
    refreshSelectedDestinationStatus([this, preview] { startDeviceWatch(preview); });
}

// ---- destinations whose drive went away ----------------------------------------------------------------------

bool CardSessionModel::destinationIsUnavailable(const std::optional<std::string>& root) const {
    // The drive noted for that folder by the selected row, else by the session default.
    std::uint64_t drive = 0;
    // drive stays 0 when the root is empty or is neither the selected root nor the session
    // default.
    if (root && root == selectedDestinationRoot()) {
        drive = sessionDestinations_.selectedDrive();
    } else if (root && root == sessionDestinations_.sessionDefaultRoot()) {
        drive = sessionDestinations_.sessionDefaultDrive();
    }
    return destinationVolumes_.isUnavailable(drive, root);
}

bool CardSessionModel::selectedDestinationUnavailable() const {
    // True when either the selected destination or the session default has lost its drive.
    return destinationVolumes_.isUnavailable(sessionDestinations_.selectedDrive(), selectedDestinationRoot()) ||
           destinationVolumes_.isUnavailable(sessionDestinations_.sessionDefaultDrive(),
                                             sessionDestinations_.sessionDefaultRoot());
}

void CardSessionModel::markDestinationsUnavailable(const std::string& mountPoint) {
    destinationVolumes_.markUnavailable(mountPoint);
}

void CardSessionModel::recheckVacatedDestinations() { destinationVolumes_.recheck(); }

DestinationVolumes::Hooks CardSessionModel::destinationVolumesHooks() {
    return DestinationVolumes::Hooks{
        .sessionDefaultRoot = [this]() -> const std::optional<std::string>& {
            return sessionDestinations_.sessionDefaultRoot();
        },
        .moveSessionDefaultRoot =
            [this](std::string root) { sessionDestinations_.moveSessionDefaultRoot(std::move(root)); },
        .sessionDefaultDrive = [this] { return sessionDestinations_.sessionDefaultDrive(); },
        .setRows = [this](std::vector<CardRow> rows) { setRows(std::move(rows)); },
        .setDestinationRoot = [this](const std::string& root, CardRow& row, bool hasOverride,
                                     std::uint64_t drive) { setDestinationRoot(root, row, hasOverride, drive); },
        .availabilityChanged = [this] { emit destinationAvailabilityChanged(); },
        .refreshDestinationStatus = [this] { refreshSelectedDestinationStatus(); },
        .refreshAfterDestinationChange = [this] { refreshAfterDestinationChange(true, std::nullopt, {}); },
        .bridge = [this] { return bridge_; },
    };
}

// ---- footer figures ----------------------------------------------------------------------------------------------

QString CardSessionModel::statusBarFreeSpaceLabel() const {
    // Combines the selected root with the root and free bytes last read for the status bar.
    return app::statusBarFreeSpaceLabel(selectedDestinationRoot(), destinationStatusRoot_, destinationFreeBytes_);
}

RowStatusCounts CardSessionModel::statusBarCounts() const { return app::statusBarCounts(cardRows_.rows()); }

QString CardSessionModel::statusBarLeftStatus() const {
    // The left status depends on whether a run happened this session, the footer text and flag,
    // and the count of source card rows.
    return app::statusBarLeftStatus(hasIngestedThisSession_, footerStatus_, footerCountsCards_, sourceCardRowCount());
}

QString CardSessionModel::statusBarDestinationLabel() const {
    const std::optional<std::string> root = selectedDestinationRoot();
    // "--" when no destination is selected.
    return root ? destinationFolderLabel(QString::fromStdString(*root)) : QStringLiteral("--");
}

// ---- start-up ----------------------------------------------------------------------------------------------------

void CardSessionModel::bootstrap(std::function<void()> finished) {
    const auto done = [finished] {
        if (finished) finished();
    };
    // A second call, once the bridge exists, only reports that it is done.
    if (bridge_) return done();
    // The client is made synchronously; on failure no bridge is kept, so a later bootstrap tries
    // again.
    BridgeResult<std::shared_ptr<BridgeOperations>> client = services_.bridgeFactory();
    if (!client) {
        const QString reason = describe(client.error());
        setBridgeMessage(reason);
        // The caller's finished still runs after a failed start.
        setBridgeStartup({BridgeStartup::State::failed, reason});
        setFooterStatus(localizedText("Bridge failed to start"));
        return done();
    }
    bridge_ = std::move(*client);
    // The chain keeps start-up in order: devices read, destination status read, event drain
    // started, then the device watch.
    hydrateInitialDevices([this, done] {
        refreshSelectedDestinationStatus([this, done] {
            startEventDrain(bridge_);
            startDeviceWatch([this, done](bool started) {
                // The startup state becomes ready, and the footer says so, only when the watch
                // started.
                if (started) {
                    setBridgeStartup({BridgeStartup::State::ready, {}});
                    setFooterStatus(localizedText("Bridge ready"));
                }
                // Looked for only now, since followBackupDrive asks nothing while there is no
                // bridge.
                followBackupDrive();
                done();
            });
        });
    });
}

void CardSessionModel::refreshSelectedDestinationStatus(std::function<void()> finished) {
    const auto done = [finished] {
        if (finished) finished();
    };
    // With nothing selected the status is cleared and the callback runs at once.
    const std::optional<std::string> root = selectedDestinationRoot();
    if (!root) {
        setDestinationStatus(std::nullopt, std::nullopt);
        return done();
    }
    // The figure of the previous root disappears at once.
    setDestinationStatus(root, std::nullopt);
    // A destination whose drive went away has no free space to show: its folder is on the system disk now.
    const std::uint64_t drive = sessionDestinations_.selectedDrive();
    // The root is shown with no free figure; nothing is asked of the bridge.
    if (!bridge_ || destinationVolumes_.isUnavailable(drive, root)) return done();
    // Which drive holds it is asked with the free space: a drive that left, or another one at its folder, shows none.
    struct StatusAndDrive {
        BridgeResult<DestinationStatus> status;
        BridgeResult<DestinationDrive> drive;
    };
    runInBackground(
        [bridge = bridge_, root = *root, query = destinationVolumes_.driveQuery(drive, *root)] {
            return StatusAndDrive{bridge->destinationStatus(root), bridge->destinationDrive(query)};
        },
        [this, done, drive, root = *root](StatusAndDrive answers) {
            // The drive answer is noted before the staleness check, so it is recorded even when
            // the selection has moved on.
            const bool onItsDrive = destinationVolumes_.noteDriveAnswer(drive, root, answers.drive);
            // A selection or drive that changed while asking, or a drive that went away meanwhile,
            // leaves the newer status alone; finished still runs.
            if (selectedDestinationRoot() != root || sessionDestinations_.selectedDrive() != drive ||
                destinationVolumes_.isUnavailable(drive, root)) {
                return done();
            }
            const BridgeResult<DestinationStatus>& status = answers.status;
            // Three outcomes: a drive that is not the noted one shows no figure, a read shows its
            // free bytes, and a failed read shows no figure and a bridge message.
            if (!onItsDrive) {
                setDestinationStatus(root, std::nullopt);
            } else if (status) {
                setDestinationStatus(root, status->freeBytes);
            } else {
                setDestinationStatus(root, std::nullopt);
                setBridgeMessage(describe(status.error()));
            }
            done();
        });
}

// ---- event drain -------------------------------------------------------------------------------------------------

void CardSessionModel::startEventDrain(const std::shared_ptr<BridgeOperations>& bridge) {
    // One drain per model; a second call keeps the first.
    if (eventTask_) return;
    eventTask_ = std::make_unique<EventDrain>(
        bridge, this,
        [this](const EventEnvelope& envelope) {
            // The first envelope of a batch starts the hold; later ones find it already held.
            if (!std::exchange(holdingRowAnnouncements_, true)) cardRows_.hold();
            applyEnvelope(envelope);
        },
        [this](const BridgeClientError& error) { applyEventDrainError(error); },
        [this] {
            // Progress kept back is applied before the release, so it is announced with the rest
            // of the batch.
            runSessions_.flushPendingProgress();
            // Released only when a batch actually began the hold.
            if (std::exchange(holdingRowAnnouncements_, false)) cardRows_.release();
        });
}

void CardSessionModel::applyEnvelope(const EventEnvelope& envelope) {
    // Session events go straight to the run events; they carry run progress.
    if (envelope.stream == "session") {
        runEvents_.apply(envelope.payload);
        return;
    }
    // Pending run progress is applied before any other stream's event is handled.
    runSessions_.flushPendingProgress();
    // A set-aside history is taken from any non-session stream, before the device filter below.
    if (const auto* setAside = std::get_if<event::CatalogSetAside>(&envelope.payload)) {
        catalogSetAsideBackup_ = QString::fromStdString(setAside->backupPath);
        emit catalogSetAsideBackupChanged();
        return;
    }
    if (envelope.stream != "device") return;
    if (const auto* mounted = std::get_if<event::Mounted>(&envelope.payload)) {
        // Any volume that arrives may be a destination's drive coming back.
        destinationVolumes_.recheck();
        // Every arrival rechecks destinations, but only source cards become rows.
        if (mounted->device.role == VolumeRole::sourceCard) upsertMountedDevice(mounted->device);
    } else if (const auto* unmounted = std::get_if<event::Unmounted>(&envelope.payload)) {
        if (unmounted->device.role == VolumeRole::sourceCard) removeUnmountedDevice(unmounted->device);
    }
}

void CardSessionModel::applyEventDrainError(const BridgeClientError& error) {
    setBridgeMessage(describe(error));
    // An envelope that does not decode is skipped; only a failing bridge means the stream itself is in trouble.
    if (error.kind() != BridgeClientError::Kind::invalidPayload) setFooterStatus(localizedText("Event stream failed"));
}

// ---- rows and their sessions ------------------------------------------------------------------------------------

std::optional<CardRow> CardSessionModel::row(const std::string& rowId) const {
    const auto found = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
    if (found == cardRows_.rows().end()) return std::nullopt;
    // A copy of the row, so it stays valid across later changes to the rows.
    return *found;
}

RunSessions::Hooks CardSessionModel::runSessionsHooks() {
    return RunSessions::Hooks{
        .bridge = [this] { return bridge_; },
        .updateRow = [this](const std::string& rowId,
                            const std::function<void(CardRow&)>& mutate) { updateRow(rowId, mutate); },
        .setBridgeMessage = [this](const QString& message) { setBridgeMessage(message); },
        .startingChanged = [this] { emit startingRowIdsChanged(); },
    };
}

RunEvents::Hooks CardSessionModel::runEventsHooks() {
    return RunEvents::Hooks{
        .updateRow = [this](const std::string& rowId,
                            const std::function<void(CardRow&)>& mutate) { updateRow(rowId, mutate); },
        .setFooterStatus = [this](const QString& status) { setFooterStatus(status); },
        .endSession = [this](const std::string& rowId) { endSession(rowId); },
        .playCompletionSound = [this](bool success) { playCompletionSound(success); },
        .postCompletionNotification = [this](const SessionFinishedEvent& event,
                                             bool success) { postCompletionNotification(event, success); },
        .postFailureNotification = [this](const std::string& rowId,
                                          const QString& body) { postFailureNotification(rowId, body); },
        .postVerificationNotification = [this](const SessionFinishedEvent& event,
                                               bool clean) { postVerificationNotification(event, clean); },
        .recordRunInProject = [this](const std::optional<QUuid>& projectId,
                                     const std::optional<std::string>& runId) { recordRunInProject(projectId, runId); },
        .recordRunningRunInProject =
            [this](const QUuid& projectId, const std::string& cardId) { recordRunningRunInProject(projectId, cardId); },
        .raiseCameraMismatchPrompt =
            [this] {
                // A fresh UUID each time, so a second prompt does not equal the first and
                // listeners see it change.
                cameraMismatchPrompt_ = CameraMismatchPrompt{QUuid::createUuid()};
                emit cameraMismatchPromptChanged();
            },
        .raiseHistoryRefresh = [this] { raiseHistoryRefreshSequence(); },
        .refreshDestinationStatusLater =
            [this] {
                // Queued, so the status is read after the current event has been applied.
                QMetaObject::invokeMethod(
                    this, [this] { refreshSelectedDestinationStatus(); }, Qt::QueuedConnection);
            },
    };
}

void CardSessionModel::recordRunningRunInProject(const QUuid& projectId, const std::string& cardId) {
    // Without a bridge or a card id nothing is recorded now.
    if (!bridge_ || cardId.empty()) return;
    runInBackground(
        [bridge = bridge_, cardId]() -> std::optional<std::string> {
            // Not listed now: the run is recorded in the project when it ends, as every run is.
            const BridgeResult<std::vector<IngestRunRow>> runs = bridge->listIngestRuns(std::nullopt);
            if (!runs) return std::nullopt;
            const auto running = std::ranges::find_if(*runs, [&](const IngestRunRow& run) {
                // The first run listed that is running, is not a verification, and reads this
                // card; none found gives no run id.
                return run.status == "running" && run.kind != "verify" && run.cardId == cardId;
            });
            if (running == runs->end()) return std::nullopt;
            return running->id;
        },
        [this, projectId](std::optional<std::string> runId) { recordRunInProject(projectId, runId); });
}

bool CardSessionModel::rowHasWorkUnderWay(const std::string& rowId) const {
    // A session, a poll or an eject in progress each count as work under way.
    return runSessions_.runsSession(rowId) || runSessions_.isPolling(rowId) ||
           rowRemoval_.ejectingRowIds().contains(rowId);
}

void CardSessionModel::endSession(const std::string& rowId) {
    // ended is false when the row had no session to end.
    const bool ended = runSessions_.endSession(rowId);
    // The row's eject or remove control follows the session bookkeeping (canEject), which the row itself does not
    // carry: the row is announced again now that the session is gone, so the control is enabled at the end of
    // every run, with or without a safety backup.
    if (ended) cardRows_.touch(rowId);
    // Asked on every call, whether or not a session ended here.
    runStarter_.finishEndingSessionsIfDone();
    // A drive that left during the run was left to it: the row, and every row's backup line, follow it now.
    if (ended) {
        destinationVolumes_.followAfterRun(rowId);
        followBackupDrive();
    }
}

// ---- previews ----------------------------------------------------------------------------------------------------

void CardSessionModel::learnCatalogCardNames(const std::string& destinationRoot,
                                             const std::vector<IngestRunRow>& runs) {
    // Names learned for that destination may rename rows now; rows are copied, settled and set
    // only when something was renamed.
    catalogCardNames_.learn(destinationRoot, runs);
    std::vector<CardRow> rows = cardRows_.rows();
    const std::vector<std::string> renamed = catalogCardNames_.settle(rows);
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
        .destinationGone = [this](std::uint64_t drive,
                                  const std::string& root) { return destinationVolumes_.isUnavailable(drive, root); },
        .driveQuery = [this](std::uint64_t drive,
                             const std::string& root) { return destinationVolumes_.driveQuery(drive, root); },
        .takeDriveAnswer =
            [this](std::uint64_t drive, const std::string& root, const BridgeResult<DestinationDrive>& answer) {
                return destinationVolumes_.takeDriveAnswer(drive, root, answer);
            },
        .markDestinationUnavailable =
            [this](const std::string& rowId) {
                updateRow(rowId, [this](CardRow& row) { destinationVolumes_.markRowUnavailable(row); });
            },
        .forgetTimeRemaining = [this](const std::string& rowId) { runSessions_.forgetTimeRemaining(rowId); },
        .catalogNamesKnown = [this](const std::string& root) { return catalogCardNames_.knows(root); },
        .learnCatalogNames = [this](const std::string& root,
                                    const std::vector<IngestRunRow>& runs) { learnCatalogCardNames(root, runs); },
        .runsSession = [this](const std::string& rowId) { return runSessions_.runsSession(rowId); },
        .start = [this](const std::string& rowId) { startIngest(rowId, false); },
        .backupDrive = [this] { return configuredBackupDrive(); },
        .sourcePaths = [this] { return currentSourcePaths(); },
    };
}

// ---- starts and verifications ------------------------------------------------------------------------------------

void CardSessionModel::startIngest(const std::string& rowId, bool allowPrimaryOnly) {
    runStarter_.startIngest(rowId, allowPrimaryOnly);
}

RunStarter::Hooks CardSessionModel::runStarterHooks() {
    return RunStarter::Hooks{
        .bridge = [this] { return bridge_; },
        .backupDriveListing =
            [this](const std::string& rowId, bool allowPrimaryOnly) {
                // An empty root is passed when the row is unknown or has no destination yet.
                const auto row = std::ranges::find(cardRows_.rows(), rowId, &CardRow::id);
                const bool known = row != cardRows_.rows().end() && row->destinationRoot;
                return startRequests_.backupDriveListing(allowPrimaryOnly, known ? *row->destinationRoot : "");
            },
        .noteBackupDriveHoldsSource = [this](bool holds) { setBackupDriveHoldsSource(holds); },
        .request = [this](const CardRow& row, bool allowPrimaryOnly,
                          const BackupDrives& drives) { return makeStartRequest(row, allowPrimaryOnly, drives); },
        .start = [this](const std::string& rowId, bool allowPrimaryOnly) { startIngest(rowId, allowPrimaryOnly); },
        .updateRow = [this](const std::string& rowId,
                            const std::function<void(CardRow&)>& mutate) { updateRow(rowId, mutate); },
        .addRow =
            [this](CardRow row) {
                // The whole list is copied and the new row appended, so setRows settles its name
                // against the others.
                std::vector<CardRow> rows = cardRows_.rows();
                rows.push_back(std::move(row));
                setRows(std::move(rows));
            },
        .setFooterStatus = [this](const QString& status) { setFooterStatus(status); },
        .setBridgeMessage = [this](const QString& message) { setBridgeMessage(message); },
        .setIngested =
            [this](bool ingested) {
                // Emits only when the flag actually changes.
                if (hasIngestedThisSession_ == ingested) return;
                hasIngestedThisSession_ = ingested;
                emit hasIngestedThisSessionChanged();
            },
        .destinationGone = [this](std::uint64_t drive,
                                  const std::string& root) { return destinationVolumes_.isUnavailable(drive, root); },
        .driveQuery = [this](std::uint64_t drive,
                             const std::string& root) { return destinationVolumes_.driveQuery(drive, root); },
        .takeDriveAnswer =
            [this](std::uint64_t drive, const std::string& root, const BridgeResult<DestinationDrive>& answer) {
                return destinationVolumes_.takeDriveAnswer(drive, root, answer);
            },
        .markDestinationUnavailable =
            [this](const std::string& rowId) {
                updateRow(rowId, [this](CardRow& row) { destinationVolumes_.markRowUnavailable(row); });
            },
        .withdrawPreviews = [this](const std::string& rowId) { previewPlanner_.withdraw(rowId); },
        // The names there are read again at the next preview.
        .forgetCatalogNames = [this](const std::string& root) { catalogCardNames_.forget(root); },
        .selectedProject = [this]() -> std::optional<QUuid> {
            // With no project selection service, no project is given.
            if (services_.projectSelection == nullptr) return std::nullopt;
            return services_.projectSelection->selectedProjectID();
        },
        .promptChanged = [this] { emit backupUnavailablePromptChanged(); },
        .listingChanged = [this] { emit startingRowIdsChanged(); },
    };
}

void CardSessionModel::updateAssignment(const std::string& rowId, const std::string& camName,
                                        const std::string& cardSubfolder) {
    const std::optional<CardRow> current = row(rowId);
    // Names typed for a row in any other state, or for a row that has gone, are ignored.
    if (!current || (current->state != CardRowState::detected && current->state != CardRowState::ready)) return;
    const std::string name = trimLeadingWhitespace(camName);
    const std::string folder = trimLeadingWhitespace(cardSubfolder);
    CardRow next = *current;
    // The run would stop at a name that is not one folder; it is refused here, where it is typed, and the row
    // keeps the names it had.
    for (const std::string* typed : {&name, &folder}) {
        // The first name that fails wins: typing "A/B" as the camera name sets refusedName to
        // "A/B" and keeps the old names.
        if (!isBlank(*typed) && !isSingleFolderName(*typed)) {
            next.refusedName = *typed;
            // The same refusal already shown announces nothing.
            if (next == *current) return;
            updateRow(rowId, [&](CardRow& row) { row = std::move(next); });
            return;
        }
    }
    // An accepted edit clears both the refusal and any taken-name note.
    next.refusedName.reset();
    next.takenName.reset();
    next.camDisplayName = name;
    if (!isBlank(name)) {
        // A blank name changes only what is shown; the layout keeps the last real name.
        next.camName = name;
        // camId follows the camera name only when that name really changed.
        if (current->camName != name) next.camId = stableIdentifier("cam", name);
    }
    next.cardDisplayName = folder;
    // A blank folder, or the same one, keeps the subfolder and its typed flag as they were.
    if (!isBlank(folder) && folder != current->cardSubfolder) {
        next.cardSubfolder = folder;
        next.cardNameTyped = true;
    }
    // An edit that changes nothing is not announced and does not touch the footer.
    if (next == *current) return;
    // A plan made for the names the row had is not what a start would do now (a drive may refuse the new name):
    // the row is planned again for the names typed. It keeps its last plan meanwhile, so a Start pressed at once
    // still starts, with the names typed.
    const bool plannedForOtherNames = current->plan && makePreviewRequest(*current) != makePreviewRequest(next);
    updateRow(rowId, [&](CardRow& row) { row = std::move(next); });
    setFooterStatus(localizedText("Assignment updated"));
    if (plannedForOtherNames) previewPlanner_.replan(rowId);
}

CardRow CardSessionModel::freshVerifyOnlyRow(const IngestRunRow& historyRow, const RunReceiptDestination& destination,
                                             const std::string& rowID) {
    CardRow row;
    row.id = rowID;
    // Made directly in the verifying state; its display names are the ones the run had.
    row.state = CardRowState::verifying;
    row.camId = historyRow.camId;
    row.camName = historyRow.camName;
    row.cardId = historyRow.cardId;
    row.cardSubfolder = historyRow.cardSubfolder;
    row.camDisplayName = historyRow.camName;
    row.cardDisplayName = historyRow.cardSubfolder;
    row.destinationRoot = destination.rootPath;
    row.isVerifyOnly = true;
    row.volumeName = destination.displayName;
    row.role = RowRole::verifyDestination;
    return row;
}

void CardSessionModel::verifyPastRunDestination(const IngestRunRow& historyRow,
                                                const RunReceiptDestination& destination) {
    // A verification run is not itself verified again.
    if (historyRow.kind == "verify") return;
    // The session id is a lowercase UUID without braces, and the row id is that id prefixed with
    // "verify-".
    const std::string sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    // The run is verified under the new session, against the history row's run id.
    runStarter_.startVerification(freshVerifyOnlyRow(historyRow, destination, "verify-" + sessionId), sessionId,
                                  historyRow.id);
}

RowRemoval::Hooks CardSessionModel::rowRemovalHooks() {
    return RowRemoval::Hooks{
        .bridge = [this] { return bridge_; },
        .setRows = [this](std::vector<CardRow> rows) { setRows(std::move(rows)); },
        .updateRow = [this](const std::string& rowId,
                            const std::function<void(CardRow&)>& mutate) { updateRow(rowId, mutate); },
        .setFooterStatus = [this](const QString& status) { setFooterStatus(status); },
        .setCardCountFooterStatus = [this](const QString& status) { setCardCountFooterStatus(status); },
        .setBridgeMessage = [this](const QString& message) { setBridgeMessage(message); },
        .forgetAutoStarts = [this](const std::string& rowId) { previewPlanner_.forgetAutoStarts(rowId); },
        .forgetStartPrompt = [this](const std::string& rowId) { runStarter_.forgetRow(rowId); },
        .ejectingChanged = [this] { emit ejectingRowIdsChanged(); },
    };
}

SessionDestinations::Hooks CardSessionModel::sessionDestinationsHooks() {
    return SessionDestinations::Hooks{
        .setRows = [this](std::vector<CardRow> rows) { setRows(std::move(rows)); },
        .updateRow = [this](const std::string& rowId,
                            const std::function<void(CardRow&)>& mutate) { updateRow(rowId, mutate); },
        .setFooterStatus = [this](const QString& status) { setFooterStatus(status); },
        .footerAfterRowsChanged = [this] { deviceWatch_.footerAfterDeviceChange(); },
        .refreshAfterChange =
            [this](bool restartWatch, std::optional<std::string> preferredRowId, std::function<void()> finished) {
                refreshAfterDestinationChange(restartWatch, std::move(preferredRowId), std::move(finished));
            },
        .refreshStatusAndWatch = [this] { refreshSelectedDestinationStatus([this] { startDeviceWatch(); }); },
        .raiseHistoryRefresh = [this] { raiseHistoryRefreshSequence(); },
        .alertChanged = [this] { emit folderSourceDestinationAlertPresentedChanged(); },
        .refusalChanged = [this] { emit folderRefusalChanged(); },
    };
}

DeviceWatch::Hooks CardSessionModel::deviceWatchHooks() {
    return DeviceWatch::Hooks{
        .bridge = [this] { return bridge_; },
        .setRows = [this](std::vector<CardRow> rows) { setRows(std::move(rows)); },
        .setFooterStatus = [this](const QString& status) { setFooterStatus(status); },
        .setCardCountFooterStatus = [this](const QString& status) { setCardCountFooterStatus(status); },
        .setBridgeMessage = [this](const QString& message) { setBridgeMessage(message); },
        .setIsRefreshing = [this](bool refreshing) { setIsRefreshing(refreshing); },
        .workUnderWay = [this](const std::string& rowId) { return rowHasWorkUnderWay(rowId); },
    };
}

}  // namespace quivane::app
