/*
 * Converts time stamps into the whole, non-negative Unix seconds the engine records, and back into
 * system clock time points. Both mtime_key overloads go through system_time_to_unix_seconds, which
 * clamps a time before the epoch to 0, and then through mtime_key_from_seconds, which clears the
 * lowest bit. time_point_from_unix holds a stamp that the clock's ticks cannot count at the
 * nearest end of the clock.
 */
#include "core/base/time.hpp"

namespace quivane {

namespace fs = std::filesystem;

namespace {
constexpr std::int64_t kMaxSeconds = INT64_MAX;

// A negative span becomes 0. duration_cast truncates a positive span toward zero, so 1.9 s gives
// 1.
std::int64_t clamp_seconds(std::chrono::nanoseconds since_epoch) {
    if (since_epoch.count() < 0) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}
}  // namespace

std::chrono::system_clock::time_point time_point_from_unix(std::int64_t seconds, std::int64_t nanoseconds) {
    using Clock = std::chrono::system_clock;
    using Rep = Clock::duration::rep;
    constexpr Rep kPerSecond = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
    // Scales nanoseconds to clock ticks; with microsecond ticks, 500'000'000 ns gives 500'000.
    const Rep sub_second = static_cast<Rep>(nanoseconds) * kPerSecond / 1'000'000'000;
    Rep ticks = 0;
    // If either step overflows, the sign of `seconds` chooses which end of the clock is returned.
    if (__builtin_mul_overflow(static_cast<Rep>(seconds), kPerSecond, &ticks) ||
        __builtin_add_overflow(ticks, sub_second, &ticks)) {
        return seconds < 0 ? Clock::time_point::min() : Clock::time_point::max();
    }
    return Clock::time_point(Clock::duration(ticks));
}

std::int64_t system_time_to_unix_seconds(std::chrono::system_clock::time_point time) {
    return clamp_seconds(std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()));
}

std::int64_t system_time_to_unix_seconds(fs::file_time_type time) {
    return system_time_to_unix_seconds(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(time)));
}

std::int64_t mtime_key_from_seconds(std::int64_t seconds) {
    if (seconds < 0) return 0;
    if (seconds >= kMaxSeconds) return kMaxSeconds & ~std::int64_t{1};
    // The lowest bit is cleared, so 1000 and 1001 both give 1000 and count as the same
    // modification time.
    return seconds & ~std::int64_t{1};
}

std::int64_t mtime_key(std::chrono::system_clock::time_point time) {
    return mtime_key_from_seconds(system_time_to_unix_seconds(time));
}

std::int64_t mtime_key(fs::file_time_type time) { return mtime_key_from_seconds(system_time_to_unix_seconds(time)); }

}  // namespace quivane
