// The commands whose engine side is still being built answer "engine_error" until it lands.
#include "bridge/src/commands.hpp"

namespace quivane::bridge {

namespace commands {

std::expected<PlanPreviewDto, BridgeError> preview_source(const BridgeContext&, const PreviewRequestDto&) {
    return std::unexpected(BridgeError::not_available("preview plan"));
}

std::expected<std::vector<VolumeDeviceDto>, BridgeError> list_devices(const BridgeContext&, const ListDevicesArgs&) {
    return std::unexpected(BridgeError::not_available("device list"));
}

std::expected<std::vector<VolumeDeviceDto>, BridgeError> list_destination_candidates(const BridgeContext&,
                                                                                     const ListDevicesArgs&) {
    return std::unexpected(BridgeError::not_available("destination candidate list"));
}

std::expected<DestinationStatusDto, BridgeError> destination_status(const DestinationStatusArgs&) {
    return std::unexpected(BridgeError::not_available("destination status"));
}

std::expected<MirrorStatusDto, BridgeError> get_mirror_status(const BridgeContext&, const MirrorStatusRequestDto&) {
    return std::unexpected(BridgeError::not_available("safety-backup status"));
}

std::expected<std::vector<IngestRunRowDto>, BridgeError> list_ingest_runs(const BridgeContext&,
                                                                          const ListIngestRunsArgs&) {
    return std::unexpected(BridgeError::not_available("run history"));
}

std::expected<ClearIngestRunsResultDto, BridgeError> clear_ingest_runs(const BridgeContext&,
                                                                       const ClearIngestRunsArgs&) {
    return std::unexpected(BridgeError::not_available("clearing the run history"));
}

std::expected<RunReceiptDto, BridgeError> run_receipt(const BridgeContext&, const RunReceiptArgs&) {
    return std::unexpected(BridgeError::not_available("run receipt"));
}

std::expected<ReportDocumentText, BridgeError> report_data_for_run(const BridgeContext&, const ReportDataForRunArgs&) {
    return std::unexpected(BridgeError::not_available("report data"));
}

std::expected<void, BridgeError> eject_volume(const EjectVolumeArgs&) {
    return std::unexpected(BridgeError::not_available("eject"));
}

}  // namespace commands

namespace session {

std::expected<void, BridgeError> start_ingest(const BridgeContext&, const StartIngestRequestDto&) {
    return std::unexpected(BridgeError::not_available("ingest session"));
}

std::expected<void, BridgeError> verify_run_destination(const BridgeContext&, const VerifyRunDestinationRequestDto&) {
    return std::unexpected(BridgeError::not_available("verify session"));
}

}  // namespace session

namespace device_watch {

std::expected<void, BridgeError> start_device_watch(BridgeContext&, const DeviceWatchRequestDto&) {
    return std::unexpected(BridgeError::not_available("device watch"));
}

}  // namespace device_watch

namespace mediainfo {

std::expected<std::optional<MediaInfoVideoFormatDto>, BridgeError> video_format(const MediaInfoVideoFormatArgs&) {
    return std::unexpected(BridgeError::not_available("video-format probe"));
}

}  // namespace mediainfo

}  // namespace quivane::bridge
