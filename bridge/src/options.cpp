#include "bridge/src/options.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "bridge/src/dto/json_writer.hpp"
#include "bridge/src/text.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/text.hpp"
#include "core/offload/drive_record.hpp"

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

// The volume folder under `volumes_root` that `path` lies in, if it lies in one.
std::optional<fs::path> volume_folder_of(const fs::path& path, const fs::path& volumes_root) {
    auto p = path.begin();
    for (const auto& part : volumes_root.lexically_normal()) {
        if (part.empty()) continue;
        if (p == path.end() || *p != part) return std::nullopt;
        ++p;
    }
    if (p == path.end() || p->empty() || *p == "." || *p == "..") return std::nullopt;
    return volumes_root / *p;
}

// `root` with its nearest existing folder resolved (links followed), the missing names after it kept.
std::optional<fs::path> resolved_root(const fs::path& root) {
    fs::path missing;
    fs::path normal = root.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();  // "/a/b/" -> "/a/b"
    for (fs::path f = normal; !f.empty(); f = f.parent_path()) {
        std::error_code ec;
        const fs::path real = fs::canonical(f, ec);
        if (!ec) return missing.empty() ? real : real / missing;
        if (f == f.parent_path() || !f.has_filename()) break;
        missing = missing.empty() ? f.filename() : f.filename() / missing;
    }
    return std::nullopt;
}

}  // namespace

ChosenDrive chosen_drive_for(const fs::path& root, const fs::path& volumes_root,
                             const std::optional<std::string>& volume_uuid) {
    ChosenDrive chosen;
    if (volume_uuid && !is_blank(*volume_uuid)) {
        chosen.volume_uuid = std::string(trim_unicode_white_space(*volume_uuid));
    }
    if (volumes_root.empty() || !root.is_absolute()) return chosen;
    if (auto volume = volume_folder_of(root.lexically_normal(), volumes_root)) {
        chosen.mount_point = std::move(volume);
        return chosen;
    }
    // A root elsewhere may still lead into a volume's folder through a link: where it really is decides.
    std::error_code ec;
    const fs::path real_volumes = fs::canonical(volumes_root, ec);
    if (ec) return chosen;
    if (auto real = resolved_root(root)) chosen.mount_point = volume_folder_of(*real, real_volumes);
    return chosen;
}

std::expected<void, std::string> prepare_mirror_folder(const fs::path& root, const ChosenDrive& chosen) {
    // A relative root would land wherever the process happens to run.
    if (!root.is_absolute()) return std::unexpected("the safety backup folder is not an absolute path");
    // The system would read a path holding a NUL byte as the shorter path before it: another folder.
    if (root.native().find('\0') != std::string::npos) {
        return std::unexpected("the safety backup folder is not a valid path");
    }
    if (auto missing = chosen_drive_missing(root, chosen)) return std::unexpected(std::move(missing->message));
    fs::path folder = root;
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // "/b/m/" -> "/b/m"
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected("the safety backup path is not a folder");
    }
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    const int code = errno;
    // Another run may have made it meanwhile.
    if (code == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    if (code == ENOENT) return std::unexpected("the drive or folder that should hold the safety backup is missing");
    return std::unexpected("the safety backup folder cannot be created: " + std::generic_category().message(code));
}

namespace {

// Steps shared by both requests, in their order: filter, fixed values, date folders, folder flags and names.
std::expected<IngestOptions, BridgeError> common_options(const CardPlanRequestFields& request) {
    auto filter = filter_from_request(request.filter_preset, request.custom_extensions);
    if (!filter) return std::unexpected(std::move(filter.error()));
    IngestOptions options;
    options.filter = std::move(*filter);
    options.multi_destination = MultiDestinationConfig{};
    options.copy_buffer_size = 4 * 1024 * 1024;
    options.verify_after_copy = true;
    options.asc_mhl_dit_mode = false;
    options.copy_camera_sidecar_files = false;
    auto date_folders = date_folder_config_from_request(request.date_folder_organization);
    if (!date_folders) return std::unexpected(std::move(date_folders.error()));
    options.date_folders = std::move(*date_folders);
    options.include_cam_folder = request.include_cam_folder;
    options.include_card_folder = request.include_card_folder;
    options.cam_display = request.cam_display;
    options.card_display = request.card_display;
    return options;
}

}  // namespace

std::expected<IngestOptions, BridgeError> options_from_preview_request(const PreviewRequestDto& request) {
    auto options = common_options(request);
    if (!options) return options;
    options->asc_mhl_dit_mode = request.asc_mhl_dit_mode_enabled;
    options->copy_camera_sidecar_files = request.copy_camera_sidecar_files;
    // The backup is only looked at: nothing is made for it.
    if (request.mirror_destination && !is_blank(request.mirror_destination->root_path)) {
        const fs::path root(std::string(trim_unicode_white_space(request.mirror_destination->root_path)));
        options->multi_destination = MultiDestinationConfig{{DestinationSpec::local_mirror(root, 0)}, true};
    }
    return options;
}

std::expected<StartOptions, BridgeError> options_from_start_request(const StartIngestRequestDto& request,
                                                                    const fs::path& volumes_root,
                                                                    const fs::path& catalog_path) {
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
    start.options.asc_mhl_dit_mode = request.asc_mhl_dit_mode_enabled;
    start.options.copy_camera_sidecar_files = request.copy_camera_sidecar_files;
    if (request.destination_volumes) {
        start.options.destination_volumes_json = destination_volumes_json(*request.destination_volumes);
    }
    if (request.source_volume) start.options.source_volume_json = source_volume_json(*request.source_volume);

    if (request.mirror_destination && !is_blank(request.mirror_destination->root_path)) {
        const fs::path root(std::string(trim_unicode_white_space(request.mirror_destination->root_path)));
        const auto& mirror_uuid = request.mirror_destination->volume_uuid;
        // A backup drive mounted elsewhere than under the volumes root is known by where the catalog last found it.
        const ChosenDrive chosen =
            with_recorded_mount(chosen_drive_for(root, volumes_root, mirror_uuid ? mirror_uuid : volume_uuid("backup")),
                                catalog_path, root);
        if (auto ready = prepare_mirror_folder(root, chosen); ready) {
            DestinationSpec mirror = DestinationSpec::local_mirror(root, 0);
            mirror.drive = chosen;
            mirror.display_name = std::string(trim_unicode_white_space(request.mirror_destination->display_name));
            start.options.multi_destination = MultiDestinationConfig{{std::move(mirror)}, true};
        } else {
            start.mirror_warning = FileWarning{root, "safety backup unavailable, copying without it: " + ready.error(),
                                               FileIssueReason::DestDisconnected};
        }
    }
    return start;
}

}  // namespace quivane::bridge::commands
