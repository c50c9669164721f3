// Decisions of the status bar and the window height follower, worked out apart from their
// widgets so they are tested without a window. Pure; main thread or any other.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quivane::app {

// The tooltip of a status-bar counter: the singular key for a count of exactly 1, the plural key for every other
// count (0 and negative ones included), filled with the count.
QString statusCountLabel(std::int64_t count, std::string_view singularKey, std::string_view pluralKey);

// The three counters' keys.
inline constexpr std::string_view kCopyingSingular = "%1$lld card copying or verifying";
inline constexpr std::string_view kCopyingPlural = "%1$lld cards copying or verifying";
inline constexpr std::string_view kSafeSingular = "%1$lld card safe to remove";
inline constexpr std::string_view kSafePlural = "%1$lld cards safe to remove";
inline constexpr std::string_view kFailedSingular = "%1$lld card failed";
inline constexpr std::string_view kFailedPlural = "%1$lld cards failed";

// The pulse of an active counter's icon at wall-clock time `seconds`: a phase swinging smoothly from 0 to 1 and
// back every 1.6 s, the icon's vertical offset (-0.8 at phase 0 to +0.8 at phase 1, down positive) and its opacity
// (0.76 to 1). Every animated icon takes the same clock, so they move in step.
struct PulseValues {
    double phase = 0;
    double offset = 0;
    double opacity = 0;
};
PulseValues pulseValues(double seconds);

// What the left zone of the status bar shows in place of the status or the counters, in the failure colour.
struct LeftZoneNotice {
    QString text;
    QString tooltip;
    bool operator==(const LeftZoneNotice&) const = default;
};
// The bridge's failure first (it stops everything), then a project whose destination did not resolve, then a
// destination whose drive went away (its path as the tooltip): "Project destination unavailable" only when it is
// the selected project's destination, "Destination unavailable" for one chosen without a project or for one row.
std::optional<LeftZoneNotice> leftZoneNotice(const std::optional<QString>& bridgeFailureMessage,
                                             const std::optional<QString>& unavailableProjectName,
                                             const std::optional<QString>& unavailableDestination = std::nullopt,
                                             bool unavailableDestinationIsProjects = false);

// The window height follower. A wanted content height is scheduled the first time and afterwards only when it
// moved by more than half a point from the last scheduled one.
inline constexpr double kHeightTolerance = 0.5;
inline constexpr double kMinimumFollowedHeight = 32.0;
bool shouldScheduleContentHeight(const std::optional<double>& lastScheduled, double wanted);
// The whole-pixel content height for a wanted one: never below 32, fractions rounded up (124.5 gives 125).
int followedContentHeight(double wanted);
// The content height to resize to when the window's present one differs from the followed height; none when it
// already has it.
std::optional<int> contentResizeTarget(int currentContentHeight, double wanted);

}  // namespace quivane::app
