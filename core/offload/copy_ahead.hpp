// The writing half of an ingest's copies on a thread of its own. The ingest's thread queues the files it has
// planned, in card order; this thread writes each one under its temporary name, hashes it and syncs it, opening and
// reading the next file's source while the last copy syncs. The ingest's thread meanwhile reads back, places,
// records and announces the files before it, one after another in card order, and replays each file's progress as
// its turn comes, so the events of an ingest are the same as if every file were copied start to finish in turn.
//
// The thread never places, records or announces anything: a file it wrote that the ingest's thread never takes up
// (the run stopped before it) is removed with its temporary name. A pause holds it at its next block; a cancel, a
// fatal failure (a full or vanished drive) or the ingest's stop ends its work, and every file still queued is then
// handed back unwritten.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "core/base/file_issues.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/session.hpp"

namespace quivane {

// How far the loops that drive a CopyAhead run ahead, and how they batch small copies.
struct CopyPacing {
    // At most this many files planned ahead of the one in its turn, and no new file once this many bytes are queued
    // ahead (a single larger file still goes).
    static constexpr std::size_t kMaxFilesAhead = 32;
    static constexpr std::uint64_t kMaxBytesAhead = 64ull * 1024 * 1024;
    // Copies smaller than one read block are made durable in batches: one sync per folder and one catalog
    // transaction for up to this many files, or for what was placed within this time.
    static constexpr std::size_t kMaxBatchFiles = 64;
    static constexpr std::chrono::milliseconds kMaxBatchAge{50};
    // How long a loop waits for the writing thread before it looks at a pause or cancel request.
    static constexpr std::chrono::milliseconds kStepWait{50};
};

class CopyAhead {
public:
    // What became of one queued file.
    struct Written {
        std::expected<WrittenCopy, AttemptFailure> copy;
        // The failure came before the file was started (its destination drive was gone), so it has no start.
        bool before_start = false;
    };
    // One step of a queued file as the writing thread reports it: the bytes of one block written, or its end.
    using Step = std::variant<std::uint64_t, Written>;

    // One queued file, shared by both threads.
    class Track {
    public:
        // Waits for the next step, at most `at_most`. Every block comes once, then the end.
        std::optional<Step> next_for(std::chrono::milliseconds at_most);
        // Asks the writing thread to give this file up at its next block; its temporary file is removed.
        void abandon();

    private:
        friend class CopyAhead;
        void push(Step step);
        // Several steps at once, with one wake-up of the waiting thread.
        void push(std::vector<Step> steps);
        bool abandoned() const;

        mutable std::mutex mutex_;
        std::condition_variable changed_;
        std::deque<Step> steps_;
        bool abandoned_ = false;
    };

    // Says why a destination can no longer be written (its drive went away), checked before each file.
    using GoneCheck = std::function<std::optional<CopyError>()>;

    // Starts the thread with the session's copy buffers; it follows the session's pause and cancel requests.
    CopyAhead(SessionRuntime& runtime, std::size_t block_size, GoneCheck gone);
    // Stops the thread and waits for it; files written and not taken up are removed.
    ~CopyAhead();
    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;

    // Queues a file after the ones before it.
    std::shared_ptr<Track> submit(CopyRequest request);
    // Ends the thread's work: the file it writes is given up at its next block and the queued ones come back
    // unwritten.
    void stop();

private:
    struct Job {
        CopyRequest request;
        std::shared_ptr<Track> track;
    };
    class Progress;

    void run();
    bool stopping() const;

    std::optional<SessionControl> control_;
    GoneCheck gone_;
    std::size_t block_size_;
    CopyWriter writer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    bool closed_ = false;
    std::thread thread_;
};

}  // namespace quivane
