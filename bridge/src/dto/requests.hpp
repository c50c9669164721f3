// The request records of the bridge commands and of the context configuration, decoded strictly from the
// caller's JSON (see json_reader.hpp for the rules every record follows).
//
// Key order of each record is the order of its members here: it decides which key a "missing field" fault names
// when several are missing. Optional keys may be absent or null (no value); an empty text or list is a value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/src/dto/json_reader.hpp"
#include "bridge/src/errors.hpp"

namespace quivane::bridge {

struct CardIdentityDto {
    std::optional<std::string> volume_uuid;
    std::optional<std::string> volume_serial;
    std::optional<std::string> fingerprint;
    std::optional<std::string> volume_name;
    std::optional<std::string> filesystem;
    static CardIdentityDto read(JsonReader& r);
    bool operator==(const CardIdentityDto&) const = default;
};

struct DateFolderOrganizationDto {
    bool enabled = false;
    std::string selected_format_preset;
    std::string custom_format;
    static DateFolderOrganizationDto read(JsonReader& r);
};

struct DestinationVolumeDto {
    std::string role;
    std::string volume_name;
    std::string root_path;
    // The UUID of the volume the destination was chosen on, when the application knows it. Used to refuse another
    // drive at the same folder; never stored with the run.
    std::optional<std::string> volume_uuid = std::nullopt;
    static DestinationVolumeDto read(JsonReader& r);
};

struct SourceVolumeDto {
    std::string volume_name;
    std::string root_path;
    static SourceVolumeDto read(JsonReader& r);
};

struct BackupDestinationDto {
    std::string display_name;
    std::string root_path;
    std::optional<std::string> volume_uuid;
    std::optional<std::string> relative_path;
    static BackupDestinationDto read(JsonReader& r);
};

// The card, layout and filter fields a preview and a start both carry, read by one function into either record.
struct CardPlanRequestFields {
    std::string source_path;
    std::string destination_root;
    DateFolderOrganizationDto date_folder_organization;
    std::optional<std::string> catalog_path;  // read and never used: the context's catalog is always used
    std::string project_id;
    std::string cam_id;
    std::string cam_name;
    std::string card_id;
    std::string card_subfolder;
    bool include_cam_folder = true;
    bool include_card_folder = true;
    std::optional<std::string> cam_display;
    std::optional<std::string> card_display;
    CardIdentityDto card_identity;
    bool remember_cards_automatically = false;  // required: no default
    std::string filter_preset;
    std::vector<std::string> custom_extensions;
};

// Its own keys come in this order around the shared ones: "sessionId", "uiSlotId", then the shared fields, then
// the optional "mirrorDestination", "destinationVolumes", "sourceVolume", "ascMhlDitModeEnabled" and
// "copyCameraSidecarFiles".
struct StartIngestRequestDto : CardPlanRequestFields {
    std::string session_id;
    std::string ui_slot_id;
    std::optional<BackupDestinationDto> backup_destination;
    std::optional<std::vector<DestinationVolumeDto>> destination_volumes;
    std::optional<SourceVolumeDto> source_volume;
    bool asc_mhl_dit_mode_enabled = false;
    bool copy_camera_sidecar_files = false;
    static StartIngestRequestDto read(JsonReader& r);
};

// The shared fields, then the optional "ascMhlDitModeEnabled" and "copyCameraSidecarFiles" (absent = off), which
// decide which files a run copies and so what the plan counts, and the optional "mirrorDestination": the safety
// backup a start would make, against which the plan counts the files whose backup is still to be made.
struct PreviewRequestDto : CardPlanRequestFields {
    bool asc_mhl_dit_mode_enabled = false;
    bool copy_camera_sidecar_files = false;
    std::optional<BackupDestinationDto> backup_destination;
    static PreviewRequestDto read(JsonReader& r);
};

struct VerifyRunDestinationRequestDto {
    std::string session_id;
    std::string ui_slot_id;
    std::string run_id;
    std::string destination_root;
    static VerifyRunDestinationRequestDto read(JsonReader& r);
};

struct BackupStatusRequestDto {
    std::string project_id;
    std::string destination_root;
    std::string card_id;
    std::string backup_root;
    std::string display_name;
    static BackupStatusRequestDto read(JsonReader& r);
};

struct DeviceWatchRequestDto {
    std::string destination_root;
    std::optional<std::string> catalog_path;  // read and never used
    std::string project_id;
    std::string filter_preset;
    std::vector<std::string> custom_extensions;
    static DeviceWatchRequestDto read(JsonReader& r);
};

// Top-level records, one per command. Session and watch commands wrap their request in "request".

struct BridgeContextConfig {
    std::optional<std::string> app_support_dir;
    std::optional<std::string> volumes_root;
    std::optional<std::uint64_t> device_watch_poll_millis;
    static BridgeContextConfig read(JsonReader& r);
};

struct ListDevicesArgs {
    std::optional<std::string> destination_root;
    // The folders the application reads from (cards, folders added as sources): a drive holding one is no
    // destination candidate. Absent: none.
    std::optional<std::vector<std::string>> source_paths;
    static ListDevicesArgs read(JsonReader& r);
};

struct PreviewSourceArgs {
    PreviewRequestDto request;
    static PreviewSourceArgs read(JsonReader& r);
};

struct StartIngestArgs {
    StartIngestRequestDto request;
    static StartIngestArgs read(JsonReader& r);
};

struct VerifyRunDestinationArgs {
    VerifyRunDestinationRequestDto request;
    static VerifyRunDestinationArgs read(JsonReader& r);
};

struct BackupStatusArgs {
    BackupStatusRequestDto request;
    static BackupStatusArgs read(JsonReader& r);
};

struct StartDeviceWatchArgs {
    DeviceWatchRequestDto request;
    static StartDeviceWatchArgs read(JsonReader& r);
};

// Any object: it has no keys, so every key is skipped.
struct StopDeviceWatchArgs {
    static StopDeviceWatchArgs read(JsonReader& r);
};

struct DestinationStatusArgs {
    std::string destination_root;
    static DestinationStatusArgs read(JsonReader& r);
};

struct DestinationDriveArgs {
    std::string root_path;
    std::optional<std::string> volume_uuid;  // of the drive the folder was chosen on, when known
    // The folder that drive was mounted on then, when known, as an answer named it (escaped form).
    std::optional<std::string> mount_point;
    // Folders the folder must not be, hold or lie in (listed cards, folder sources, destinations), as the engine
    // lists them (escaped form).
    std::optional<std::vector<std::string>> apart_from;
    // Where the folder lay in its drive's file system when it was chosen (as an answer's "rel" gave it): with
    // `volume_uuid`, a folder not on that drive now is looked for there on that drive, wherever it is mounted now.
    std::optional<std::string> rel;
    static DestinationDriveArgs read(JsonReader& r);
};

struct ListIngestRunsArgs {
    std::optional<std::string> project_id;  // no value: every project
    static ListIngestRunsArgs read(JsonReader& r);
};

struct ClearIngestRunsArgs {
    std::string project_id;
    bool set_aside_unreadable_catalog = false;  // "setAsideUnreadableCatalog"
    static ClearIngestRunsArgs read(JsonReader& r);
};

struct RunReceiptArgs {
    std::string project_id;
    std::string run_id;
    // Optional "warningDetails": the reply carries the run's warnings too, this many of each reason.
    std::optional<std::uint64_t> warning_details;
    static RunReceiptArgs read(JsonReader& r);
};

struct ReportDataForRunArgs {
    std::string run_id;
    static ReportDataForRunArgs read(JsonReader& r);
};

struct EjectVolumeArgs {
    std::string mount_path;
    static EjectVolumeArgs read(JsonReader& r);
};

struct CancelSessionArgs {
    std::string session_id;
    static CancelSessionArgs read(JsonReader& r);
};

struct MediaInfoVideoFormatArgs {
    std::string path;
    static MediaInfoVideoFormatArgs read(JsonReader& r);
};

// Decodes the whole request text as one T; a fault gives "invalid_json" with its description and place.
template <class T>
std::expected<T, BridgeError> decode_request(std::string_view bytes) {
    return decode(bytes, [](JsonReader& r) { return T::read(r); });
}

}  // namespace quivane::bridge
