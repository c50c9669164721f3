// Clocks that stand still until the test moves them, installed for the double's lifetime. Safe to read from
// several threads.
#pragma once

#include <chrono>
#include <mutex>

#include "core/platform/clock.hpp"

namespace quivane::test {

class ManualClock final : public platform::Clock {
public:
    ManualClock() : override_(*this) {}

    std::chrono::steady_clock::time_point monotonic_now() override {
        std::lock_guard lock(mutex_);
        return monotonic_;
    }
    std::chrono::system_clock::time_point system_now() override {
        std::lock_guard lock(mutex_);
        return system_;
    }
    // Moves both clocks.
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
    platform::Facility<platform::Clock>::Override override_;
};

}  // namespace quivane::test
