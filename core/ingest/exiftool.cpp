#include "core/ingest/exiftool.hpp"

#include "core/base/text.hpp"
#include "core/ingest/camera.hpp"
#include "core/platform/process.hpp"

#include <cstdint>
#include <system_error>

namespace quivane {

namespace fs = std::filesystem;

namespace {

// ExifTool's JSON for one file is small; with "-ee" on a long clip it can grow, but never near this.
constexpr std::size_t kExifToolOutputLimit = 64 * 1024 * 1024;

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::optional<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe;
}

}  // namespace

fs::path resolve_exiftool_path_from(const std::optional<fs::path>& executable,
                                    std::span<const std::string_view> installed_locations) {
    if (executable && executable->has_parent_path() && executable->parent_path().has_parent_path()) {
        const fs::path contents = executable->parent_path().parent_path();
        // Only a real second level counts: "/x" has "/" as parent, which has no parent of its own.
        if (contents != executable->parent_path()) {
            const fs::path own_copy = contents / "Resources" / "exiftool" / "exiftool";
            if (entry_exists(own_copy)) return own_copy;
        }
    }
    for (std::string_view location : installed_locations) {
        if (entry_exists(fs::path(location))) return fs::path(location);
    }
    return fs::path("exiftool");
}

fs::path resolve_exiftool_path() {
    return resolve_exiftool_path_from(running_executable(), kInstalledExifToolLocations);
}

ExifToolCommand exiftool_command(const fs::path& location) {
    const fs::path parent = location.parent_path();
    if (location.filename() == "exiftool" && parent.filename() == "exiftool" &&
        parent.parent_path().filename() == "Resources") {
        return ExifToolCommand{"/usr/bin/perl", {location.string()}};
    }
    return ExifToolCommand{location, {}};
}

std::optional<std::string> run_exiftool_with_timeout(ExifToolCommand command, std::chrono::milliseconds timeout,
                                                     const std::function<bool()>& stop) {
    // A relative program would be resolved against the working directory; only fixed absolute locations run.
    if (!command.program.is_absolute()) return std::nullopt;
    std::vector<std::string> argv;
    argv.reserve(command.arguments.size() + 1);
    argv.push_back(command.program.string());
    for (auto& arg : command.arguments)
        argv.push_back(std::move(arg));

    auto out = platform::run_process(
        argv, platform::RunOptions{
                  .timeout = timeout, .output_limit = kExifToolOutputLimit, .capture_stderr = false, .stop = stop});
    if (!out || !out->succeeded()) return std::nullopt;
    return std::move(out->stdout_text);
}

std::optional<std::string> exiftool_scalar_string(const nlohmann::json& value) {
    if (value.is_number()) return value.dump();
    if (!value.is_string()) return std::nullopt;
    const std::string_view trimmed = trim_unicode_white_space(value.get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    // The file's own text, stored and shown later: bounded, its control characters escaped.
    return bounded_metadata_text(trimmed);
}

std::string_view exiftool_tag_name(std::string_view key) {
    const auto colon = key.rfind(':');
    return colon == std::string_view::npos ? key : key.substr(colon + 1);
}

std::optional<std::string> exiftool_value_for_priority(const nlohmann::json& tags,
                                                       std::span<const std::string_view> names) {
    if (!tags.is_object()) return std::nullopt;
    for (std::string_view wanted : names) {
        for (const auto& [key, value] : tags.items()) {
            const std::string_view tag = exiftool_tag_name(key);
            if (camera_metadata_tag_is_excluded(tag) || !ascii_iequals(tag, wanted)) continue;
            if (auto text = exiftool_scalar_string(value)) return text;
        }
    }
    return std::nullopt;
}

}  // namespace quivane
