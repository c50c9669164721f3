// BridgeClient: the application's way into the engine. One client owns one bridge context for its whole life
// and turns each command into one blocking, typed call (BridgeOperations).
//
// Thread-safety: the client keeps no state but its context, and the context is safe for concurrent use, so any
// number of threads may call it at once. It must not be destroyed while another thread is inside a call.
// Destroying it shuts the context down (stops the device watch, checkpoints the catalogs) and then frees it, once,
// on the destroying thread; neither step waits for running sessions, which keep going without a reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/bridge_client/bridge_call.hpp"
#include "app/bridge_client/bridge_operations.hpp"

namespace quivane::app {

class BridgeClient final : public BridgeOperations {
public:
    // Creates the context. appSupportDir nothing: the engine's own folder. volumesRoot nothing: the engine's
    // removable-media folder (the long-lived client of the main window passes nothing; a launch argument can point
    // the application at another folder). contextCreateFailed when the bridge gives no context.
    static BridgeResult<std::unique_ptr<BridgeClient>> create(const std::optional<std::string>& appSupportDir,
                                                              std::uint64_t deviceWatchPollMillis,
                                                              const std::optional<std::string>& volumesRoot = {});
    ~BridgeClient() override;
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    qv_context_t* context() const { return context_; }

    BridgeResult<std::vector<VolumeDevice>> listDevices(const std::optional<std::string>& destinationRoot) override;
    BridgeResult<std::vector<VolumeCandidate>> listDestinationCandidates(
        const std::vector<std::string>& sourcePaths = {},
        const std::optional<std::string>& destinationRoot = std::nullopt) override;
    BridgeResult<std::vector<IngestRunRow>> listIngestRuns(const std::optional<std::string>& projectId) override;
    BridgeResult<ClearIngestRunsResult> clearIngestRuns(const std::string& projectId) override;
    BridgeResult<std::optional<std::string>> setAsideUnreadableCatalog() override;
    BridgeResult<RunReceipt> runReceipt(const std::string& projectId, const std::string& runId,
                                        bool withWarningDetails) override;
    BridgeResult<std::string> reportDataDocument(const std::string& runId) override;
    BridgeResult<DestinationStatus> destinationStatus(const std::string& destinationRoot) override;
    BridgeResult<DestinationDrive> destinationDrive(const DestinationDriveQuery& query) override;
    BridgeResult<PlanPreview> previewSource(const PreviewRequest& request) override;
    BridgeResult<void> startIngest(const StartIngestRequest& request) override;
    BridgeResult<void> verifyRunDestination(const VerifyRunDestinationRequest& request) override;
    BridgeResult<BackupStatus> backupStatus(const BackupStatusRequest& request) override;
    BridgeResult<void> startDeviceWatch(const DeviceWatchRequest& request) override;
    BridgeResult<void> stopDeviceWatch() override;
    BridgeResult<void> ejectVolume(const std::string& mountPath) override;
    BridgeResult<void> cancelSession(const std::string& sessionId) override;
    BridgeResult<EventEnvelope> nextEvent(std::chrono::milliseconds wait) override;

private:
    explicit BridgeClient(qv_context_t* context) : context_(context) {}

    qv_context_t* context_;
};

// Makes one client per piece of short-lived work (a candidate list, the report data of a project); models hold
// one so tests can hand them fakes.
using BridgeClientFactory = std::function<BridgeResult<std::shared_ptr<BridgeOperations>>()>;
BridgeClientFactory bridgeClientFactory(std::optional<std::string> appSupportDir, std::uint64_t deviceWatchPollMillis,
                                        std::optional<std::string> volumesRoot = {});

// The MediaInfo probe, which needs no context. Every failure (status, decoding, a null reply) gives nothing; the
// error buffer is never read.
class MediaInfoBridge {
public:
    using ProbeExport = qv_result_t (*)(const std::uint8_t*, std::size_t);
    static std::optional<MediaInfoVideoFormat> videoFormat(const std::string& path,
                                                           ProbeExport probe = qv_mediainfo_video_format_json,
                                                           BufferRelease release = qv_buffer_free);
};

}  // namespace quivane::app
