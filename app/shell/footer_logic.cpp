/*
 * Implements the status bar's pure decisions: counter tooltips, the icon pulse, which notice
 * replaces the counters, and when the height follower resizes. Nothing here keeps state; the
 * caller passes in the last scheduled height and the current height.
 */
#include "app/shell/footer_logic.hpp"

#include "app/base/localization.hpp"

#include <cmath>
#include <numbers>

namespace quivane::app {

QString statusCountLabel(std::int64_t count, std::string_view singularKey, std::string_view pluralKey) {
    return localizedFormat(count == 1 ? singularKey : pluralKey, {count});
}

PulseValues pulseValues(double seconds) {
    constexpr double period = 1.6;
    // Example: at 0.4 s the cosine term is cos(π/2) = 0, giving phase 0.5, offset 0 and opacity
    // 0.88. At 0.8 s the phase reaches 1.
    const double phase = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * std::fmod(seconds, period) / period);
    return {phase, 1.6 * phase - 0.8, 0.76 + 0.24 * phase};
}

std::optional<LeftZoneNotice> leftZoneNotice(const std::optional<QString>& bridgeFailureMessage,
                                             const std::optional<QString>& unavailableProjectName,
                                             const std::optional<QString>& unavailableDestination,
                                             bool unavailableDestinationIsProjects) {
    // The checks run in order and the first value present wins. A project name always yields
    // "Project destination unavailable", whatever the flag says.
    if (bridgeFailureMessage) return LeftZoneNotice{localizedText("Bridge failed to start"), *bridgeFailureMessage};
    if (unavailableProjectName) {
        return LeftZoneNotice{localizedText("Project destination unavailable"), *unavailableProjectName};
    }
    if (unavailableDestination) {
        return LeftZoneNotice{localizedText(unavailableDestinationIsProjects ? "Project destination unavailable"
                                                                             : "Destination unavailable"),
                              *unavailableDestination};
    }
    return std::nullopt;
}

bool shouldScheduleContentHeight(const std::optional<double>& lastScheduled, double wanted) {
    // Example: with 100 last scheduled, a wanted 100.5 is not scheduled again, but 100.6 is.
    return !lastScheduled || std::abs(*lastScheduled - wanted) > kHeightTolerance;
}

int followedContentHeight(double wanted) {
    return static_cast<int>(std::ceil(std::max(wanted, kMinimumFollowedHeight)));
}

std::optional<int> contentResizeTarget(int currentContentHeight, double wanted) {
    // Example: a wanted 20 is followed at 32, so a current height of 32 gives none.
    const int target = followedContentHeight(wanted);
    if (currentContentHeight == target) return std::nullopt;
    return target;
}

}  // namespace quivane::app
