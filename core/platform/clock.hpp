// The two clocks the engine reads: a monotonic one for durations (throughput, deadlines) and the system clock for
// wall-clock times.
//
// Linux: std::chrono::steady_clock and std::chrono::system_clock. Test double: tests/support/manual_clock.hpp.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/platform/facility.hpp"

namespace quivane::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
    virtual std::chrono::system_clock::time_point system_now() = 0;
};

template <>
Clock& default_instance<Clock>();

}  // namespace quivane::platform

namespace quivane {

// The engine's "now" for everything it records: whole Unix seconds of the platform's system clock.
std::int64_t now_unix_seconds();

}  // namespace quivane
