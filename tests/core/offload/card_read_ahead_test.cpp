#include "core/offload/card_read_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/fake_read_ahead.hpp"

using namespace quivane;
namespace fs = std::filesystem;

namespace {

std::vector<CandidateFile> card(std::initializer_list<std::pair<const char*, std::uint64_t>> files) {
    std::vector<CandidateFile> out;
    for (const auto& [name, size] : files) {
        CandidateFile c;
        c.relative_path = name;
        c.size = size;
        out.push_back(c);
    }
    return out;
}

std::vector<std::pair<fs::path, std::uint64_t>> asked(const test::FakeReadAhead& fake) {
    std::vector<std::pair<fs::path, std::uint64_t>> out;
    for (const auto& call : fake.calls())
        out.emplace_back(call.path, call.at_most);
    return out;
}

void wait_for_end(const CardReadAhead& ahead) {
    for (int i = 0; i < 10000 && !ahead.ended(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ahead.ended());
}

}  // namespace

// The card is read in card order, the order the copies take, and no further than the budget; a file that gives
// less than its size (cut short, failed, a card pulled) ends the reading there.
TEST(CardReadAhead, ReadsInCardOrderWithinItsBudgetAndEndsAtAShortFile) {
    const auto files = card({{"A/1.mov", 10}, {"A/2.mov", 20}, {"B/3.mov", 30}});
    {
        test::FakeReadAhead fake;
        CardReadAhead ahead("/card", files, 25, {});
        wait_for_end(ahead);
        EXPECT_EQ(ahead.finish(), 25u);
        EXPECT_EQ(asked(fake),
                  (std::vector<std::pair<fs::path, std::uint64_t>>{{"/card/A/1.mov", 10}, {"/card/A/2.mov", 15}}));
    }
    {
        test::FakeReadAhead fake([](const fs::path& path, std::uint64_t at_most, const std::function<bool()>&) {
            return path.filename() == "2.mov" ? at_most / 2 : at_most;
        });
        CardReadAhead ahead("/card", files, 1000, {});
        wait_for_end(ahead);
        EXPECT_EQ(ahead.finish(), 20u);
        EXPECT_EQ(asked(fake).size(), 2u);
    }
}

// A read that would go on (a slow card) ends when the run starts its copies (finish), and the session's pause or
// cancel ends it on its own: the reading never runs beside the copies nor through a pause.
TEST(CardReadAhead, EndsWhenTheRunFinishesItOrTheSessionStops) {
    const auto files = card({{"1.mov", 1 << 30}, {"2.mov", 1 << 30}});
    const auto until_stopped = [](const fs::path&, std::uint64_t at_most, const std::function<bool()>& stop) {
        while (!stop())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return at_most;
    };
    const auto first_call = [](const test::FakeReadAhead& fake) {
        while (fake.calls().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    {
        test::FakeReadAhead fake(until_stopped);
        CardReadAhead ahead("/card", files, kCardReadAheadBytes, [] { return false; });
        first_call(fake);
        EXPECT_EQ(ahead.finish(), std::uint64_t{1} << 30);
        EXPECT_EQ(fake.calls().size(), 1u);
    }
    {
        test::FakeReadAhead fake(until_stopped);
        std::atomic<bool> paused{false};
        CardReadAhead ahead("/card", files, kCardReadAheadBytes, [&] { return paused.load(); });
        first_call(fake);
        paused = true;
        // Ended by the pause alone, before the run asks.
        wait_for_end(ahead);
        EXPECT_EQ(ahead.finish(), std::uint64_t{1} << 30);
        EXPECT_EQ(fake.calls().size(), 1u);
    }
}
