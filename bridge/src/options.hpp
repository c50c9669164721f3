// Translating the preview and start requests into the engine's options: the file filter, the date-folder setting,
// the catalog part, the volume snapshots the engine stores with a run, and the safety-backup destination.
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
#include "core/base/chosen_drive.hpp"
#include "core/base/file_issues.hpp"
#include "core/ingest/layout.hpp"
#include "core/ingest/scan.hpp"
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
CatalogConfig catalog_config_from_preview(const std::filesystem::path& catalog_path,
                                          const PreviewRequestDto& request);

// The compact snapshot texts the engine stores with a run: [{"role","volumeName","rootPath"}...] and
// {"volumeName","rootPath"}.
std::string destination_volumes_json(const std::vector<DestinationVolumeDto>& volumes);
std::string source_volume_json(const SourceVolumeDto& volume);

// The drive a destination root was chosen on, as the context sees it: every folder under the volumes root is a
// volume's mount folder, so a root below it names the first of them, also when the root reaches it through a link
// (its nearest existing folder is resolved first); a root elsewhere names none (it may be on the system disk).
// `volume_uuid` is the UUID the request gives for that volume, when it gives one.
ChosenDrive chosen_drive_for(const std::filesystem::path& root, const std::filesystem::path& volumes_root,
                             const std::optional<std::string>& volume_uuid);

// The safety-backup folder of a start request, made ready for the engine. Only the folder itself is created,
// inside a parent that must already exist, and only on the drive it was chosen on (`chosen`): when the backup drive
// is gone its mount folder is missing or empty, and creating the path would put the "backup" on the system disk
// instead. The folder is ready (it existed or was just made), or the reason it cannot be used.
std::expected<void, std::string> prepare_mirror_folder(const std::filesystem::path& root,
                                                       const ChosenDrive& chosen = {});

// The options of a preview: the request's filter, date folders, folder flags, display names, DIT mode and sidecar
// copying (so the plan counts the files the run will copy); copies verified, a 4 MiB copy buffer, no safety
// backup. The catalog part is left to the caller.
// Errors, first one wins: "invalid_filter", "invalid_date_preset", "invalid_date_format".
std::expected<IngestOptions, BridgeError> options_from_preview_request(const PreviewRequestDto& request);

// The options of an ingest and what became of its safety backup.
struct StartOptions {
    IngestOptions options;
    // Set when the request asked for a safety backup whose folder cannot be used: the run goes on without it, and
    // this warning (reason dest_disconnected, path the backup root) is the session's first event.
    std::optional<FileWarning> mirror_warning;
};

// The preview's options (DIT mode and sidecar copying as the start request asks), the volume snapshots, the drives
// the destinations were chosen on (under `volumes_root`, with the UUIDs the request gives) and the safety backup (a
// folder at tier 1 named by the trimmed "displayName", made ready by prepare_mirror_folder). The catalog part is left
// to the caller. A safety backup whose drive is not under the volumes root is known by where the catalog at
// `catalog_path` last found its drive mounted (with_recorded_mount). Runs on the session thread and may create the
// safety-backup folder there.
std::expected<StartOptions, BridgeError> options_from_start_request(const StartIngestRequestDto& request,
                                                                    const std::filesystem::path& volumes_root = {},
                                                                    const std::filesystem::path& catalog_path = {});

}  // namespace quivane::bridge::commands
