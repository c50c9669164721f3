// The synchronous commands: each runs its whole work on the calling thread and returns its reply record or a
// BridgeError. They read the context's fixed configuration and take none of its locks.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "bridge/src/context.hpp"
#include "bridge/src/dto/replies.hpp"
#include "bridge/src/dto/requests.hpp"
#include "core/ingest/scan.hpp"
#include "core/ingest/volumes.hpp"

namespace quivane::bridge::commands {

// A classified volume as a reply record, with the volume's own identity and no recognised card.
VolumeDeviceDto volume_device_dto_without_recognition(VolumeDevice volume);
// The same with the identity the engine finds on the card and the card the catalog knows for it in the project of
// `destination_root`; their errors only leave those fields at the volume's own facts and null.
VolumeDeviceDto volume_device_dto_with_recognition(VolumeDevice volume, const std::filesystem::path& destination_root,
                                                   const FilterPreset& filter,
                                                   const std::filesystem::path& catalog_path);

std::expected<PlanPreviewDto, BridgeError> preview_source(const BridgeContext& ctx, const PreviewRequestDto& request);
std::expected<std::vector<VolumeDeviceDto>, BridgeError> list_devices(const BridgeContext& ctx,
                                                                      const ListDevicesArgs& args);
// The volumes that may take copies; a volume holding one of the request's source paths is left out.
std::expected<std::vector<VolumeDeviceDto>, BridgeError> list_destination_candidates(const BridgeContext& ctx,
                                                                                     const ListDevicesArgs& args);
// What the folder is as the user sees it, and the catalog project its runs are filed under (the engine's decision,
// so the history and the run lists name the project a run there records).
std::expected<DestinationStatusDto, BridgeError> destination_status(const BridgeContext& ctx,
                                                                    const DestinationStatusArgs& args);
// Whether the folder is on the drive it was chosen on, as a run would find it (the engine decides, from the volumes
// root, the request's volume UUID and the catalog's notes of where drives were mounted).
std::expected<DestinationDriveDto, BridgeError> destination_drive(const BridgeContext& ctx,
                                                                  const DestinationDriveArgs& args);
std::expected<BackupStatusDto, BridgeError> get_backup_status(const BridgeContext& ctx,
                                                              const BackupStatusRequestDto& request);
std::expected<std::vector<IngestRunRowDto>, BridgeError> list_ingest_runs(const BridgeContext& ctx,
                                                                          const ListIngestRunsArgs& args);
std::expected<ClearIngestRunsResultDto, BridgeError> clear_ingest_runs(const BridgeContext& ctx,
                                                                       const ClearIngestRunsArgs& args);
std::expected<RunReceiptDto, BridgeError> run_receipt(const BridgeContext& ctx, const RunReceiptArgs& args);
std::expected<ReportDocumentText, BridgeError> report_data_for_run(const BridgeContext& ctx,
                                                                   const ReportDataForRunArgs& args);
// Only a volume directly under the context's volumes root is ejected.
std::expected<void, BridgeError> eject_volume(const BridgeContext& ctx, const EjectVolumeArgs& args);

}  // namespace quivane::bridge::commands
