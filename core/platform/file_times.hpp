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

// A time stamp as the file system holds it: any year a 64-bit count of seconds reaches, where the system clock's
// nanosecond count ends in 1677 and 2262.
struct FileTimestamp {
    std::int64_t seconds = 0;  // since the Unix epoch, negative before it
    std::uint32_t nanoseconds = 0;

    FileTimestamp() = default;
    FileTimestamp(std::int64_t whole_seconds, std::uint32_t nanos) : seconds(whole_seconds), nanoseconds(nanos) {}
    // From a clock reading (tests give files times this way).
    FileTimestamp(std::chrono::system_clock::time_point time);  // NOLINT(google-explicit-constructor)
    // As a clock reading: held at the clock's first or last instant when outside its range.
    std::chrono::system_clock::time_point time_point() const;
    bool operator==(const FileTimestamp&) const = default;
};

struct FileTimesInfo {
    bool is_regular = false;
    bool is_directory = false;
    std::uint64_t size = 0;
    std::optional<FileTimestamp> modified;
    std::optional<FileTimestamp> birth;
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
