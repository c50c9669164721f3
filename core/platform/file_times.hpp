// A file's kind, size and times as the file system reports them, birth time included where it exists.
//
// Linux reports a birth time only on some file systems and kernels (statx with STATX_BTIME); when the kernel does
// not confirm it in the result mask, `birth` stays empty rather than being guessed from another timestamp.
#pragma once

#include "core/platform/facility.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

namespace quivane::platform {

struct FileTimesInfo {
    bool is_regular = false;
    bool is_directory = false;
    std::uint64_t size = 0;
    std::optional<std::chrono::system_clock::time_point> modified;
    std::optional<std::chrono::system_clock::time_point> birth;
};

class FileTimes {
public:
    virtual ~FileTimes() = default;
    // Metadata of `path`, following symbolic links. The error is the operating system's errno.
    virtual std::expected<FileTimesInfo, int> stat(const std::filesystem::path& path) = 0;
};

// Linux: statx(AT_STATX_SYNC_AS_STAT) with STATX_BASIC_STATS | STATX_BTIME.
class LinuxFileTimes final : public FileTimes {
public:
    std::expected<FileTimesInfo, int> stat(const std::filesystem::path& path) override;
};

template <>
FileTimes& default_instance<FileTimes>();

}  // namespace quivane::platform
