#include "app/card_session/card_session_model.hpp"

#include <QDir>
#include <algorithm>

#include "app/card_session/status_bar_figures.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/base/localization.hpp"

namespace quivane::app {

namespace {

namespace keys = settings::keys;

bool isCardRow(const CardRow& row) { return !row.isFolderSource && !row.isVerifyOnly; }

QString describe(const BridgeClientError& error) { return QString::fromStdString(error.description()); }

// The injected clock, else the system's.
platform::Clock& clockOf(const CardSessionServices& services) {
    static platform::SystemClock system;
    return services.clock != nullptr ? *services.clock : system;
}

}  // namespace

CardSessionModel::CardSessionModel(CardSessionServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      previewPlanner_(this, cardRows_, services_.defaults, previewPlannerHooks()),
      runSessions_(this, cardRows_, clockOf(services_), runSessionsHooks()),
      runStarter_(this, cardRows_, runSessions_, services_.defaults, runStarterHooks()),
      runEvents_(cardRows_, runSessions_, runEventsHooks()),
      footerStatus_(localizedText("Starting bridge...")) {
    notifier_ = new CompletionNotifier(services_.notifications, services_.applicationFocus, this);
    connect(&cardRows_, &CardRows::rowsChanged, this, &CardSessionModel::rowsWereChanged);
    syncCurrentSessionDestination();
    if (services_.unmountWatcher != nullptr) {
        // Queued, so a removal never runs inside whatever made the watcher speak.
        workspaceUnmountObserver_ = connect(
            services_.unmountWatcher, &platform::UnmountWatcher::volumeUnmounted, this,
            [this](const QString& mountPoint) { removeUnmountedVolume(mountPoint); }, Qt::QueuedConnection);
        workspaceMountObserver_ = connect(
            services_.unmountWatcher, &platform::UnmountWatcher::volumeMounted, this,
            [this](const QString&) { recheckVacatedDestinations(); }, Qt::QueuedConnection);
    }
}

CardSessionModel::~CardSessionModel() {
    disconnect(workspaceUnmountObserver_);
    disconnect(workspaceMountObserver_);
    eventTask_.reset();
    if (bridge_) (void)bridge_->stopDeviceWatch();
}

// ---- published setters -----------------------------------------------------------------------------------------

void CardSessionModel::setFooterStatus(const QString& status) { setFooter(status, false); }

void CardSessionModel::setCardCountFooterStatus(const QString& status) { setFooter(status, true); }

void CardSessionModel::setFooter(const QString& status, bool countsCards) {
    if (footerStatus_ == status && footerCountsCards_ == countsCards) return;
    footerStatus_ = status;
    footerCountsCards_ = countsCards;
    emit footerStatusChanged();
}

void CardSessionModel::setRows(std::vector<CardRow> rows) {
    // One card, one name: a generated name another row or the catalog holds moves on before anything is sent.
    const std::vector<std::string> renamed = settleRows(rows);
    cardRows_.assign(std::move(rows));
    previewRenamedRows(renamed);
}

std::vector<std::string> CardSessionModel::settleRows(std::vector<CardRow>& rows) const {
    std::vector<std::string> changed = settleGeneratedCardNames(rows, cataloguedCardNames());
    const CataloguedCardIds catalogued = [this](const CardRow& row) {
        const auto root =
            row.destinationRoot ? catalogCardIdsByRoot_.find(*row.destinationRoot) : catalogCardIdsByRoot_.end();
        return root == catalogCardIdsByRoot_.end() ? std::set<std::string>{} : root->second;
    };
    for (std::string& id : settleProposedCardIds(rows, catalogued)) {
        if (std::ranges::find(changed, id) == changed.end()) changed.push_back(std::move(id));
    }
    return changed;
}

CataloguedCardNames CardSessionModel::cataloguedCardNames() const {
    return [this](const CardRow& row) {
        const auto root =
            row.destinationRoot ? catalogCardNamesByRoot_.find(*row.destinationRoot) : catalogCardNamesByRoot_.end();
        if (root == catalogCardNamesByRoot_.end()) return std::set<std::string>{};
        const auto camera = root->second.find(row.camName);
        return camera == root->second.end() ? std::set<std::string>{} : camera->second;
    };
}

void CardSessionModel::previewRenamedRows(const std::vector<std::string>& renamed) {
    if (renamed.empty()) return;
    // Their plans were made for the names they had; they are planned again, after the change was applied.
    QMetaObject::invokeMethod(
        this, [this, first = renamed.front()] { previewPlanner_.previewRowsReadyForDestination(first); },
        Qt::QueuedConnection);
}

void CardSessionModel::rowsWereChanged() {
    emit rowsChanged();
    syncCurrentSessionDestination();
}

void CardSessionModel::setBridgeMessage(std::optional<QString> message) {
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

void CardSessionModel::setEjectingRowIds(std::set<std::string> ids) {
    if (ejectingRowIds_ == ids) return;
    ejectingRowIds_ = std::move(ids);
    emit ejectingRowIdsChanged();
}

void CardSessionModel::clearCatalogSetAsideBackup() {
    if (!catalogSetAsideBackup_) return;
    catalogSetAsideBackup_.reset();
    emit catalogSetAsideBackupChanged();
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
    if (!holding) cardRows_.hold();
    std::vector<std::string> renamed;
    if (cardRows_.update(rowId, mutate)) {
        renamed = cardRows_.adjust([this](std::vector<CardRow>& rows) { return settleRows(rows); });
    }
    if (!holding) {
        holdingRowAnnouncements_ = false;
        cardRows_.release();
    }
    previewRenamedRows(renamed);
}

void CardSessionModel::syncCurrentSessionDestination() {
    platform::DefaultsStore& defaults = *services_.defaults;
    const QString stored = defaults.stringValue(keys::CurrentSessionDestination).value_or(QString());
    const std::optional<std::string> selected = selectedDestinationRoot();
    const QString wanted = selected ? QString::fromStdString(*selected) : QString();
    if (wanted != stored) defaults.setValue(keys::CurrentSessionDestination, wanted);
}

std::int64_t CardSessionModel::sourceCardRowCount() const { return std::ranges::count_if(cardRows_.rows(), isCardRow); }

std::optional<std::string> CardSessionModel::selectedDestinationRoot() const {
    auto first = std::ranges::find_if(cardRows_.rows(), isCardRow);
    // With no card row, the session copies what folder sources it has: the first one's destination is the one the
    // status bar names.
    if (first == cardRows_.rows().end()) first = std::ranges::find_if(cardRows_.rows(), &CardRow::isFolderSource);
    if (first == cardRows_.rows().end() || !first->destinationRoot || first->destinationRoot->empty())
        return std::nullopt;
    return first->destinationRoot;
}

std::string CardSessionModel::watchDestinationRoot() const {
    if (sessionDefaultDestinationRoot_) return *sessionDefaultDestinationRoot_;
    const auto first = std::ranges::find_if(
        cardRows_.rows(), [](const CardRow& row) { return isCardRow(row) && row.destinationRoot.has_value(); });
    if (first != cardRows_.rows().end()) return *first->destinationRoot;
    if (const std::optional<QString> last = services_.defaults->stringValue(keys::LastDestinationRoot)) {
        return last->toStdString();
    }
    return QDir::homePath().toStdString();
}

// ---- footer figures ----------------------------------------------------------------------------------------------

QString CardSessionModel::statusBarFreeSpaceLabel() const {
    return app::statusBarFreeSpaceLabel(selectedDestinationRoot(), destinationStatusRoot_, destinationFreeBytes_);
}

RowStatusCounts CardSessionModel::statusBarCounts() const { return app::statusBarCounts(cardRows_.rows()); }

QString CardSessionModel::statusBarLeftStatus() const {
    return app::statusBarLeftStatus(hasIngestedThisSession_, footerStatus_, footerCountsCards_, sourceCardRowCount());
}

QString CardSessionModel::statusBarDestinationLabel() const {
    const std::optional<std::string> root = selectedDestinationRoot();
    return root ? destinationFolderLabel(QString::fromStdString(*root)) : QStringLiteral("--");
}

// ---- start-up ----------------------------------------------------------------------------------------------------

void CardSessionModel::bootstrap(std::function<void()> finished) {
    const auto done = [finished] {
        if (finished) finished();
    };
    if (bridge_) return done();
    BridgeResult<std::shared_ptr<BridgeOperations>> client = services_.bridgeFactory();
    if (!client) {
        const QString reason = describe(client.error());
        setBridgeMessage(reason);
        setBridgeStartup({BridgeStartup::State::failed, reason});
        setFooterStatus(localizedText("Bridge failed to start"));
        return done();
    }
    bridge_ = std::move(*client);
    hydrateInitialDevices([this, done] {
        refreshSelectedDestinationStatus([this, done] {
            startEventDrain(bridge_);
            startDeviceWatch([this, done](bool started) {
                if (started) {
                    setBridgeStartup({BridgeStartup::State::ready, {}});
                    setFooterStatus(localizedText("Bridge ready"));
                }
                done();
            });
        });
    });
}

void CardSessionModel::hydrateInitialDevices(std::function<void()> finished) {
    const auto done = [finished] {
        if (finished) finished();
    };
    if (!bridge_) return done();
    setIsRefreshing(true);
    runInBackground([bridge = bridge_, root = watchDestinationRoot()] { return bridge->listDevices(root); },
                    [this, done](BridgeResult<std::vector<VolumeDevice>> devices) {
                        if (!devices) {
                            setBridgeMessage(describe(devices.error()));
                            setFooterStatus(localizedText("Device list failed"));
                            setIsRefreshing(false);
                            return done();
                        }
                        applyInitialDeviceList(*devices);
                        previewPlanner_.previewRowsReadyForDestination(std::nullopt, [this, done] {
                            setIsRefreshing(false);
                            done();
                        });
                    });
}

void CardSessionModel::refreshSelectedDestinationStatus(std::function<void()> finished) {
    const auto done = [finished] {
        if (finished) finished();
    };
    const std::optional<std::string> root = selectedDestinationRoot();
    if (!root) {
        setDestinationStatus(std::nullopt, std::nullopt);
        return done();
    }
    // The figure of the previous root disappears at once.
    setDestinationStatus(root, std::nullopt);
    // A destination whose drive went away has no free space to show: its folder is on the system disk now.
    if (!bridge_ || destinationIsUnavailable(root)) return done();
    runInBackground([bridge = bridge_, root = *root] { return bridge->destinationStatus(root); },
                    [this, done, root = *root](BridgeResult<DestinationStatus> status) {
                        if (selectedDestinationRoot() != root || destinationIsUnavailable(root)) return done();
                        if (status) {
                            setDestinationStatus(root, status->freeBytes);
                        } else {
                            setDestinationStatus(root, std::nullopt);
                            setBridgeMessage(describe(status.error()));
                        }
                        done();
                    });
}

void CardSessionModel::startDeviceWatch(std::function<void(bool)> finished) {
    if (!bridge_) {
        if (finished) finished(false);
        return;
    }
    deviceWatchStarts_.push_back(std::move(finished));
    if (!deviceWatchStartRunning_) runNextDeviceWatchStart();
}

void CardSessionModel::runNextDeviceWatchStart() {
    if (deviceWatchStarts_.empty()) {
        deviceWatchStartRunning_ = false;
        return;
    }
    deviceWatchStartRunning_ = true;
    // The root is read when this start runs, so a start queued behind another one watches the newest root.
    const std::string root = watchDestinationRoot();
    DeviceWatchRequest request;
    request.destinationRoot = root;
    request.projectId = stableIdentifier("native-project", root);
    request.filterPreset = "recognized-media";
    runInBackground([bridge = bridge_, request] { return bridge->startDeviceWatch(request); },
                    [this](BridgeResult<void> started) {
                        std::function<void(bool)> finished = std::move(deviceWatchStarts_.front());
                        deviceWatchStarts_.pop_front();
                        if (started) {
                            if (cardRows_.rows().empty()) setFooterStatus(localizedText("Watching for cards"));
                        } else {
                            setBridgeMessage(describe(started.error()));
                            setFooterStatus(localizedText("Device watch failed"));
                        }
                        if (finished) finished(started.has_value());
                        runNextDeviceWatchStart();
                    });
}

// ---- event drain -------------------------------------------------------------------------------------------------

void CardSessionModel::startEventDrain(const std::shared_ptr<BridgeOperations>& bridge) {
    if (eventTask_) return;
    eventTask_ = std::make_unique<EventDrain>(
        bridge, this,
        [this](const EventEnvelope& envelope) {
            if (!std::exchange(holdingRowAnnouncements_, true)) cardRows_.hold();
            applyEnvelope(envelope);
        },
        [this](const BridgeClientError& error) { applyEventDrainError(error); },
        [this] {
            runSessions_.flushPendingProgress();
            if (std::exchange(holdingRowAnnouncements_, false)) cardRows_.release();
        });
}

void CardSessionModel::applyEnvelope(const EventEnvelope& envelope) {
    if (envelope.stream == "session") {
        runEvents_.apply(envelope.payload);
        return;
    }
    runSessions_.flushPendingProgress();
    if (const auto* setAside = std::get_if<event::CatalogSetAside>(&envelope.payload)) {
        catalogSetAsideBackup_ = QString::fromStdString(setAside->backupPath);
        emit catalogSetAsideBackupChanged();
        return;
    }
    if (envelope.stream != "device") return;
    if (const auto* mounted = std::get_if<event::Mounted>(&envelope.payload)) {
        // Any volume that arrives may be a destination's drive coming back.
        recheckVacatedDestinations();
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

}  // namespace quivane::app
