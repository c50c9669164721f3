// Times as the engine records them: whole Unix seconds, never negative.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace quivane {

std::int64_t system_time_to_unix_seconds(std::chrono::system_clock::time_point time);
std::int64_t system_time_to_unix_seconds(std::filesystem::file_time_type time);
// Unix seconds with the lowest bit cleared: modification times are compared with a two-second tolerance.
std::int64_t mtime_key(std::chrono::system_clock::time_point time);
std::int64_t mtime_key(std::filesystem::file_time_type time);
std::int64_t mtime_key_from_seconds(std::int64_t seconds);

}  // namespace quivane
