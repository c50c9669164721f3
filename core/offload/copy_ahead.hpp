// The writing half of an ingest's copies on threads of their own. The ingest's thread queues the files it has
// planned, in card order; the writing threads take them in that order and write each one under its temporary name,
// hash it and sync it, each reading its next file's source while its last copy syncs. Whichever thread writes a
// file, the sources are opened in card order as the files are taken: a card that goes away ends the run at the
// first file it had not yet given, and every file before it is copied. With several threads, several small files
// are written and synced at once, so a drive's journal takes their syncs together instead of one after another; a
// file larger than one block is only ever written by the first thread, one at a time.
// A file that fits one block is read back from the medium by the thread that wrote it, right after its sync; a
// larger one in its turn, by the ingest's thread. The ingest's thread meanwhile compares, places, records and
// announces the files before it, one after another in card order, and replays each file's progress as its turn comes,
// so the events of an ingest are the same as if every file were copied start to finish in turn.
//
// The threads never place, record or announce anything: a file written that the ingest's thread never takes up (the
// run stopped before it) is removed with its temporary name. A pause holds each thread at its next block; a cancel,
// a fatal failure (a full or vanished drive) or the ingest's stop ends the work of the files after it, and every
// such file still queued is then handed back unwritten.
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
    // Copies that fit one read block (fits_one_block, copy.hpp) are made durable in batches: one sync per folder and
    // one catalog transaction for up to this many files, or for what was placed within this time. A transaction's
    // commit, a folder's sync and the look at the drive cost the same for one file as for many, so a batch of small
    // files is made large: the time limit still bounds how long a file waits to be announced.
    static constexpr std::size_t kMaxBatchFiles = 256;
    static constexpr std::chrono::milliseconds kMaxBatchAge{50};
    // The run's first batch is made durable once its first copy has waited this long: the first bytes a run
    // announces are not held back by a whole batch's age.
    static constexpr std::chrono::milliseconds kFirstBatchAge{1};
    // How long a loop waits for the writing thread before it looks at a pause or cancel request.
    static constexpr std::chrono::milliseconds kStepWait{50};
    // How often a loop waiting for the writing thread looks whether a batch recorded aside has been written.
    static constexpr std::chrono::milliseconds kRecordAsideLook{1};
    // Writing threads of an ingest's copies: up to this many small files are written and synced at the same time.
    static constexpr std::size_t kWriters = 3;
    // Planning ahead resumes once the files ahead have run down to this many, and then fills the window again: the
    // writing threads are woken once per run of files queued, not once per file, and still have most of the window
    // written ahead while a batch is recorded or a woken thread waits for a processor.
    static constexpr std::size_t kRefillAt = kMaxFilesAhead - 8;
    // A writing thread takes up to this many small files from the queue at once (its share of those queued), and
    // opens their sources in one turn.
    static constexpr std::size_t kMaxFilesTaken = 8;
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
        // The steps not yet taken are those from `taken_` on: a file that fits one block hands its steps over at
        // once, and a track is made for every file, so it holds them without a structure of its own to allocate.
        std::vector<Step> steps_;
        std::size_t taken_ = 0;
        bool abandoned_ = false;
    };

    // Says why a destination can no longer be written (its drive went away), checked before each file.
    using GoneCheck = std::function<std::optional<CopyError>()>;

    // Starts `writers` threads (at least one), the first with the session's copy buffers; they follow the session's
    // pause and cancel requests.
    CopyAhead(SessionRuntime& runtime, std::size_t block_size, GoneCheck gone, std::size_t writers = 1);
    // Stops the threads and waits for them; files written and not taken up are removed.
    ~CopyAhead();
    CopyAhead(const CopyAhead&) = delete;
    CopyAhead& operator=(const CopyAhead&) = delete;

    // Queues a file after the ones before it.
    std::shared_ptr<Track> submit(CopyRequest request);
    // While one lives, the files queued wake the writing threads once, when it ends, instead of once each. The
    // queuing thread's own.
    class Batch {
    public:
        explicit Batch(CopyAhead& ahead) : ahead_(ahead) { ++ahead_.batching_; }
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        CopyAhead& ahead_;
    };
    // Ends the threads' work: the files they write are given up at their next block and the queued ones come back
    // unwritten.
    void stop();
    // Takes a copy placed under its final name off the queuing thread's hands: a writing thread closes its temporary
    // file's descriptor (whose lock guards nothing once the temporary name is gone) and frees what it held, between
    // its files. What no thread took by the time they end goes with them.
    void retire(WrittenCopy placed);

private:
    struct Job {
        CopyRequest request;
        std::shared_ptr<Track> track;
        std::uint64_t order = 0;  // its place in the queue, in card order
    };
    class Progress;

    // The work of writing thread `w`: the first takes every file, the others only files that fit one block.
    void run(std::size_t w);
    // Takes the thread's next files from the front of the queue (with `mutex_` held): one file larger than one
    // block, or a run of small ones, the thread's share of those queued.
    void take_locked(std::vector<Job>& taken);
    // Whether the job at `order` is not to be written (any more): the ingest stopped, or a job before it ended the
    // writing.
    bool given_up(std::uint64_t order) const;
    bool given_up_locked(std::uint64_t order) const;  // with `mutex_` held
    // Opens the sources of `taken` (files next to each other in card order) once every file before them has had
    // its source opened (or was given up), so a card that goes away ends the run at the first file it still had to
    // give.
    void open_in_turn(CopyWriter& writer, const std::vector<Job>& taken);
    bool small(const Job& job) const { return fits_one_block(job.request.candidate.size, block_size_); }
    // Wakes the threads that may take the file at the front of the queue: one for a small file (it wakes the next
    // when files are left after its share), every one for a larger file, which only the first thread takes.
    void wake(bool front_small);
    // Nothing after the job at `order` is written any more.
    void end_after(std::uint64_t order);

    std::optional<SessionControl> control_;
    GoneCheck gone_;
    std::size_t block_size_;
    // One per thread, each with its own buffers and the folders it made ready.
    std::vector<std::unique_ptr<CopyWriter>> writers_;
    mutable std::mutex mutex_;
    // Threads that wait for files to take wait on `queued_`; a thread waiting for its turn to open sources, on
    // `changed_`. Apart, a wake meant for a thread without files never goes to one waiting for its turn.
    std::condition_variable queued_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    // Placed copies waiting for a writing thread to let them go.
    std::vector<WrittenCopy> retired_;
    std::uint64_t next_order_ = 0;
    // The first job that failed fatally, was cancelled or found its drive gone: the ones after it come back unwritten.
    std::optional<std::uint64_t> ended_at_;
    // The job whose source is opened next: sources are opened in card order, whichever thread writes them.
    std::uint64_t open_turn_ = 0;
    bool stopping_ = false;
    bool closed_ = false;
    // Batches alive on the queuing thread, and whether a file was queued meanwhile (the queuing thread's own).
    std::size_t batching_ = 0;
    bool queued_in_batch_ = false;
    bool batch_front_small_ = false;  // whether the front of the queue was small when the batch last queued
    std::vector<std::thread> threads_;
};

}  // namespace quivane
