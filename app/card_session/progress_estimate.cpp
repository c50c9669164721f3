/*
 * Turns a session's raw progress figures into the percent and the time remaining a running row
 * shows. The percent is computed from one snapshot with no state. The time remaining keeps a
 * per-row state that the caller owns and passes in on every update. That state holds the smoothed
 * rate, the shown value and the instants that gate warm-up, holding and rises. Each call may
 * create, change or reset it.
 */
#include "app/card_session/progress_estimate.hpp"

#include <algorithm>
#include <cmath>

namespace quivane::app {

namespace {

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::optional<std::uint64_t> afterWarmUp(const ETADisplayState& state, std::chrono::steady_clock::time_point now) {
    // Until two seconds after the state was created nothing is shown, even though a value is
    // already held.
    if (secondsBetween(state.runStartedAt, now) >= eta::warmUpSeconds) return state.displayedSeconds;
    return std::nullopt;
}

bool positiveFinite(double value) { return std::isfinite(value) && value > 0; }

std::uint64_t roundUpSeconds(double seconds) {
    // Estimates beyond what a 64-bit count holds are not meaningful; keep the cast defined.
    constexpr double largest = 1.8e19;
    return static_cast<std::uint64_t>(std::ceil(std::min(seconds, largest)));
}

}  // namespace

bool provingEarlierCopies(const SessionProgress& progress) {
    // A file being copied, or any bytes or files done, means copying has begun, so the run is no
    // longer only proving earlier copies.
    if (progress.filesToCheck <= 0 || progress.filesDone != 0 || progress.bytesDone != 0 || progress.currentFile) {
        return false;
    }
    // With nothing else to copy, a run whose copies are all proven stays at what it proved until it ends.
    return progress.filesToCheck > progress.filesChecked || progress.filesTotal == 0;
}

double progressPercent(const SessionProgress& progress) {
    double ratio = 0;
    if (provingEarlierCopies(progress)) {
        // Nothing copied yet while earlier copies are proven: the share proven is the progress there is.
        ratio = static_cast<double>(progress.filesChecked) / static_cast<double>(progress.filesToCheck);
    } else if (progress.bytesTotal != 0) {
        ratio = static_cast<double>(progress.bytesDone) / static_cast<double>(progress.bytesTotal);
    } else if (progress.filesTotal >= 1) {
        ratio = static_cast<double>(progress.filesDone) / static_cast<double>(progress.filesTotal);
    } else {
        return 0;
    }
    const double percent = ratio * 100;
    // The negated comparison also turns a NaN ratio or a negative one into 0.
    if (!(percent > 0)) return 0;
    return std::min(percent, 100.0);
}

// Example: 59 s gives 0; 60 gives 1 and 61 gives 2; 3599 gives 60; 3600 gives 61 and 3601 gives
// 62. Minute and hour buckets never overlap because hours start above 60.
std::uint64_t etaBucket(std::uint64_t seconds) {
    if (seconds < 60) return 0;
    if (seconds <= 3599) return (seconds + 59) / 60;
    return (seconds + 3599) / 3600 + 60;
}

std::optional<std::uint64_t> etaDisplaySeconds(std::optional<ETADisplayState>& found,
                                               std::optional<std::uint64_t> rawEtaSeconds, std::uint64_t remainingBytes,
                                               bool isRunInFlight, std::chrono::steady_clock::time_point now) {
    if (!isRunInFlight || remainingBytes == 0) {
        found.reset();
        return std::nullopt;
    }
    // Holding means a raw figure arrived within the last 20 s; only then may an earlier value
    // still be shown.
    const bool holding = found && secondsBetween(found->lastRawAt, now) < eta::holdWithoutRawSeconds;
    if (!rawEtaSeconds) {
        if (holding) return afterWarmUp(*found, now);
        // Raw figures have been missing too long: the next one starts a new run, warm-up included.
        found.reset();
        return std::nullopt;
    }
    if (*rawEtaSeconds == 0) {
        // The engine has no figure right now; unlike a missing one, this keeps the state for when figures return.
        if (holding) return afterWarmUp(*found, now);
        return std::nullopt;
    }

    const double remaining = static_cast<double>(remainingBytes);
    const double rawRate = remaining / static_cast<double>(*rawEtaSeconds);
    const double rawEta = remaining / rawRate;
    // The first raw figure seeds the state and the rate, and starts the warm-up; nothing is shown
    // on this call.
    if (!found) {
        ETADisplayState state;
        state.displayedSeconds = roundUpSeconds(rawEta);
        state.emaBytesPerSecond = rawRate;
        state.runStartedAt = now;
        state.lastChangeAt = now;
        state.lastRawAt = now;
        found = state;
        return std::nullopt;
    }

    ETADisplayState& state = *found;
    const double dt = secondsBetween(state.lastRawAt, now);
    // The weight of the new raw rate grows with the time since the last one. Example: 1 s gives an
    // alpha of about 0.18, and 5 s gives about 0.63.
    const double alpha = dt > 0 ? 1 - std::exp(-dt / eta::smoothingSeconds) : 0;
    const double emaEta = remaining / state.emaBytesPerSecond;
    double rate = 0;
    double estimate = 0;
    // Example: a raw estimate of 100 s against a smoothed one of 500 s differs by more than a
    // factor of 4, so the raw rate replaces the smoothed rate outright instead of being blended
    // in.
    if (positiveFinite(emaEta) &&
        (rawEta * eta::disagreementFactor < emaEta || emaEta * eta::disagreementFactor < rawEta)) {
        rate = rawRate;
        estimate = rawEta;
    } else {
        rate = rawRate * alpha + (1 - alpha) * state.emaBytesPerSecond;
        estimate = remaining / rate;
    }
    state.emaBytesPerSecond = rate;
    state.lastRawAt = now;
    if (!positiveFinite(estimate)) return afterWarmUp(state, now);

    const std::uint64_t candidate = roundUpSeconds(estimate);
    const double sinceChange = secondsBetween(state.lastChangeAt, now);
    // A lower or equal bucket shows at most once a second and cancels any rise that is waiting.
    // Example: a shown 300 s (bucket 5) moves to 250 s (bucket 5) after 1 s.
    if (etaBucket(candidate) <= etaBucket(state.displayedSeconds)) {
        state.pendingIncreaseStartedAt.reset();
        if (sinceChange >= eta::minimumChangeIntervalSeconds) {
            state.displayedSeconds = candidate;
            state.lastChangeAt = now;
        }
    } else {
        // A higher bucket must keep coming back for 3 s from its first appearance. Example: 300 s
        // shown and 330 s (bucket 6) offered waits 3 s; a drop back to bucket 5 meanwhile restarts
        // that wait.
        if (!state.pendingIncreaseStartedAt) state.pendingIncreaseStartedAt = now;
        if (sinceChange >= eta::minimumChangeIntervalSeconds &&
            secondsBetween(*state.pendingIncreaseStartedAt, now) >= eta::riseMustPersistSeconds) {
            state.displayedSeconds = candidate;
            state.lastChangeAt = now;
            state.pendingIncreaseStartedAt.reset();
        }
    }
    return afterWarmUp(state, now);
}

}  // namespace quivane::app
