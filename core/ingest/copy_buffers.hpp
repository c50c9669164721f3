// The buffers one session's copies share (the read-ahead ring, its reader thread, the read-back buffer), used by the
// writer (copy_writer.cpp) and held by the session between files. Internal to the copy path: nothing outside
// core/ingest/copy*.cpp includes it. It calls only the file I/O seam and the hash state.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/ingest/copy_internal.hpp"

namespace quivane {

namespace copy_detail {

// Buffers of the read-ahead ring: four of the usual 4 MiB blocks; two when a caller asks for blocks above 16 MiB,
// to bound the memory one copy holds.
inline std::size_t ring_slots(std::size_t block_size) { return block_size <= 16 * 1024 * 1024 ? 4 : 2; }

}  // namespace copy_detail

// The buffers one session's copies share: the read-ahead ring with its reader thread and the read-back buffer. They
// are made once, at the first copy, and reused file after file, so no file allocates (and faults in) megabytes of
// its own. The reader thread serves one file at a time: attach() hands it an open file, detach() takes it back
// before that file is closed. Used by the session's one copying thread.
class CopyBuffers {
    using AlignedBytes = copy_detail::AlignedBytes;
    using XxhState = copy_detail::XxhState;

public:
    struct Block {
        std::span<const std::byte> bytes;  // empty at end of file
        int error = 0;                     // errno of a failed read
    };

    explicit CopyBuffers(std::size_t block_size)
        : block_size_(block_size),
          state_(copy_detail::new_xxh_state()),
          slots_(copy_detail::ring_slots(block_size)),
          read_back_(copy_detail::aligned_bytes(copy_detail::kHashBlock)) {}
    ~CopyBuffers() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    CopyBuffers(const CopyBuffers&) = delete;
    CopyBuffers& operator=(const CopyBuffers&) = delete;

    std::size_t block_size() const { return block_size_; }
    std::span<std::byte> read_back_buffer() { return {read_back_.get(), copy_detail::kHashBlock}; }

    // Starts reading `fd` from its current position. With `read_ahead` the reader thread fills the ring ahead of
    // the caller; without, next() reads on the caller's thread into the first buffer.
    void attach(int fd, bool read_ahead) {
        XXH64_reset(state_.get(), 0);
        const bool threaded = read_ahead && slots_.size() > 1;
        // Without read-ahead only the first buffer is used: a writer of small files alone holds no more.
        for (std::size_t i = 0; i < (threaded ? slots_.size() : 1); ++i) {
            if (!slots_[i].data) slots_[i].data = copy_detail::aligned_bytes(block_size_);
        }
        std::unique_lock lock(mutex_);
        fd_ = fd;
        threaded_ = threaded;
        for (auto& slot : slots_)
            slot.ready = false;
        produce_ = 0;
        consume_ = 0;
        holding_ = false;
        producing_ = threaded_;
        if (threaded_ && !thread_.joinable()) thread_ = std::thread([this] { run(); });
        lock.unlock();
        // Woken after the lock is let go, the reader does not wait for it again.
        changed_.notify_all();
    }

    // Stops reading the attached file and waits for a read in progress, so the file may be closed afterwards.
    void detach() {
        std::unique_lock lock(mutex_);
        producing_ = false;
        changed_.wait(lock, [&] { return !reading_; });
        fd_ = -1;
    }

    // The next block in file order. The previous block's bytes are no longer valid afterwards.
    Block next() {
        if (!threaded_) {
            Slot& slot = slots_[0];
            fill(slot);
            return Block{{slot.data.get(), slot.size}, slot.error};
        }
        std::unique_lock lock(mutex_);
        if (holding_) {
            slots_[consume_].ready = false;
            consume_ = (consume_ + 1) % slots_.size();
            holding_ = false;
            changed_.notify_all();
        }
        changed_.wait(lock, [&] { return slots_[consume_].ready; });
        holding_ = true;
        const Slot& slot = slots_[consume_];
        return Block{{slot.data.get(), slot.size}, slot.error};
    }

    // The digest of every byte of the attached file read so far; complete once next() has returned its end.
    std::uint64_t digest() const { return XXH64_digest(state_.get()); }

private:
    struct Slot {
        AlignedBytes data;
        std::size_t size = 0;
        int error = 0;
        bool ready = false;
    };

    void fill(Slot& slot) {
        auto n = platform::file_io().read(fd_, slot.data.get(), block_size_);
        slot.size = n ? *n : 0;
        slot.error = n ? 0 : n.error();
        if (slot.size > 0) XXH64_update(state_.get(), slot.data.get(), slot.size);
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return quit_ || (producing_ && !slots_[produce_].ready); });
            if (quit_) return;
            // The slot is free: the consumer neither holds nor waits on it until it is marked ready, and detach()
            // waits for this read before the file may be closed.
            Slot& slot = slots_[produce_];
            reading_ = true;
            lock.unlock();
            fill(slot);
            lock.lock();
            reading_ = false;
            slot.ready = true;
            produce_ = (produce_ + 1) % slots_.size();
            if (slot.size == 0 || slot.error != 0) producing_ = false;
            // The consumer is woken with the lock let go, so it need not wait for the lock as well.
            lock.unlock();
            changed_.notify_all();
            lock.lock();
        }
    }

    const std::size_t block_size_;
    XxhState state_;
    std::vector<Slot> slots_;
    AlignedBytes read_back_;
    int fd_ = -1;
    bool threaded_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t produce_ = 0;
    std::size_t consume_ = 0;
    bool holding_ = false;
    bool producing_ = false;
    bool reading_ = false;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace quivane
