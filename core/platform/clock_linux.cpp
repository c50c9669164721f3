/*
 * Gives the Clock facility its Linux default and derives whole Unix seconds from whichever Clock
 * is installed.
 */
#include "core/platform/clock.hpp"

#include "core/base/time.hpp"

namespace quivane::platform {

namespace {

class LinuxClock final : public Clock {
public:
    std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point system_now() override { return std::chrono::system_clock::now(); }
};

}  // namespace

template <>
Clock& default_instance<Clock>() {
    // Made once and never deleted, so it outlives static destruction at exit.
    static LinuxClock* const clock = new LinuxClock;
    return *clock;
}

}  // namespace quivane::platform

namespace quivane {

std::int64_t now_unix_seconds() {
    // Read through Facility, so a test's Override clock decides this value.
    return system_time_to_unix_seconds(platform::Facility<platform::Clock>::get().system_now());
}

}  // namespace quivane
