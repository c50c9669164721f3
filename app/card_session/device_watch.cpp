// Mounted cards: rows created, refreshed and reconciled from the engine's volume reports, and removed when their
// volume goes away; the device list at start-up and the device watch's starts.
#include "app/card_session/device_watch.hpp"

#include <QMetaObject>
#include <algorithm>

#include "app/base/thread_handoff.hpp"
#include "app/card_session/status_bar_figures.hpp"
#include "app/base/localization.hpp"

namespace quivane::app {

namespace {

std::optional<CardIdentitySnapshot> snapshotOfRow(const CardRow& row) {
    if (row.role != RowRole::sourceCard || !row.mountPath) return std::nullopt;
    CardIdentitySnapshot snapshot;
    snapshot.mountPath = *row.mountPath;
    if (row.state != CardRowState::empty) snapshot.recognizedCardId = row.cardId;
    const std::optional<std::string> identityUuid = row.cardIdentity ? row.cardIdentity->volumeUuid : std::nullopt;
    snapshot.volumeUuid = identityUuid ? identityUuid : row.volumeUuid;
    if (row.cardIdentity) {
        snapshot.volumeSerial = row.cardIdentity->volumeSerial;
        snapshot.fingerprint = row.cardIdentity->fingerprint;
    }
    return snapshot;
}

bool isFolderOrVerifyRow(const CardRow& row) { return row.isFolderSource || row.isVerifyOnly; }

// A ready row whose preview request changed with its volume's report (the card was recognised, or is known by
// other evidence now) loses the plan made for the old request and waits for a new one: a start sends the new
// request, and the engine would plan it differently.
void forgetPlanOfAnotherRequest(const std::optional<PreviewRequest>& planned, const std::optional<PreviewRequest>& now,
                                CardRow& row) {
    if (row.state != CardRowState::ready || !row.plan || planned == now) return;
    row.plan.reset();
    row.progress = RowProgress{};
    row.state = CardRowState::detected;
}

// A card back in a kept row whose run is over: what that run left (its plan, progress and failure) is history, and
// the row plans the card again as it is now, so it shows what is left to copy.
void startAfreshForReturningCard(CardRow& row) {
    row.plan.reset();
    row.progress = RowProgress{};
    row.currentFile.reset();
    row.verifiedFiles = 0;
    row.verifiedBytes = 0;
    row.issueSummary.reset();
    row.issueSummaryHelp.reset();
    row.issueTone.reset();
    row.remedy = ReasonRemedy::none;
    row.filesFailed = 0;
    clearSafetyBackupFigures(row);
    row.state = CardRowState::detected;
}

// A card row kept on screen after its card went away (its session was interrupted or had finished) that `device`
// is the same card as. The catalog may have come to know the card meanwhile, so its id is now built from the
// recognised card and no longer matches; the id the card would have without being recognised, or the recognised
// card id the row already carries, still does.
std::optional<std::size_t> keptRowOfReturningCard(const VolumeDevice& device,
                                                  const CardIdentityCollisionContext& context,
                                                  std::span<const CardRow> rows) {
    VolumeDevice unrecognized = device;
    unrecognized.recognizedCard.reset();
    const std::string formerId = mountedCardRowId(unrecognized, context);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CardRow& row = rows[i];
        if (isFolderOrVerifyRow(row) || row.mountPath || row.state == CardRowState::empty) continue;
        if (row.id == formerId || (device.recognizedCard && row.recognizedCard &&
                                   row.recognizedCard->cardId == device.recognizedCard->cardId)) {
            return i;
        }
    }
    return std::nullopt;
}

QString describe(const BridgeClientError& error) { return QString::fromStdString(error.description()); }

}  // namespace

DeviceWatch::DeviceWatch(QObject* context, const CardRows& rows, PreviewPlanner& previews, RowRemoval& removal,
                         DestinationVolumes& volumes, SessionDestinations& destinations, const StartRequests& requests,
                         Hooks hooks)
    : context_(context),
      rows_(rows),
      previews_(previews),
      removal_(removal),
      volumes_(volumes),
      destinations_(destinations),
      requests_(requests),
      hooks_(std::move(hooks)) {}

CardIdentityCollisionContext DeviceWatch::currentSourceCollisionContext(
    const std::optional<VolumeDevice>& including) const {
    std::vector<CardIdentitySnapshot> snapshots;
    for (const CardRow& row : rows_.rows()) {
        if (std::optional<CardIdentitySnapshot> snapshot = snapshotOfRow(row)) snapshots.push_back(*snapshot);
    }
    if (including && including->role == VolumeRole::sourceCard) {
        std::erase_if(snapshots, [&](const CardIdentitySnapshot& s) { return s.mountPath == including->mountPath; });
        snapshots.push_back(CardIdentitySnapshot::of(*including));
    }
    return CardIdentityCollisionContext(snapshots);
}

void DeviceWatch::footerAfterDeviceChange() {
    const std::int64_t cards = countSourceCardRows(rows_.rows());
    hooks_.setCardCountFooterStatus(cards > 0 ? localizedSourceDetectionFooterStatus(cards)
                                              : localizedText("No inserted card found"));
}

void DeviceWatch::upsertMountedDevice(const VolumeDevice& device) {
    const CardIdentityCollisionContext context = currentSourceCollisionContext(device);
    const bool collides =
        recognizedCardCollidesWithConcurrentMountedRow(device.recognizedCard, device.mountPath, rows_.rows());
    const std::string mountPathId = stableIdentifier("card", device.mountPath);
    std::optional<std::size_t> index =
        mountedRowIndex(device.mountPath, mountedCardRowId(device, context, collides), rows_.rows());
    // A card back after it was pulled takes over its kept row and keeps the row's id, so the run it was part of
    // still reaches it; once that run is over, the row plans the card again.
    std::optional<std::string> keptId;
    if (!index) {
        index = keptRowOfReturningCard(device, context, rows_.rows());
        if (index) keptId = rows_.rows()[*index].id;
    }
    // Two cards can yield one identity text (the same volume UUID and no fingerprint). The row that holds the id
    // first keeps it and this card is known by its mount path, so starts, ejects and events reach the right row.
    const auto heldByAnotherRow = [&](const std::string& id) {
        for (std::size_t i = 0; i < rows_.rows().size(); ++i) {
            if (rows_.rows()[i].id == id && i != index) return true;
        }
        return false;
    };

    std::vector<CardRow> rows = rows_.rows();
    std::string rowId;
    if (!index) {
        rowId = mountedCardRowId(device, context);
        if (heldByAnotherRow(rowId)) rowId = mountPathId;
        rows.push_back(freshMountedCardRow(device, rowId, nextGeneratedCamIndex(rows_.rows()),
                                           destinations_.sessionDefaultRoot(), collides));
        rows.back().destinationDrive = destinations_.sessionDefaultDrive();
    } else {
        rowId = keptId ? *keptId : mountedCardRowId(device, context, collides);
        if (heldByAnotherRow(rowId)) rowId = mountPathId;
        // A start, a session, a safety-backup follow-up or an eject under way reaches its row by the row's id. The
        // card may have become known to the catalog meanwhile (its run marks it), which gives it another id: the
        // row keeps the one they were given, or nothing they report would reach it.
        const bool workUnderWay = hooks_.workUnderWay(rows[*index].id);
        if (workUnderWay) rowId = rows[*index].id;
        // A row kept after its card went away (found by its id or as the returning card's) gets its card back.
        const bool returning =
            !rows[*index].mountPath && rows[*index].state != CardRowState::empty && !isFolderOrVerifyRow(rows[*index]);
        CardRow refreshed = updatingRow(rows[*index], device, rowId, collides);
        keepOwnDestinationRecognition(rows[*index], refreshed);
        if (returning && !workUnderWay) startAfreshForReturningCard(refreshed);
        destinations_.applySessionDefault(refreshed);
        forgetPlanOfAnotherRequest(requests_.previewRequest(rows[*index]), requests_.previewRequest(refreshed),
                                   refreshed);
        rows[*index] = std::move(refreshed);
    }
    hooks_.setRows(std::move(rows));
    footerAfterDeviceChange();
    // The preview starts after the current event was applied.
    QMetaObject::invokeMethod(
        context_, [this, rowId] { previews_.previewRowsReadyForDestination(rowId); }, Qt::QueuedConnection);
}

void DeviceWatch::removeUnmountedDevice(const VolumeDevice& device) {
    const CardIdentityCollisionContext context = currentSourceCollisionContext(device);
    const std::string rowId = mountedCardRowId(device, context);
    const QString message =
        localizedFormat("Source card was unmounted during ingest: %1$@", {QString::fromStdString(device.mountPath)});
    const RowRemovalOutcome outcome = removal_.removeRows(rowId, device.mountPath, message);
    if (outcome.removed > 0 || outcome.interrupted > 0 || outcome.finished > 0)
        removal_.updateFooterAfterRemoval(outcome);
}

void DeviceWatch::removeUnmountedVolume(const QString& path) {
    const QString message = localizedFormat("Source volume was unmounted during ingest: %1$@", {path});
    const RowRemovalOutcome outcome = removal_.removeRows(std::nullopt, path.toStdString(), message);
    if (outcome.removed > 0 || outcome.interrupted > 0 || outcome.finished > 0)
        removal_.updateFooterAfterRemoval(outcome);
    // The volume may also have held destinations.
    volumes_.markUnavailable(path.toStdString());
}

void DeviceWatch::applyInitialDeviceList(const std::vector<VolumeDevice>& devices) {
    std::vector<VolumeDevice> cards;
    std::ranges::copy_if(devices, std::back_inserter(cards),
                         [](const VolumeDevice& device) { return device.role == VolumeRole::sourceCard; });
    const CardIdentityCollisionContext context = CardIdentityCollisionContext::ofDevices(cards);
    std::set<std::string> oldIds;
    for (const CardRow& row : rows_.rows())
        oldIds.insert(row.id);

    std::vector<CardRow> result;
    if (cards.empty()) {
        std::ranges::copy_if(rows_.rows(), std::back_inserter(result), isFolderOrVerifyRow);
    } else {
        std::set<std::string> usedMountPaths;
        std::set<std::string> usedIds;
        const auto unused = [&](const VolumeDevice& device) { return !usedMountPaths.contains(device.mountPath); };
        for (const CardRow& row : rows_.rows()) {
            if (isFolderOrVerifyRow(row)) {
                result.push_back(row);
                usedIds.insert(row.id);
                continue;
            }
            const VolumeDevice* match = nullptr;
            for (const VolumeDevice& device : cards) {
                if (unused(device) && row.mountPath == device.mountPath) {
                    match = &device;
                    break;
                }
            }
            // A row whose card went away gets it back at whatever path it has now, unless another mounted row
            // still holds that id.
            for (const VolumeDevice& device : cards) {
                if (match != nullptr) break;
                if (unused(device) && mountedCardRowId(device, context) == row.id &&
                    !rowIdIsClaimedByDifferentMountedRow(row.id, device.mountPath, rows_.rows())) {
                    match = &device;
                }
            }
            bool returning = false;
            for (const VolumeDevice& device : cards) {
                if (match != nullptr) break;
                if (unused(device) && keptRowOfReturningCard(device, context, std::span(&row, 1))) {
                    match = &device;
                    returning = true;
                }
            }
            if (match == nullptr) continue;
            const bool collides =
                recognizedCardCollidesWithConcurrentMountedRow(match->recognizedCard, match->mountPath, result);
            const std::string rowId = returning ? row.id : mountedCardRowId(*match, context, collides);
            usedMountPaths.insert(match->mountPath);
            usedIds.insert(rowId);
            CardRow refreshed = updatingRow(row, *match, rowId, collides);
            keepOwnDestinationRecognition(row, refreshed);
            destinations_.applySessionDefault(refreshed);
            forgetPlanOfAnotherRequest(requests_.previewRequest(row), requests_.previewRequest(refreshed), refreshed);
            result.push_back(std::move(refreshed));
        }
        for (const VolumeDevice& device : cards) {
            if (!unused(device)) continue;
            const bool collides =
                recognizedCardCollidesWithConcurrentMountedRow(device.recognizedCard, device.mountPath, result);
            const std::string rowId = mountedCardRowId(device, context, collides);
            // A card whose id is taken already adds no second row.
            if (usedIds.contains(rowId)) continue;
            usedMountPaths.insert(device.mountPath);
            usedIds.insert(rowId);
            result.push_back(freshMountedCardRow(device, mountedCardRowId(device, context),
                                                 nextGeneratedCamIndex(result), destinations_.sessionDefaultRoot(),
                                                 collides));
            result.back().destinationDrive = destinations_.sessionDefaultDrive();
        }
    }
    hooks_.setRows(std::move(result));
    for (const std::string& id : oldIds) {
        if (std::ranges::find(rows_.rows(), id, &CardRow::id) == rows_.rows().end()) removal_.clearLifecycleState(id);
    }
    footerAfterDeviceChange();
}

// ---- the device list and the device watch ------------------------------------------------------------------------

void DeviceWatch::hydrateInitialDevices(std::function<void()> finished) {
    const auto done = [finished] {
        if (finished) finished();
    };
    const std::shared_ptr<BridgeOperations> bridge = hooks_.bridge();
    if (!bridge) return done();
    hooks_.setIsRefreshing(true);
    runOffMainThread(
        context_, [bridge, root = destinations_.watchRoot()] { return bridge->listDevices(root); },
        [this, done](BridgeResult<std::vector<VolumeDevice>> devices) {
            if (!devices) {
                hooks_.setBridgeMessage(describe(devices.error()));
                hooks_.setFooterStatus(localizedText("Device list failed"));
                hooks_.setIsRefreshing(false);
                return done();
            }
            applyInitialDeviceList(*devices);
            previews_.previewRowsReadyForDestination(std::nullopt, [this, done] {
                hooks_.setIsRefreshing(false);
                done();
            });
        });
}

void DeviceWatch::start(std::function<void(bool)> finished) {
    if (!hooks_.bridge()) {
        if (finished) finished(false);
        return;
    }
    starts_.push_back(std::move(finished));
    if (!startRunning_) runNextStart();
}

void DeviceWatch::runNextStart() {
    if (starts_.empty()) {
        startRunning_ = false;
        return;
    }
    startRunning_ = true;
    // The root is read when this start runs, so a start queued behind another one watches the newest root.
    const std::string root = destinations_.watchRoot();
    DeviceWatchRequest request;
    // No project of the window's own: the engine recognises cards in the project of the destination root itself.
    request.destinationRoot = root;
    request.filterPreset = "recognized-media";
    runOffMainThread(
        context_, [bridge = hooks_.bridge(), request] { return bridge->startDeviceWatch(request); },
        [this](BridgeResult<void> started) {
            std::function<void(bool)> finished = std::move(starts_.front());
            starts_.pop_front();
            if (started) {
                if (rows_.rows().empty()) hooks_.setFooterStatus(localizedText("Watching for cards"));
            } else {
                hooks_.setBridgeMessage(describe(started.error()));
                hooks_.setFooterStatus(localizedText("Device watch failed"));
            }
            if (finished) finished(started.has_value());
            runNextStart();
        });
}

}  // namespace quivane::app
