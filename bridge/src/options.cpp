#include "bridge/src/options.hpp"

#include "bridge/src/dto/json_writer.hpp"
#include "bridge/src/text.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/text.hpp"

namespace fs = std::filesystem;

namespace quivane::bridge::commands {

std::expected<FilterPreset, BridgeError> filter_from_request(const std::string& name,
                                                             const std::vector<std::string>& extensions) {
    if (name == "custom") {
        if (extensions.empty()) {
            return std::unexpected(BridgeError("invalid_filter", "custom filter requires at least one extension"));
        }
        return FilterPreset::custom(extensions);
    }
    auto preset = FilterPreset::parse(name);
    if (!preset) return std::unexpected(BridgeError("invalid_filter", "unsupported filter preset: " + name));
    return std::move(*preset);
}

std::expected<DateFolderConfig, BridgeError> date_folder_config_from_request(const DateFolderOrganizationDto& dto) {
    std::optional<DateFolderFormat> format;
    if (dto.selected_format_preset == "custom") {
        format = DateFolderFormat::custom(dto.custom_format);
    } else {
        format = DateFolderFormat::preset_named(dto.selected_format_preset);
    }
    if (!format) {
        return std::unexpected(
            BridgeError("invalid_date_preset", "unsupported date folder preset: " + dto.selected_format_preset));
    }
    if (dto.enabled) {
        if (auto valid = format->validate(); !valid) {
            return std::unexpected(BridgeError("invalid_date_format", valid.error()));
        }
    }
    return DateFolderConfig{dto.enabled, std::move(*format)};
}

CardIdentity card_identity_from_dto(const CardIdentityDto& dto) {
    CardIdentity identity;
    identity.volume_uuid = dto.volume_uuid;
    identity.volume_serial = dto.volume_serial;
    identity.fingerprint = dto.fingerprint.value_or("");
    identity.volume_name = dto.volume_name.value_or("");
    identity.filesystem = dto.filesystem;
    return identity;
}

namespace {

CatalogConfig catalog_config(const fs::path& catalog_path, const CardPlanRequestFields& request) {
    CatalogConfig config;
    config.catalog_path = catalog_path;
    config.project_id = request.project_id;
    config.cam_id = request.cam_id;
    config.cam_name = request.cam_name;
    config.card_id = request.card_id;
    config.card_subfolder = request.card_subfolder;
    config.card_identity = card_identity_from_dto(request.card_identity);
    config.remember_cards_automatically = request.remember_cards_automatically;
    return config;
}

}  // namespace

CatalogConfig catalog_config_from_start(const fs::path& catalog_path, const StartIngestRequestDto& request) {
    return catalog_config(catalog_path, request);
}

CatalogConfig catalog_config_from_preview(const fs::path& catalog_path, const PreviewRequestDto& request) {
    return catalog_config(catalog_path, request);
}

std::string destination_volumes_json(const std::vector<DestinationVolumeDto>& volumes) {
    JsonWriter w;
    w.begin_array();
    for (const auto& v : volumes) {
        w.begin_object();
        w.key("role").string(v.role);
        w.key("volumeName").string(v.volume_name);
        w.key("rootPath").string(v.root_path);
        w.end_object();
    }
    w.end_array();
    return w.take();
}

std::string source_volume_json(const SourceVolumeDto& volume) {
    JsonWriter w;
    w.begin_object();
    w.key("volumeName").string(volume.volume_name);
    w.key("rootPath").string(volume.root_path);
    w.end_object();
    return w.take();
}

namespace {

// Why a safety backup's root, as the request gives it, names no folder: a relative root would land wherever the
// process happens to run, and the system would read a path holding a NUL byte as the shorter path before it.
std::optional<std::string> unusable_backup_root(const fs::path& root) {
    if (!root.is_absolute()) return "the safety backup folder is not an absolute path";
    if (root.native().find('\0') != std::string::npos) return "the safety backup folder is not a valid path";
    return std::nullopt;
}

}  // namespace

namespace {

// Steps shared by both requests, in their order: filter, fixed values, date folders, folder flags and names.
std::expected<IngestOptions, BridgeError> common_options(const CardPlanRequestFields& request) {
    auto filter = filter_from_request(request.filter_preset, request.custom_extensions);
    if (!filter) return std::unexpected(std::move(filter.error()));
    IngestOptions options;
    options.filter = std::move(*filter);
    options.safety_backups = SafetyBackups{};
    options.copy_buffer_size = 4 * 1024 * 1024;
    options.verify_after_copy = true;
    auto date_folders = date_folder_config_from_request(request.date_folder_organization);
    if (!date_folders) return std::unexpected(std::move(date_folders.error()));
    options.date_folders = std::move(*date_folders);
    options.include_cam_folder = request.include_cam_folder;
    options.include_card_folder = request.include_card_folder;
    options.cam_display = request.cam_display;
    options.card_display = request.card_display;
    return options;
}

// The one DIT-mode flag of a request sets each engine option it stands for: ASC MHL lists in place of classic ones,
// the card's own folder layout, every file of the card copied whatever the filter, the card folders' hidden
// attribute kept; cameras' sidecar files are copied as asked, outside DIT mode only (the card's layout holds them).
void apply_dit_mode(IngestOptions& options, bool dit_mode, bool copy_camera_sidecar_files) {
    options.hash_lists = dit_mode ? HashListFormats{HashListFormat::AscMhl} : HashListFormats{HashListFormat::Mhl};
    options.keep_card_layout = dit_mode;
    options.copy_every_file = dit_mode;
    options.keep_folder_hidden_attribute = dit_mode;
    options.copy_camera_sidecar_files = copy_camera_sidecar_files && !dit_mode;
}

}  // namespace

std::expected<IngestOptions, BridgeError> options_from_preview_request(const PreviewRequestDto& request) {
    auto options = common_options(request);
    if (!options) return options;
    apply_dit_mode(*options, request.asc_mhl_dit_mode_enabled, request.copy_camera_sidecar_files);
    // The backup is only looked at: nothing is made for it.
    if (request.backup_destination && !is_blank(request.backup_destination->root_path)) {
        const fs::path root(std::string(trim_unicode_white_space(request.backup_destination->root_path)));
        options->safety_backups = SafetyBackups{{BackupSpec::local_backup(root, 0)}, true};
    }
    return options;
}

std::expected<StartOptions, BridgeError> options_from_start_request(const StartIngestRequestDto& request,
                                                                    const fs::path& volumes_root) {
    auto options = common_options(request);
    if (!options) return std::unexpected(std::move(options.error()));
    StartOptions start{std::move(*options), std::nullopt};
    // The volume the application says each destination was chosen on.
    const auto volume_uuid = [&](std::string_view role) -> std::optional<std::string> {
        if (!request.destination_volumes) return std::nullopt;
        for (const auto& volume : *request.destination_volumes) {
            if (volume.role == role && volume.volume_uuid) return volume.volume_uuid;
        }
        return std::nullopt;
    };
    start.options.destination_drive =
        chosen_drive_for(fs::path(request.destination_root), volumes_root, volume_uuid("primary"));
    apply_dit_mode(start.options, request.asc_mhl_dit_mode_enabled, request.copy_camera_sidecar_files);
    if (request.destination_volumes) {
        start.options.destination_volumes_json = destination_volumes_json(*request.destination_volumes);
    }
    if (request.source_volume) start.options.source_volume_json = source_volume_json(*request.source_volume);

    if (request.backup_destination && !is_blank(request.backup_destination->root_path)) {
        const fs::path root(std::string(trim_unicode_white_space(request.backup_destination->root_path)));
        if (auto unusable = unusable_backup_root(root)) {
            start.backup_warning = FileWarning{root, "safety backup unavailable, copying without it: " + *unusable,
                                               FileIssueReason::DestWriteError};
            return start;
        }
        const auto& backup_uuid = request.backup_destination->volume_uuid;
        // The run makes the backup's root on the drive named here, or leaves the backup out (the engine decides).
        BackupSpec backup = BackupSpec::local_backup(root, 0);
        backup.drive = chosen_drive_for(root, volumes_root, backup_uuid ? backup_uuid : volume_uuid("backup"));
        backup.display_name = std::string(trim_unicode_white_space(request.backup_destination->display_name));
        start.options.safety_backups = SafetyBackups{{std::move(backup)}, true};
    }
    return start;
}

}  // namespace quivane::bridge::commands
