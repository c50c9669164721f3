// The two clocks the engine reads: a monotonic one for durations (throughput, deadlines) and the system clock for
// wall-clock times.
//
// Linux: std::chrono::steady_clock and std::chrono::system_clock. The test double `ManualClock` stands still until
// the test moves it.
#pragma once

#include <chrono>
#include <mutex>

#include "core/platform/facility.hpp"

namespace quivane::platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point monotonic_now() = 0;
    virtual std::chrono::system_clock::time_point system_now() = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point monotonic_now() override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point system_now() override { return std::chrono::system_clock::now(); }
};

// Test double: both clocks start at fixed instants and move only by `advance`. Safe to use from several threads.
class ManualClock final : public Clock {
public:
    std::chrono::steady_clock::time_point monotonic_now() override {
        std::lock_guard lock(mutex_);
        return monotonic_;
    }
    std::chrono::system_clock::time_point system_now() override {
        std::lock_guard lock(mutex_);
        return system_;
    }
    void advance(std::chrono::nanoseconds step) {
        std::lock_guard lock(mutex_);
        monotonic_ += step;
        system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
    }
    void set_system(std::chrono::system_clock::time_point now) {
        std::lock_guard lock(mutex_);
        system_ = now;
    }

private:
    std::mutex mutex_;
    std::chrono::steady_clock::time_point monotonic_{std::chrono::hours(1)};
    std::chrono::system_clock::time_point system_{std::chrono::seconds(1'700'000'000)};
};

template <>
Clock& default_instance<Clock>();

}  // namespace quivane::platform
