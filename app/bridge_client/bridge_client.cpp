/*
 * Implements the bridge operations over one bridge context. Each method builds its arguments,
 * calls one export through callExport, and decodes the reply as a list, a record or nothing. A
 * failed call passes its error through unchanged, and a reply that cannot be read becomes
 * invalidPayload. The context is made by create and is shut down and freed when the client is
 * destroyed; the factory makes a new client, with its own context, on each call.
 */
#include "app/bridge_client/bridge_client.hpp"

#include <algorithm>
#include <limits>

namespace quivane::app {

namespace {

// Decodes the reply as a list of T through listFromJson; the call's own error comes back as it is,
// before any decoding.
template <class T>
BridgeResult<std::vector<T>> decodeList(const BridgeResult<std::string>& reply) {
    if (!reply) return std::unexpected(reply.error());
    return decodeReply(*reply, [](const Json& v) { return listFromJson<T>(v); });
}

// The same for one record, read by T::fromJson.
template <class T>
BridgeResult<T> decodeRecord(const BridgeResult<std::string>& reply) {
    if (!reply) return std::unexpected(reply.error());
    return decodeReply(*reply, [](const Json& v) { return T::fromJson(v); });
}

// For exports that answer only with success or failure: the reply bytes are never read, so any
// body is accepted.
BridgeResult<void> noReply(const BridgeResult<std::string>& reply) {
    if (!reply) return std::unexpected(reply.error());
    return {};
}

}  // namespace

BridgeResult<std::unique_ptr<BridgeClient>> BridgeClient::create(const std::optional<std::string>& appSupportDir,
                                                                 std::uint64_t deviceWatchPollMillis,
                                                                 const std::optional<std::string>& volumesRoot) {
    const BridgeContextConfiguration configuration{appSupportDir, volumesRoot, deviceWatchPollMillis};
    std::string text;
    // Encoding the configuration can throw; that gives invalidPayload and no context is created. A
    // null context from the bridge gives contextCreateFailed.
    try {
        text = configuration.toJson().dump();
    } catch (const Json::exception& e) {
        return std::unexpected(BridgeClientError::invalidPayload(e.what()));
    }
    qv_context_t* context = qv_context_create(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (context == nullptr) return std::unexpected(BridgeClientError::contextCreateFailed());
    return std::unique_ptr<BridgeClient>(new BridgeClient(context));
}

// The context is shut down before it is freed, each once, for the one context this client holds.
BridgeClient::~BridgeClient() {
    qv_context_shutdown(context_);
    qv_context_free(context_);
}

BridgeResult<std::vector<VolumeDevice>> BridgeClient::listDevices(const std::optional<std::string>& destinationRoot) {
    return decodeList<VolumeDevice>(
        callExport(context_, qv_list_devices_json, arguments::listDevices(destinationRoot)));
}

BridgeResult<std::vector<VolumeCandidate>> BridgeClient::listDestinationCandidates(
    const std::vector<std::string>& sourcePaths, const std::optional<std::string>& destinationRoot) {
    return decodeList<VolumeCandidate>(callExport(context_, qv_list_destination_candidates_json,
                                                  arguments::listDestinationCandidates(sourcePaths, destinationRoot)));
}

BridgeResult<std::vector<IngestRunRow>> BridgeClient::listIngestRuns(const std::optional<std::string>& projectId) {
    return decodeList<IngestRunRow>(
        callExport(context_, qv_list_ingest_runs_json, arguments::listIngestRuns(projectId)));
}

BridgeResult<ClearIngestRunsResult> BridgeClient::clearIngestRuns(const std::string& projectId) {
    return decodeRecord<ClearIngestRunsResult>(
        callExport(context_, qv_clear_ingest_runs_json, arguments::clearIngestRuns(projectId)));
}

// Sends its own arguments through the same export as clearIngestRuns and reads only setAsidePath
// from the reply. The reply must be a JSON object, and anything else gives invalidPayload.
BridgeResult<std::optional<std::string>> BridgeClient::setAsideUnreadableCatalog() {
    const auto reply = callExport(context_, qv_clear_ingest_runs_json, arguments::setAsideUnreadableCatalog());
    if (!reply) return std::unexpected(reply.error());
    return decodeReply(*reply, [](const Json& v) {
        objectValue(v, "the clear result");
        return optionalText(v, "setAsidePath");
    });
}

BridgeResult<RunReceipt> BridgeClient::runReceipt(const std::string& projectId, const std::string& runId,
                                                  bool withWarningDetails) {
    return decodeRecord<RunReceipt>(
        callExport(context_, qv_run_receipt_json, arguments::runReceipt(projectId, runId, withWarningDetails)));
}

// The reply is JSON whose value is the document as a text. That text must also be valid UTF-8, or
// the result is invalidPayload "Report data was not valid UTF-8".
BridgeResult<std::string> BridgeClient::reportDataDocument(const std::string& runId) {
    const auto reply = callExport(context_, qv_report_data_for_run_json, arguments::reportDataForRun(runId));
    if (!reply) return std::unexpected(reply.error());
    auto text = decodeReply(*reply, [](const Json& v) { return textValue(v, "the report document"); });
    // A decode fault is returned before the UTF-8 check.
    if (!text) return text;
    if (!isValidUtf8(*text))
        return std::unexpected(BridgeClientError::invalidPayload("Report data was not valid UTF-8"));
    return text;
}

BridgeResult<DestinationDrive> BridgeClient::destinationDrive(const DestinationDriveQuery& query) {
    return decodeRecord<DestinationDrive>(
        callExport(context_, qv_destination_drive_json, arguments::destinationDrive(query)));
}

BridgeResult<DestinationStatus> BridgeClient::destinationStatus(const std::string& destinationRoot) {
    return decodeRecord<DestinationStatus>(
        callExport(context_, qv_get_destination_status_json, arguments::destinationStatus(destinationRoot)));
}

BridgeResult<PlanPreview> BridgeClient::previewSource(const PreviewRequest& request) {
    return decodeRecord<PlanPreview>(callExport(context_, qv_preview_source_json, arguments::previewSource(request)));
}

BridgeResult<void> BridgeClient::startIngest(const StartIngestRequest& request) {
    return noReply(callExport(context_, qv_start_ingest_json, arguments::startIngest(request)));
}

BridgeResult<void> BridgeClient::verifyRunDestination(const VerifyRunDestinationRequest& request) {
    return noReply(callExport(context_, qv_verify_run_destination_json, arguments::verifyRunDestination(request)));
}

BridgeResult<BackupStatus> BridgeClient::backupStatus(const BackupStatusRequest& request) {
    return decodeRecord<BackupStatus>(
        callExport(context_, qv_get_mirror_status_json, arguments::backupStatus(request)));
}

BridgeResult<void> BridgeClient::startDeviceWatch(const DeviceWatchRequest& request) {
    return noReply(callExport(context_, qv_start_device_watch_json, arguments::startDeviceWatch(request)));
}

BridgeResult<void> BridgeClient::stopDeviceWatch() {
    return noReply(callExport(context_, qv_stop_device_watch_json, arguments::stopDeviceWatch()));
}

BridgeResult<void> BridgeClient::ejectVolume(const std::string& mountPath) {
    return noReply(callExport(context_, qv_eject_volume_json, arguments::ejectVolume(mountPath)));
}

BridgeResult<void> BridgeClient::cancelSession(const std::string& sessionId) {
    return noReply(callExport(context_, qv_cancel_session_json, arguments::cancelSession(sessionId)));
}

BridgeResult<EventEnvelope> BridgeClient::nextEvent(std::chrono::milliseconds wait) {
    // The wait is clamped to what a 32-bit count of milliseconds holds: a negative wait becomes 0,
    // and 5,000,000,000 ms becomes 4,294,967,295. No arguments are sent, so takeResult is called
    // directly instead of callExport.
    const auto millis = static_cast<std::uint32_t>(
        std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, std::numeric_limits<std::uint32_t>::max()));
    return decodeRecord<EventEnvelope>(takeResult(qv_event_next_json(context_, millis)));
}

BridgeClientFactory bridgeClientFactory(std::optional<std::string> appSupportDir, std::uint64_t deviceWatchPollMillis,
                                        std::optional<std::string> volumesRoot) {
    // Captures the three settings by copy, so the factory outlives the caller's values. Each call
    // creates a new client and hands it over as shared ownership through its BridgeOperations
    // base, or passes the creation error on.
    return [=]() -> BridgeResult<std::shared_ptr<BridgeOperations>> {
        auto client = BridgeClient::create(appSupportDir, deviceWatchPollMillis, volumesRoot);
        if (!client) return std::unexpected(client.error());
        return std::shared_ptr<BridgeOperations>(std::move(*client));
    };
}

// Probes a file without a bridge context. Every failure gives nullopt: a request that cannot be
// encoded, a non-zero status or an unreadable reply. The error bytes are released without being
// read.
std::optional<MediaInfoVideoFormat> MediaInfoBridge::videoFormat(const std::string& path, ProbeExport probe,
                                                                 BufferRelease release) {
    std::string request;
    try {
        request = arguments::mediaInfoVideoFormat(path).dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    const qv_result_t result = probe(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
    // The reply is copied before both buffers are released, as in takeResult.
    const std::string data = result.data != nullptr && result.data_len > 0
                                 ? std::string(reinterpret_cast<const char*>(result.data), result.data_len)
                                 : std::string();
    release(result.data, result.data_len);
    release(result.error, result.error_len);
    if (result.status != 0) return std::nullopt;
    try {
        const Json reply = parseJsonDocument(data);
        // A JSON null reply gives no format, the same as a failure.
        if (reply.is_null()) return std::nullopt;
        return MediaInfoVideoFormat::fromJson(reply);
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

}  // namespace quivane::app
