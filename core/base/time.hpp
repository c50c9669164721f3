// Times as the engine records them: whole Unix seconds, never negative.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace quivane {

std::int64_t system_time_to_unix_seconds(std::chrono::system_clock::time_point time);
std::int64_t system_time_to_unix_seconds(std::filesystem::file_time_type time);
// A file system's time stamp (seconds and nanoseconds since the epoch) as a system clock time point. The clock
// counts nanoseconds in 64 bits (1677-09-21 to 2262-04-11): a stamp outside that range is held at the nearest end
// of it rather than wrapped into another date. Where the real date must be written, use the seconds themselves.
std::chrono::system_clock::time_point time_point_from_unix(std::int64_t seconds, std::int64_t nanoseconds);
// Unix seconds with the lowest bit cleared: modification times are compared with a two-second tolerance.
std::int64_t mtime_key(std::chrono::system_clock::time_point time);
std::int64_t mtime_key(std::filesystem::file_time_type time);
std::int64_t mtime_key_from_seconds(std::int64_t seconds);

}  // namespace quivane
