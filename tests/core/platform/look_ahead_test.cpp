#include "core/platform/look_ahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <vector>

using namespace quivane;
using platform::LookAheadShape;
using platform::OrderedLookAhead;

namespace {

// What the lookers of one look-ahead did, counted across its threads.
struct Tally {
    std::atomic<int> lookers_made{0};
    std::atomic<int> lookers_alive{0};
    std::atomic<int> looks{0};
    std::atomic<std::size_t> taken{0};  // the item the walk took last
    std::atomic<bool> looked_too_far{false};
};

// Gives item * 7 + 1, or an error at `failing`; notes a look made beyond the results a walk may hold.
struct CountingLooker {
    Tally* tally;
    LookAheadShape shape;
    std::size_t failing = static_cast<std::size_t>(-1);

    std::expected<std::size_t, int> operator()(std::size_t item) {
        tally->looks.fetch_add(1);
        const std::size_t held_block = tally->taken.load() / shape.block;
        if (item >= (held_block + shape.blocks_ahead + 1) * shape.block) tally->looked_too_far.store(true);
        if (item == failing) return std::unexpected(static_cast<int>(item));
        return item * 7 + 1;
    }
};

struct Looker : CountingLooker {
    explicit Looker(CountingLooker base) : CountingLooker(base) {
        tally->lookers_made.fetch_add(1);
        tally->lookers_alive.fetch_add(1);
    }
    Looker(const Looker& other) : CountingLooker(other) {
        tally->lookers_made.fetch_add(1);
        tally->lookers_alive.fetch_add(1);
    }
    ~Looker() { tally->lookers_alive.fetch_sub(1); }
};

constexpr LookAheadShape kThreaded{.block = 16, .blocks_ahead = 7, .threads = 3, .fewest_for_threads = 100};

}  // namespace

// Whatever the shape and whichever items the walk takes (all of them, a few far apart, across more than the blocks
// held), each result is its own item's, and the threads never look further ahead than the blocks a walk may hold.
TEST(OrderedLookAhead, GivesEachItemItsOwnResultInOrder) {
    struct Case {
        const char* name;
        std::size_t items;
        LookAheadShape shape;
        std::size_t stride;
        int lookers;  // one for each thread and one for the walk
    };
    const Case cases[] = {
        {"every item, threaded", 5000, kThreaded, 1, 4},
        {"every third item", 5000, kThreaded, 3, 4},
        {"far apart, beyond the blocks held", 5000, kThreaded, 301, 4},
        {"one item a block, nothing ahead",
         500,
         {.block = 1, .blocks_ahead = 0, .threads = 2, .fewest_for_threads = 2},
         1,
         3},
        {"a last block cut short", 1001, kThreaded, 1, 4},
        {"too few for threads", 99, kThreaded, 1, 1},
        {"no threads asked", 5000, {.block = 16, .blocks_ahead = 7, .threads = 0, .fewest_for_threads = 0}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tally tally;
        {
            OrderedLookAhead<Looker> ahead(c.items, c.shape, [&] { return Looker(CountingLooker{&tally, c.shape}); });
            for (std::size_t i = 0; i < c.items; i += c.stride) {
                tally.taken.store(i);
                const auto& result = ahead.take(i);
                ASSERT_TRUE(result.has_value()) << i;
                ASSERT_EQ(*result, i * 7 + 1) << i;
            }
        }
        EXPECT_FALSE(tally.looked_too_far.load());
        EXPECT_EQ(tally.lookers_made.load(), c.lookers);
        EXPECT_EQ(tally.lookers_alive.load(), 0);
        if (c.stride == 1) {
            EXPECT_EQ(tally.looks.load(), static_cast<int>(c.items));
        }
    }
}

// A walk that stops half-way, or at the first error it takes, ends the look-ahead there: every thread's looker is
// gone (it goes when its thread ends), no look is made afterwards, and no more was looked at than the blocks ahead of
// the walk.
TEST(OrderedLookAhead, AStopOrAnErrorMidWayLeavesNoThreadBehind) {
    for (const bool by_error : {false, true}) {
        SCOPED_TRACE(by_error ? "an error in one item" : "a stop");
        Tally tally;
        constexpr std::size_t kItems = 100000;
        constexpr std::size_t kLast = 2500;  // the last item the walk takes
        {
            CountingLooker base{&tally, kThreaded};
            if (by_error) base.failing = kLast;
            OrderedLookAhead<Looker> ahead(kItems, kThreaded, [&] { return Looker(base); });
            for (std::size_t i = 0;; ++i) {
                tally.taken.store(i);
                const auto& result = ahead.take(i);
                if (!result) {
                    EXPECT_EQ(result.error(), static_cast<int>(i));
                    EXPECT_EQ(i, kLast);
                    break;
                }
                EXPECT_EQ(*result, i * 7 + 1);
                if (!by_error && i == kLast) break;
            }
        }
        const int looks = tally.looks.load();
        EXPECT_EQ(tally.lookers_alive.load(), 0);
        EXPECT_FALSE(tally.looked_too_far.load());
        EXPECT_LE(looks, static_cast<int>((kLast / kThreaded.block + kThreaded.blocks_ahead + 1) * kThreaded.block));
        EXPECT_EQ(tally.looks.load(), looks);
    }
}
