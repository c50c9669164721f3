// The engine's watch of the card volumes and the rows it keeps: the initial device list, the device watch's starts
// (one after another, so the start asked for last is the one left running), and the rows of mounted cards created,
// refreshed and reconciled from the volume reports and removed when their volume goes away. Holds the queue of
// watch starts.
//
// Owned by the card session model, which hands it what it needs (its Hooks) and the parts it asks: the previews of
// the rows, their removal, the destinations and the start requests. Main thread only; the bridge calls run on a
// background thread and their replies are dropped once `context` is gone.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_client/bridge_operations.hpp"
#include "app/card_session/card_row.hpp"
#include "app/card_session/card_rows.hpp"
#include "app/card_session/destination_volumes.hpp"
#include "app/card_session/preview_planner.hpp"
#include "app/card_session/row_identity.hpp"
#include "app/card_session/row_removal.hpp"
#include "app/card_session/session_destinations.hpp"
#include "app/card_session/start_requests.hpp"

namespace quivane::app {

class DeviceWatch {
public:
    struct Hooks {
        // The long-lived bridge client; none before start-up.
        std::function<std::shared_ptr<BridgeOperations>()> bridge;
        // Replaces the rows as one change.
        std::function<void(std::vector<CardRow>)> setRows;
        std::function<void(const QString&)> setFooterStatus;
        // A card-count text as the footer status.
        std::function<void(const QString&)> setCardCountFooterStatus;
        std::function<void(const QString&)> setBridgeMessage;
        std::function<void(bool)> setIsRefreshing;
        // Whether a start, a session, a safety-backup follow-up or an eject of the row is under way.
        std::function<bool(const std::string& rowId)> workUnderWay;
    };

    // The parts given must outlive this.
    DeviceWatch(QObject* context, const CardRows& rows, PreviewPlanner& previews, RowRemoval& removal,
                DestinationVolumes& volumes, SessionDestinations& destinations, const StartRequests& requests,
                Hooks hooks);

    // See CardSessionModel: hydrateInitialDevices, startDeviceWatch, upsertMountedDevice, removeUnmountedDevice,
    // applyInitialDeviceList, removeUnmountedVolume and currentSourceCollisionContext.
    void hydrateInitialDevices(std::function<void()> finished);
    void start(std::function<void(bool started)> finished);
    void upsertMountedDevice(const VolumeDevice& device);
    void removeUnmountedDevice(const VolumeDevice& device);
    void applyInitialDeviceList(const std::vector<VolumeDevice>& devices);
    void removeUnmountedVolume(const QString& path);
    CardIdentityCollisionContext currentSourceCollisionContext(const std::optional<VolumeDevice>& including) const;
    // The footer after the set of source rows changed: "N source cards detected", else "No inserted card found".
    void footerAfterDeviceChange();

private:
    void runNextStart();

    QObject* context_;
    const CardRows& rows_;
    PreviewPlanner& previews_;
    RowRemoval& removal_;
    DestinationVolumes& volumes_;
    SessionDestinations& destinations_;
    const StartRequests& requests_;
    Hooks hooks_;
    // Device-watch starts waiting to run, oldest first; one runs at a time.
    std::deque<std::function<void(bool)>> starts_;
    bool startRunning_ = false;
};

}  // namespace quivane::app
