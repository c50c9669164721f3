// The operations of one bridge context, one blocking call per command, as an interface so that models can be
// tested against a scripted stand-in (tests/app/support/fake_bridge.hpp) as well as the real BridgeClient.
//
// Every call blocks its thread until the bridge answers and may be made from any thread, also at the same time.
// Failures of every kind arrive as BridgeClientError.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_client/bridge_client_error.hpp"
#include "app/bridge_client/events.hpp"
#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/requests.hpp"

namespace quivane::app {

class BridgeOperations {
public:
    virtual ~BridgeOperations() = default;

    // Mounted volumes; a destination root lets the engine mark the volume that holds it.
    virtual BridgeResult<std::vector<VolumeDevice>> listDevices(const std::optional<std::string>& destinationRoot) = 0;
    // Volumes that can take copies; a volume holding one of `sourcePaths` (a card, a folder added as a source) is
    // never one of them.
    // With `destinationRoot`, every mount of the drive holding it is listed as the assigned destination.
    virtual BridgeResult<std::vector<VolumeCandidate>> listDestinationCandidates(
        const std::vector<std::string>& sourcePaths = {},
        const std::optional<std::string>& destinationRoot = std::nullopt) = 0;
    // Run history of one project, or of every project when projectId holds nothing.
    virtual BridgeResult<std::vector<IngestRunRow>> listIngestRuns(const std::optional<std::string>& projectId) = 0;
    virtual BridgeResult<ClearIngestRunsResult> clearIngestRuns(const std::string& projectId) = 0;
    // Sets aside a catalog the engine cannot read ("catalog_unreadable"), so a new one is begun: the name the file
    // is kept under beside itself, or nothing when the catalog is readable (or missing) and was left alone.
    virtual BridgeResult<std::optional<std::string>> setAsideUnreadableCatalog() = 0;
    // `withWarningDetails`: the receipt also carries the run's warnings, summarized (RunReceipt::warningGroups).
    virtual BridgeResult<RunReceipt> runReceipt(const std::string& projectId, const std::string& runId,
                                                bool withWarningDetails) = 0;
    // The report document of a run: the UTF-8 text the engine produced, unwrapped from the JSON string that
    // carried it. The report data records decode it and keep these exact bytes.
    virtual BridgeResult<std::string> reportDataDocument(const std::string& runId) = 0;
    virtual BridgeResult<DestinationStatus> destinationStatus(const std::string& destinationRoot) = 0;
    // Whether the folder is on the drive it was chosen on now (the query's volume UUID and mount point, when known),
    // or is the folder an unplugged drive left behind, and which of the query's other folders it overlaps: the
    // engine's decision, the one a run makes.
    virtual BridgeResult<DestinationDrive> destinationDrive(const DestinationDriveQuery& query) = 0;
    virtual BridgeResult<PlanPreview> previewSource(const PreviewRequest& request) = 0;
    // Returns once the session runs; its progress and end arrive as events.
    virtual BridgeResult<void> startIngest(const StartIngestRequest& request) = 0;
    virtual BridgeResult<void> verifyRunDestination(const VerifyRunDestinationRequest& request) = 0;
    // Asks a running session to stop; it ends with its "finished" event as a cancelled run. An id that is not
    // running does nothing.
    virtual BridgeResult<void> cancelSession(const std::string& sessionId) = 0;
    virtual BridgeResult<BackupStatus> backupStatus(const BackupStatusRequest& request) = 0;
    // Starts (or replaces) the device watch; volumes arrive as "device" events.
    virtual BridgeResult<void> startDeviceWatch(const DeviceWatchRequest& request) = 0;
    virtual BridgeResult<void> stopDeviceWatch() = 0;
    virtual BridgeResult<void> ejectVolume(const std::string& mountPath) = 0;
    // The next event, waiting up to `wait`; without one in time, the "bridge" stream's NoEvent.
    virtual BridgeResult<EventEnvelope> nextEvent(std::chrono::milliseconds wait) = 0;
};

}  // namespace quivane::app
