// Percent and time remaining of a running row, driven by a clock that moves only when the test says so.
#include <gtest/gtest.h>

#include "app/card_session/progress_estimate.hpp"
#include "tests/app/support/fake_clock.hpp"

namespace quivane::app::testing {
namespace {

using namespace std::chrono_literals;

TEST(ProgressPercent, BytesThenFilesThenZeroClampedToTheRange) {
    struct Case {
        std::uint64_t bytesDone, bytesTotal;
        std::int64_t filesDone, filesTotal;
        double percent;
    };
    for (const Case& c : {Case{0, 0, 0, 0, 0}, Case{50, 200, 9, 10, 25}, Case{300, 200, 0, 0, 100},
                          Case{0, 0, 3, 4, 75}, Case{0, 0, 7, 4, 100}, Case{0, 0, 0, 4, 0}}) {
        SessionProgress p;
        p.bytesDone = c.bytesDone;
        p.bytesTotal = c.bytesTotal;
        p.filesDone = c.filesDone;
        p.filesTotal = c.filesTotal;
        EXPECT_DOUBLE_EQ(progressPercent(p), c.percent)
            << c.bytesDone << "/" << c.bytesTotal << " bytes, " << c.filesDone << "/" << c.filesTotal << " files";
    }
}

TEST(EtaBucket, SecondsMinutesHours) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 0},     {59, 0},    {60, 1},    {61, 2},
                                                             {3599, 60}, {3600, 61}, {3601, 62}, {7200, 62}};
    for (const auto& [seconds, bucket] : cases)
        EXPECT_EQ(etaBucket(seconds), bucket) << seconds;
}

// One row fed samples at a steady rate of 1000 bytes a second, so the raw figure is the seconds the test names.
struct Estimator {
    test::FakeClock clock;
    std::optional<ETADisplayState> state;

    std::optional<std::uint64_t> sample(std::optional<std::uint64_t> rawSeconds, bool inFlight = true) {
        const std::uint64_t remaining = rawSeconds && *rawSeconds > 0 ? *rawSeconds * 1000 : 50'000;
        return etaDisplaySeconds(state, rawSeconds, remaining, inFlight, clock.now());
    }
    std::optional<std::uint64_t> after(std::chrono::milliseconds step, std::optional<std::uint64_t> rawSeconds) {
        clock.advance(step);
        return sample(rawSeconds);
    }
};

TEST(EtaDisplay, NothingDuringTheWarmUpThenTheSmoothedValue) {
    Estimator e;
    EXPECT_EQ(e.sample(120), std::nullopt);
    EXPECT_EQ(e.after(1000ms, 119), std::nullopt);
    EXPECT_EQ(e.after(900ms, 118), std::nullopt);
    EXPECT_EQ(e.after(100ms, 117), 117u);
    // Not in flight, or nothing left: the state goes and nothing shows.
    EXPECT_EQ(e.sample(117, false), std::nullopt);
    EXPECT_FALSE(e.state.has_value());
}

TEST(EtaDisplay, ARiseIntoAHigherBucketWaitsThreeSecondsAFallOneSecond) {
    Estimator e;
    e.sample(59);
    EXPECT_EQ(e.after(2000ms, 59), 59u);
    // 61 s is a higher bucket than 59 s: it shows once the higher reading has lasted 3 s.
    EXPECT_EQ(e.after(1000ms, 61), 59u);
    EXPECT_EQ(e.after(1000ms, 61), 59u);
    EXPECT_EQ(e.after(1000ms, 61), 59u);
    EXPECT_EQ(e.after(1000ms, 61), 61u);
    // Falling to a lower bucket needs only a second since the last change.
    EXPECT_EQ(e.after(500ms, 59), 61u);
    EXPECT_EQ(e.after(500ms, 59), 59u);
    // A rise that does not last is forgotten: it starts over.
    EXPECT_EQ(e.after(1000ms, 61), 59u);
    EXPECT_EQ(e.after(1000ms, 59), 59u);
    EXPECT_EQ(e.after(1000ms, 61), 59u);
    EXPECT_EQ(e.after(2000ms, 61), 59u);
}

TEST(EtaDisplay, MissingRawValuesHoldTwentySecondsThenStartOver) {
    Estimator e;
    e.sample(100);
    EXPECT_EQ(e.after(2000ms, 100), 100u);
    EXPECT_EQ(e.after(19'900ms, std::nullopt), 100u);
    EXPECT_EQ(e.after(100ms, std::nullopt), std::nullopt);
    EXPECT_FALSE(e.state.has_value());
    // Returning values start a new warm-up.
    EXPECT_EQ(e.after(1000ms, 80), std::nullopt);
    EXPECT_EQ(e.after(2000ms, 80), 80u);
}

TEST(EtaDisplay, ARawZeroHoldsLikeAMissingValueButKeepsTheState) {
    Estimator e;
    e.sample(100);
    EXPECT_EQ(e.after(2000ms, 0), 100u);
    EXPECT_EQ(e.after(30'000ms, 0), std::nullopt);
    ASSERT_TRUE(e.state.has_value());
    // Values return without a new warm-up: the state's run started long ago.
    EXPECT_EQ(e.after(1000ms, 90), 90u);
    // A raw 0 with no state at all shows nothing and creates none.
    Estimator fresh;
    EXPECT_EQ(fresh.sample(0), std::nullopt);
    EXPECT_FALSE(fresh.state.has_value());
}

TEST(EtaDisplay, AFivefoldDisagreementReplacesTheSmoothedRate) {
    Estimator e;
    e.sample(100);
    e.after(2000ms, 100);
    // 500 s with the same bytes left means a fifth of the rate: the smoothed rate is thrown away at once.
    const std::uint64_t remaining = 100'000;
    e.clock.advance(1000ms);
    EXPECT_EQ(etaDisplaySeconds(e.state, 500, remaining, true, e.clock.now()), 100u) << "a rise still waits its 3 s";
    EXPECT_DOUBLE_EQ(e.state->emaBytesPerSecond, 200.0);
    // A threefold one is smoothed instead.
    Estimator s;
    s.sample(100);
    s.clock.advance(1000ms);
    etaDisplaySeconds(s.state, 300, 100'000, true, s.clock.now());
    const double alpha = 1 - std::exp(-1.0 / 5);
    EXPECT_NEAR(s.state->emaBytesPerSecond, (100'000.0 / 300) * alpha + (1 - alpha) * 1000, 1e-6);
}

}  // namespace
}  // namespace quivane::app::testing
