// The kernel's mount table (/proc/self/mountinfo) as the volume facts and the eject need it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quivane::platform {

struct MountEntry {
    unsigned major = 0;                  // device number of the mounted file system
    unsigned minor = 0;
    std::filesystem::path mount_point;   // octal escapes (\040 and the like) decoded
    std::string mount_options;           // per-mount options, comma separated
    std::string filesystem;
    std::string source;                  // "/dev/sdb1", "tmpfs", ...
    std::string super_options;           // per-file-system options, comma separated
};

// Parses mountinfo text; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The entry mounted last (the one visible) exactly at `mount_point`, which must already be canonical.
std::optional<MountEntry> find_mount(const std::vector<MountEntry>& table, const std::filesystem::path& mount_point);

// Reads and parses the mount table file; empty when it cannot be read.
std::vector<MountEntry> read_mount_table(const std::filesystem::path& mountinfo);

// The whole content of a small system file (mount table, sysfs attribute); nullopt when it cannot be read.
std::optional<std::string> read_system_file(const std::filesystem::path& path);

// True when the comma-separated option list holds exactly `option`.
bool has_mount_option(std::string_view options, std::string_view option);

}  // namespace quivane::platform
