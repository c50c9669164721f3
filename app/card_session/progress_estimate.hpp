// The figures a running row shows: how far it is (percent) and a time remaining steady enough to read.
//
// The engine's own time remaining jumps with every burst of small or large files. The estimate here smooths the
// transfer rate (exponentially, 5 s time constant), throws the smoothed rate away when it disagrees with the
// engine's by more than a factor of 4, rounds the shown value into buckets (seconds below a minute, whole minutes
// below an hour, whole hours above) and changes it at most once a second; a rise into a higher bucket must last
// 3 s before it shows, and nothing shows during the first 2 s of a run. Pure functions; main thread in practice.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/bridge_client/events.hpp"

namespace quivane::app {

// Time-remaining smoothing of one row. Instants are monotonic.
struct ETADisplayState {
    std::uint64_t displayedSeconds = 0;
    double emaBytesPerSecond = 0;
    std::chrono::steady_clock::time_point runStartedAt;
    std::chrono::steady_clock::time_point lastChangeAt;
    std::chrono::steady_clock::time_point lastRawAt;
    std::optional<std::chrono::steady_clock::time_point> pendingIncreaseStartedAt;

    bool operator==(const ETADisplayState&) const = default;
};

namespace eta {
inline constexpr double smoothingSeconds = 5;
inline constexpr double disagreementFactor = 4;
inline constexpr double holdWithoutRawSeconds = 20;
inline constexpr double warmUpSeconds = 2;
inline constexpr double minimumChangeIntervalSeconds = 1;
inline constexpr double riseMustPersistSeconds = 3;
}  // namespace eta

// A session that, before copying anything, proves the copies earlier runs made: files to check left, nothing copied
// or being copied yet; or one with nothing to copy whose copies are all proven (it ends as it is).
bool provingEarlierCopies(const SessionProgress& progress);
// 0 to 100: while proving earlier copies the files checked of those to check; else bytes done of bytes total, else
// files done of files total, else 0; clamped at both ends.
double progressPercent(const SessionProgress& progress);

// The bucket a number of seconds falls in: 0 below a minute, the minute count rounded up (1 to 60) below an hour,
// the hour count rounded up plus 60 from an hour on.
std::uint64_t etaBucket(std::uint64_t seconds);

// The seconds to show for a row, or nothing, from the engine's raw figure and the bytes still to copy; reads and
// writes the row's smoothing `state`. A row not in flight, or with nothing left to copy, loses its state. A raw
// figure that is absent keeps the last value for 20 s, then drops the state; a raw 0 keeps it for 20 s and never
// drops the state.
std::optional<std::uint64_t> etaDisplaySeconds(std::optional<ETADisplayState>& state,
                                               std::optional<std::uint64_t> rawEtaSeconds, std::uint64_t remainingBytes,
                                               bool isRunInFlight, std::chrono::steady_clock::time_point now);

}  // namespace quivane::app
