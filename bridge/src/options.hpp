// Translating the preview and start requests into the engine's options: the file filter, the date-folder setting,
// the catalog part, the volume snapshots the engine stores with a run, and the safety-backup destination. Which drive
// holds a folder, and the making of any root, are the engine's: nothing here makes a folder.
// The builders touch no bridge state. A request's "catalogPath" is never read: the catalog is the context's.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/src/dto/requests.hpp"
#include "bridge/src/errors.hpp"
#include "core/base/catalog_config.hpp"
#include "core/base/file_issues.hpp"
#include "core/ingest/layout.hpp"
#include "core/ingest/scan.hpp"
#include "core/offload/drive_record.hpp"
#include "core/offload/pipeline.hpp"

namespace quivane::bridge::commands {

// "custom" (exactly) builds the custom filter from `extensions` ("invalid_filter" when the list is empty); any
// other name goes to the engine's preset parser ("invalid_filter" when it knows no such preset).
std::expected<FilterPreset, BridgeError> filter_from_request(const std::string& name,
                                                             const std::vector<std::string>& extensions);

// The preset is matched exactly ("invalid_date_preset" otherwise, also while date folders are off); the format
// is validated only when date folders are on ("invalid_date_format" with the engine's message).
std::expected<DateFolderConfig, BridgeError> date_folder_config_from_request(const DateFolderOrganizationDto& dto);

// Field by field; an absent volume name or fingerprint becomes the empty text.
CardIdentity card_identity_from_dto(const CardIdentityDto& dto);

CatalogConfig catalog_config_from_start(const std::filesystem::path& catalog_path,
                                        const StartIngestRequestDto& request);
CatalogConfig catalog_config_from_preview(const std::filesystem::path& catalog_path, const PreviewRequestDto& request);

// The compact snapshot texts the engine stores with a run: [{"role","volumeName","rootPath"}...] and
// {"volumeName","rootPath"}.
std::string destination_volumes_json(const std::vector<DestinationVolumeDto>& volumes);
std::string source_volume_json(const SourceVolumeDto& volume);

// The options of a preview: the request's filter, date folders, folder flags, display names, DIT mode and sidecar
// copying (so the plan counts the files the run will copy); copies verified, a 4 MiB copy buffer, no safety
// backup. The catalog part is left to the caller.
// Errors, first one wins: "invalid_filter", "invalid_date_preset", "invalid_date_format".
std::expected<IngestOptions, BridgeError> options_from_preview_request(const PreviewRequestDto& request);

// The options of an ingest and what became of its safety backup.
struct StartOptions {
    IngestOptions options;
    // Set when the request asked for a safety backup whose root names no folder: the run goes on without it, and
    // this warning (reason dest_write_error, path the backup root) is the session's first event. A backup whose
    // drive is missing is the run's own warning, said as it starts.
    std::optional<FileWarning> backup_warning;
};

// The preview's options (DIT mode and sidecar copying as the start request asks), the volume snapshots, the drives
// the destinations were chosen on as the request names them (chosen_drive_for over `volumes_root`, with the UUIDs the
// request gives) and the safety backup (a backup folder, stored at tier 1, named by the trimmed "displayName"). Nothing
// is made or looked at here: the run makes the backup's root on its drive, or leaves it out
// (core/offload/drive_record.hpp). A backup root that names no folder (relative, or holding a NUL byte) is left out at
// once with `backup_warning`. The catalog part is left to the caller.
std::expected<StartOptions, BridgeError> options_from_start_request(const StartIngestRequestDto& request,
                                                                    const std::filesystem::path& volumes_root = {});

}  // namespace quivane::bridge::commands
