// A bridge client that passes every call on to the real one and keeps count of what the model has under way: its
// calls still running, the device watches it started and the "mounted" announcements it has taken in. Tests wait on
// these counts, so a wait ends when the model has handled what the bridge told it, not after a guessed time.
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <variant>

#include "app/bridge_client/bridge_client.hpp"
#include "app/bridge_client/bridge_operations.hpp"

namespace quivane::app::testing {

// What every client made by one observed factory has under way.
struct BridgeActivity {
    std::atomic<int> watchesStarted{0};
    // "mounted" events the model has taken in: the event drain takes a batch with one waiting pull and the rest
    // without waiting, and pulls with a wait again only once the model has applied the whole batch.
    std::atomic<int> announcementsApplied{0};
    std::atomic<int> mountedHandedOver{0};
    std::atomic<bool> eventHandedOver{false};
    // Calls made through the client other than the event pulls: a call that starts and ends between two looks at the
    // thread pool shows here.
    std::atomic<int> callsMade{0};

    // Every device watch started so far has had each of its `cards` announcements applied, and no event is being
    // handed to the model.
    bool announcementsIn(int cards) const {
        return !eventHandedOver.load() && announcementsApplied.load() >= watchesStarted.load() * cards;
    }
};

class ObservedBridge final : public BridgeOperations {
public:
    ObservedBridge(std::shared_ptr<BridgeOperations> real, std::shared_ptr<BridgeActivity> activity)
        : real_(std::move(real)), activity_(std::move(activity)) {}

    BridgeResult<std::vector<VolumeDevice>> listDevices(const std::optional<std::string>& root) override {
        return counted().listDevices(root);
    }
    BridgeResult<std::vector<VolumeCandidate>> listDestinationCandidates(
        const std::vector<std::string>& sourcePaths = {},
        const std::optional<std::string>& destinationRoot = std::nullopt) override {
        return counted().listDestinationCandidates(sourcePaths, destinationRoot);
    }
    BridgeResult<std::vector<IngestRunRow>> listIngestRuns(const std::optional<std::string>& projectId) override {
        return counted().listIngestRuns(projectId);
    }
    BridgeResult<ClearIngestRunsResult> clearIngestRuns(const std::string& projectId) override {
        return counted().clearIngestRuns(projectId);
    }
    BridgeResult<std::optional<std::string>> setAsideUnreadableCatalog() override {
        return counted().setAsideUnreadableCatalog();
    }
    BridgeResult<RunReceipt> runReceipt(const std::string& projectId, const std::string& runId,
                                        bool withWarningDetails) override {
        return counted().runReceipt(projectId, runId, withWarningDetails);
    }
    BridgeResult<std::string> reportDataDocument(const std::string& runId) override {
        return counted().reportDataDocument(runId);
    }
    BridgeResult<DestinationStatus> destinationStatus(const std::string& root) override {
        return counted().destinationStatus(root);
    }
    BridgeResult<DestinationDrive> destinationDrive(const DestinationDriveQuery& query) override {
        return counted().destinationDrive(query);
    }
    BridgeResult<PlanPreview> previewSource(const PreviewRequest& request) override {
        return counted().previewSource(request);
    }
    BridgeResult<void> startIngest(const StartIngestRequest& request) override {
        return counted().startIngest(request);
    }
    BridgeResult<void> verifyRunDestination(const VerifyRunDestinationRequest& request) override {
        return counted().verifyRunDestination(request);
    }
    BridgeResult<BackupStatus> backupStatus(const BackupStatusRequest& request) override {
        return counted().backupStatus(request);
    }
    BridgeResult<void> startDeviceWatch(const DeviceWatchRequest& request) override {
        BridgeResult<void> started = counted().startDeviceWatch(request);
        if (started) ++activity_->watchesStarted;
        return started;
    }
    BridgeResult<void> stopDeviceWatch() override { return counted().stopDeviceWatch(); }
    BridgeResult<void> ejectVolume(const std::string& mountPath) override { return counted().ejectVolume(mountPath); }
    BridgeResult<void> cancelSession(const std::string& sessionId) override {
        return counted().cancelSession(sessionId);
    }
    BridgeResult<EventEnvelope> nextEvent(std::chrono::milliseconds wait) override {
        // Asked again with a wait: the batch handed over last has been applied.
        if (wait.count() > 0) {
            activity_->announcementsApplied += activity_->mountedHandedOver.exchange(0);
            activity_->eventHandedOver = false;
        }
        BridgeResult<EventEnvelope> next = real_->nextEvent(wait);
        if (next && std::holds_alternative<event::NoEvent>(next->payload)) return next;
        if (next && next->stream == "device") {
            if (const auto* mounted = std::get_if<event::Mounted>(&next->payload)) {
                if (mounted->device.role == VolumeRole::sourceCard) ++activity_->mountedHandedOver;
            }
        }
        activity_->eventHandedOver = true;
        return next;
    }

private:
    // The real client, with the call counted.
    BridgeOperations& counted() {
        ++activity_->callsMade;
        return *real_;
    }

    std::shared_ptr<BridgeOperations> real_;
    std::shared_ptr<BridgeActivity> activity_;
};

// `factory`'s clients, observed into `activity`.
inline BridgeClientFactory observedBridgeFactory(BridgeClientFactory factory,
                                                 std::shared_ptr<BridgeActivity> activity) {
    return [factory = std::move(factory), activity]() -> BridgeResult<std::shared_ptr<BridgeOperations>> {
        BridgeResult<std::shared_ptr<BridgeOperations>> client = factory();
        if (!client) return client;
        return std::shared_ptr<BridgeOperations>(std::make_shared<ObservedBridge>(std::move(*client), activity));
    };
}

// Waits, thirty seconds at most, until the model is at rest: each started device watch's announcement of the
// `cards` cards already listed has been applied, no call to the bridge runs, and nothing handed back from one is
// still waiting for the main thread. The bridge's calls run on the global thread pool and hand their result to the
// main thread before their worker is free again, so an idle pool after the handed-back results were delivered means
// nothing the model started is still under way.
inline bool awaitModelAtRest(const BridgeActivity& activity, int cards = 1) {
    QThreadPool* pool = QThreadPool::globalInstance();
    const auto idle = [&] { return activity.announcementsIn(cards) && pool->activeThreadCount() == 0; };
    const bool atRest = QTest::qWaitFor(
        [&] {
            if (!idle()) return false;
            // A result or a task queued for the main thread (a preview an announcement asked for) runs now; it may
            // start another call.
            const int calls = activity.callsMade.load();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents();
            // A call started there may already have ended and handed its result back to the main thread, with the
            // pool idle again: the model is at rest only when no call was made meanwhile.
            return idle() && activity.callsMade.load() == calls;
        },
        30000);
    if (!atRest) {
        // What held it, for the one who reads the failure.
        ADD_FAILURE() << "not at rest: " << activity.announcementsApplied.load() << " announcements applied of "
                      << activity.watchesStarted.load() << " watches x " << cards << " cards, an event "
                      << (activity.eventHandedOver.load() ? "handed over" : "not handed over") << ", "
                      << pool->activeThreadCount() << " pool threads busy, " << activity.callsMade.load()
                      << " calls made";
    }
    return atRest;
}

}  // namespace quivane::app::testing
