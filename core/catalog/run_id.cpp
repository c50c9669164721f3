/*
 * Builds run ids from the wall clock, the process id and one process-wide counter, printing the
 * nanosecond clock through its own decimal formatter because std::to_string has no overload for
 * unsigned __int128.
 */
#include "core/catalog/run_id.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quivane {

namespace {

// Prepends one digit per division by ten, so 120 gives "1", then "12", then "120"; zero needs its
// own case because the loop would leave the string empty.
std::string u128_decimal(unsigned __int128 value) {
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return digits;
}

}  // namespace

std::string next_ingest_run_id() {
    static std::atomic<std::uint64_t> counter{1};
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);

    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    const unsigned __int128 clock = nanos > 0 ? static_cast<unsigned __int128>(nanos) : 0;

    return "run-" + u128_decimal(clock) + "-" + std::to_string(static_cast<std::uint32_t>(::getpid())) + "-" +
           std::to_string(n);
}

}  // namespace quivane
