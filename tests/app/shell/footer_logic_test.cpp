// The status bar's counter texts and pulse and the height follower's decisions.
#include "app/shell/footer_logic.hpp"

#include <gtest/gtest.h>

namespace quivane::app {
namespace {

// Only exactly 1 takes the singular; 0, negative counts and larger counts all take the plural.
TEST(FooterLogic, CounterTextsAreSingularForExactlyOneAndPluralOtherwise) {
    const struct {
        std::int64_t count;
        const char* text;
    } cases[] = {{1, "1 card safe to remove"},
                 {0, "0 cards safe to remove"},
                 {-1, "-1 cards safe to remove"},
                 {2, "2 cards safe to remove"}};
    for (const auto& c : cases)
        EXPECT_EQ(statusCountLabel(c.count, kSafeSingular, kSafePlural), c.text) << c.count;
    EXPECT_EQ(statusCountLabel(1, kCopyingSingular, kCopyingPlural), "1 card copying or verifying");
    EXPECT_EQ(statusCountLabel(3, kFailedSingular, kFailedPlural), "3 cards failed");
}

// The phase rises linearly from 0 to 1 over 0.8 s and falls back by 1.6 s. Offset is -0.8 + 1.6 ×
// phase and opacity 0.76 + 0.24 × phase, so phase 0.5 gives 0 and 0.88. A time near 1e9 still
// lands at full within 1e-6.
TEST(FooterLogic, ThePulseSwingsFromRestToFullAndBackEverySixteenTenthsOfASecond) {
    const struct {
        double seconds, phase, offset, opacity;
    } cases[] = {
        {0, 0, -0.8, 0.76}, {0.4, 0.5, 0, 0.88}, {0.8, 1, 0.8, 1}, {1.6, 0, -0.8, 0.76}, {1e9 + 0.8, 1, 0.8, 1}};
    for (const auto& c : cases) {
        const PulseValues v = pulseValues(c.seconds);
        EXPECT_NEAR(v.phase, c.phase, 1e-6) << c.seconds;
        EXPECT_NEAR(v.offset, c.offset, 1e-6) << c.seconds;
        EXPECT_NEAR(v.opacity, c.opacity, 1e-6) << c.seconds;
    }
}

// Precedence: a bridge failure, then a named project destination, then a missing drive path. With
// none of them there is no notice.
TEST(FooterLogic, TheBridgesFailureComesBeforeAnUnavailableProjectDestination) {
    EXPECT_EQ(leftZoneNotice(QString("no library"), QString("Feature")),
              (LeftZoneNotice{"Bridge failed to start", "no library"}));
    EXPECT_EQ(leftZoneNotice(std::nullopt, QString("Feature")),
              (LeftZoneNotice{"Project destination unavailable", "Feature"}));
    EXPECT_FALSE(leftZoneNotice(std::nullopt, std::nullopt));
    // A destination whose drive went away, named in the tooltip, after the other two: a project's only when it is
    // the selected project's destination, not a drive chosen for one row or without a project.
    EXPECT_EQ(leftZoneNotice(std::nullopt, std::nullopt, QString("/media/u/SSD/Shoot"), true),
              (LeftZoneNotice{"Project destination unavailable", "/media/u/SSD/Shoot"}));
    // Without the project flag, a missing drive shows the plain "Destination unavailable" with its
    // path as the tooltip.
    EXPECT_EQ(leftZoneNotice(std::nullopt, std::nullopt, QString("/media/u/SSD/Shoot")),
              (LeftZoneNotice{"Destination unavailable", "/media/u/SSD/Shoot"}));
    EXPECT_EQ(leftZoneNotice(std::nullopt, QString("Feature"), QString("/media/u/SSD/Shoot")),
              (LeftZoneNotice{"Project destination unavailable", "Feature"}));
}

// The first height is always scheduled; after that only a move of more than 0.5 counts. 124.5 to
// 125.0 is exactly 0.5 and is skipped, while 124.5 to 123.9 is 0.6 and is scheduled.
TEST(FooterLogic, TheHeightIsScheduledFirstAndThenOnlyForMovesOfMoreThanHalfAPoint) {
    const struct {
        std::optional<double> last;
        double wanted;
        bool scheduled;
    } cases[] = {{std::nullopt, 124.5, true}, {124.5, 124.5, false}, {124.5, 124.8, false}, {124.5, 125.0, false},
                 {124.5, 185, true},          {185, 124.5, true},    {124.5, 123.9, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(shouldScheduleContentHeight(c.last, c.wanted), c.scheduled) << c.last.value_or(-1) << " " << c.wanted;
    }
}

// Heights round half up (124.5 gives 125) and are raised to at least 32. A resize target is
// produced only when the rounded height differs from the current one, so (125, 124.5) gives none
// and (64, 20) gives 32.
TEST(FooterLogic, TheWindowGetsWholePixelsNeverBelowThirtyTwoAndOnlyWhenItDiffers) {
    const struct {
        double wanted;
        int pixels;
    } cases[] = {{20, 32}, {32, 32}, {64, 64}, {124.5, 125}, {136.5, 137}, {185, 185}, {209, 209}};
    for (const auto& c : cases)
        EXPECT_EQ(followedContentHeight(c.wanted), c.pixels) << c.wanted;
    EXPECT_EQ(contentResizeTarget(125, 124.5), std::nullopt);
    EXPECT_EQ(contentResizeTarget(125, 185), 185);
    EXPECT_EQ(contentResizeTarget(64, 20), 32);
}

}  // namespace
}  // namespace quivane::app
