// Items looked at on a few threads ahead of the one thread that takes their results in order.
//
// A walk over many items, each needing a system call that waits on a drive (a folder's entries looked up, a list's
// copies looked at), spends most of its time waiting. An `OrderedLookAhead` looks at the items ahead of the walk on a
// few threads, in blocks of neighbouring items (which share what one thread holds: a folder, say), and the walk takes
// each result in turn, as if it had looked at the items itself one after another: it still decides everything, in
// item order, so what it makes and the first error it meets are those of a walk without threads.
//
// - The walk takes items in increasing order (it may pass some by). A block no thread began by the time the walk
//   needs it is looked at by the walk itself; blocks passed by entirely are never looked at.
// - At most `blocks_ahead` blocks past the one the walk holds are looked at: the results held stay bounded whatever
//   the number of items.
// - Each thread makes its own `Looker` (a callable `Result(std::size_t item)`, which must not throw) with the factory
//   given, on its own thread, and drops it when it ends; the walk's is made with the look-ahead.
// - Fewer items than `fewest_for_threads`, or no thread to be had, and every item is looked at on the walk's thread
//   at its turn: starting and joining threads costs about as much as a few hundred short system calls.
// - When it goes, whatever way the walk ends (a stop, an error), the threads end at their next item and are joined:
//   no thread and no look outlive it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace quivane::platform {

struct LookAheadShape {
    std::size_t block = 16;         // neighbouring items one thread looks at in one turn
    std::size_t blocks_ahead = 63;  // blocks looked at beyond the one the walk holds
    std::size_t threads = 3;
    std::size_t fewest_for_threads = 1000;
};

template <class Looker>
class OrderedLookAhead {
public:
    using Result = std::remove_cvref_t<std::invoke_result_t<Looker&, std::size_t>>;

    OrderedLookAhead(std::size_t items, LookAheadShape shape, std::function<Looker()> make_looker)
        : items_(items),
          block_(std::max<std::size_t>(shape.block, 1)),
          ring_blocks_(shape.blocks_ahead + 1),
          blocks_((items + block_ - 1) / block_),
          make_looker_(std::move(make_looker)),
          own_(make_looker_()) {
        if (items_ < shape.fewest_for_threads || blocks_ < 2 || shape.threads == 0) return;
        slots_.resize(std::min(items_, ring_blocks_ * block_));
        done_.assign(ring_blocks_, kNoBlock);
        busy_.assign(ring_blocks_, false);
        threads_.reserve(shape.threads);
        for (std::size_t t = 0; t < shape.threads && t + 1 < blocks_; ++t) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                break;  // the threads started and the walk look at what no other takes
            }
        }
    }
    ~OrderedLookAhead() {
        {
            const std::lock_guard lock(mutex_);
            stopping_.store(true, std::memory_order_relaxed);
        }
        room_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    OrderedLookAhead(const OrderedLookAhead&) = delete;
    OrderedLookAhead& operator=(const OrderedLookAhead&) = delete;

    // The result of `item`, taken after every item taken before it. Good until the next take.
    const Result& take(std::size_t item) {
        if (threads_.empty()) {
            inline_result_.emplace(own_(item));
            return *inline_result_;
        }
        const std::size_t block = item / block_;
        if (block != held_) hold(block);
        return slots_[item % slots_.size()];
    }

private:
    static constexpr std::size_t kNoBlock = std::numeric_limits<std::size_t>::max();

    // Makes `block`'s results the walk's: the blocks before it are let go, and it is looked at here unless a thread
    // began it already, in which case the walk waits for it.
    void hold(std::size_t block) {
        const std::size_t place = block % ring_blocks_;
        std::unique_lock lock(mutex_);
        taken_ = block;
        if (idle_ > 0) room_.notify_all();
        // Blocks passed by are never looked at.
        next_ = std::max(next_, block);
        while (done_[place] != block) {
            if (next_ == block && !busy_[place]) {
                ++next_;
                busy_[place] = true;
                lock.unlock();
                look(block, own_);
                lock.lock();
                finish(block);
                continue;
            }
            // A thread looks at the block, or at one passed by that holds its place still.
            awaited_ = block;
            ready_.wait(lock);
            awaited_ = kNoBlock;
        }
        held_ = block;
    }

    // Whether a thread may begin the next block: one is left, it lies within the blocks ahead of the walk, and its
    // place is free (a block the walk passed by may still be looked at there).
    bool next_may_begin() const {
        return next_ < blocks_ && next_ < taken_ + ring_blocks_ && !busy_[next_ % ring_blocks_];
    }

    // `block` has all its results (called locked).
    void finish(std::size_t block) {
        const std::size_t place = block % ring_blocks_;
        busy_[place] = false;
        done_[place] = block;
        if (awaited_ != kNoBlock && awaited_ % ring_blocks_ == place) ready_.notify_one();
        if (idle_ > 0 && next_may_begin()) room_.notify_one();
    }

    void look(std::size_t block, Looker& looker) {
        const std::size_t end = std::min(items_, (block + 1) * block_);
        for (std::size_t i = block * block_; i < end && !stopping_.load(std::memory_order_relaxed); ++i)
            slots_[i % slots_.size()] = looker(i);
    }

    void run() {
        Looker looker = make_looker_();
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            room_.wait(lock, [&] {
                return stopping_.load(std::memory_order_relaxed) || next_ >= blocks_ || next_may_begin();
            });
            --idle_;
            if (stopping_.load(std::memory_order_relaxed) || next_ >= blocks_) return;
            const std::size_t block = next_++;
            busy_[block % ring_blocks_] = true;
            lock.unlock();
            look(block, looker);
            lock.lock();
            finish(block);
        }
    }

    const std::size_t items_;
    const std::size_t block_;
    const std::size_t ring_blocks_;
    const std::size_t blocks_;
    const std::function<Looker()> make_looker_;
    // The results of the blocks held: block b's in ring place b % ring_blocks_. A slot is written by the thread that
    // took its block and read by the walk only once `done_` says so, both under the mutex's order; it is written
    // again only once the walk let its block go.
    std::vector<Result> slots_;
    // The walk's own: its looker, the block it holds, and its result when it looks at every item itself.
    Looker own_;
    std::size_t held_ = kNoBlock;
    std::optional<Result> inline_result_;

    std::mutex mutex_;
    std::condition_variable room_;   // the walk moved on or the threads stop: a block may be begun
    std::condition_variable ready_;  // a block at the place the walk waits for is done
    std::vector<std::size_t> done_;  // by ring place: the last block whose results are all there
    std::vector<bool> busy_;         // by ring place: a block is being looked at there
    std::size_t next_ = 0;           // the first block no one began
    std::size_t taken_ = 0;          // the block the walk holds; the ones before it are let go
    std::size_t awaited_ = kNoBlock;
    std::size_t idle_ = 0;  // threads waiting for room
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;  // last: started once everything above is there, joined before it goes
};

}  // namespace quivane::platform
