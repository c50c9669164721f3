// Shared by the per-file copy loop's own files (core/offload/copy_loop*.cpp) and nothing else: the slot of a file
// planned ahead and the loop itself, whose steps live in a file each:
//   copy_loop.cpp          the loop over the card in order, and how it ends;
//   copy_loop_plan.cpp     files planned a little ahead of their turn and queued to the writing thread;
//   copy_loop_turn.cpp     one file's turn: its copy taken up or made here, placed, and counted;
//   copy_loop_records.cpp  a file's catalog record and the run's totals;
//   copy_loop_batches.cpp  the loop's own rules for a batch made durable (the order itself: durable_batch.hpp).
// The loop calls the copy path (core/ingest/copy.hpp), the copy-ahead thread and the run's catalog session through
// CopyRun (copy_loop.hpp); it runs no SQL of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ingest/paths.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/offload/copy_loop.hpp"
#include "core/offload/durable_batch.hpp"
#include "core/platform/clock.hpp"

namespace quivane::copy_loop_detail {

namespace fs = std::filesystem;

inline bool stops_loop(FileIssueReason reason) { return is_fatal_reason(reason); }

// Records the failure of one file, tells the sink and counts the file done.
inline void fail_file(IngestResult& result, SessionRuntime& runtime, const fs::path& path, const CopyError& error) {
    record_failure(result, path, error);
    runtime.emit_failure(result.failures.back());
    runtime.finish_file();
}

// What the loop does after one candidate.
enum class NextStep : std::uint8_t { Continue, Stop };

constexpr std::size_t kMaxFilesAhead = CopyPacing::kMaxFilesAhead;
constexpr std::uint64_t kMaxBytesAhead = CopyPacing::kMaxBytesAhead;
constexpr std::chrono::milliseconds kStepWait = CopyPacing::kStepWait;

// A candidate planned ahead of its turn.
struct Slot {
    std::size_t index = 0;
    std::optional<fs::path> source_file;  // unset when the card path and the file's path do not join
    std::optional<CopyError> join_error;
    std::vector<FileWarning> plan_warnings;
    std::vector<FileIntegrityIssue> plan_integrity_issues;  // a damaged copy planning moved aside
    Result<CandidatePlanOutcome> plan = std::unexpected(QuivaneError::io_message({}, "not planned"));
    std::shared_ptr<CopyAhead::Track> track;  // set when the file is queued for writing
    // Planned again at its turn: its destination was the one of a file still in flight, or something lies there
    // that planning ahead does not read.
    bool replan = false;
    bool room_taken = false;  // its bytes are taken from the room the free-space preflight left
};

// The per-file loop. Files are planned in card order a little ahead of their turn and queued to the writing thread
// (copy_ahead.hpp); this thread takes them in card order, replays each file's progress, reads its copy back, places
// it, makes it durable and records it, and only then counts and announces it. Small copies are made durable in
// batches: their events, counts and records wait until their folders are synced, and the files after them wait
// too, so a run's events and results come in card order whatever is in flight.
class CopyLoop {
public:
    CopyLoop(CopyRun& run, const std::vector<CandidateFile>& candidates)
        : run_(run),
          candidates_(candidates),
          block_size_(std::max<std::size_t>(run.settings.copy_buffer_size, 1)),
          ahead_(
              run.runtime, block_size_, [&mount = run.destination_drive] { return mount.gone(); },
              CopyPacing::kWriters),
          retry_writer_(block_size_),
          in_totals_(run.expected_copy) {
        in_totals_.resize(candidates.size(), true);
    }

    ~CopyLoop() { ahead_.stop(); }

    // ---- copy_loop.cpp: the loop and its ending ----
    Status run();

private:
    // A file whose copy is placed but not yet durable, or a file found already on the destination (`adopted`) that
    // becomes this run's copy once its folder is synced.
    struct Placed {
        fs::path source_file;
        CopiedFileRecord record;
        CopyOutcome outcome;
        fs::path folder;
        bool adopted = false;
        std::size_t index = 0;  // the candidate's
    };
    // One file's announcements kept for the batch, with its placed copy when it has one.
    struct Entry {
        std::size_t index = 0;
        std::vector<Announcement> ops;
        std::optional<Placed> placed;
    };

    // The copy loop's own rules for a batch made durable: a copy whose folder failed is taken back and fails its
    // file, a failure that ends the run ends the batch's announcements at its file, and the rest are recorded as
    // copied (or adopted) in one transaction and counted.
    class BatchRules final : public DurableBatch<Entry>::Rules {
    public:
        explicit BatchRules(CopyLoop& loop) : loop_(loop) {}
        std::optional<fs::path> folder_of(const Entry& entry) const override;
        Settlement settle(std::span<Entry> entries, const SyncedFolders& synced) override;
        Status record(std::span<Entry> kept, const FolderSyncs& folders) override;
        Result<Announced> announce(Entry& entry, const FolderSyncs& folders) override;

    private:
        CopyLoop& loop_;
    };

    // A phase of a file's turn gives what the next phase takes, or (unexpected) the loop's next step when the
    // file's turn ends there.
    template <typename T>
    using Phase = std::expected<T, NextStep>;

    // Reports a copy's progress through the loop's announcements and pause point.
    class Progress final : public CopyProgress {
    public:
        explicit Progress(CopyLoop& loop) : loop_(loop) {}
        std::expected<void, CopyError> cooperate() override { return loop_.cooperate(); }
        void advance_bytes(std::uint64_t n) override {
            loop_.announce([&runtime = loop_.run_.runtime, n] {
                runtime.advance_bytes(n);
                return Status{};
            });
        }
        void transition(SessionState state) override {
            loop_.announce([&runtime = loop_.run_.runtime, state] {
                runtime.transition(state);
                return Status{};
            });
        }
        std::optional<CopyError> destination_gone() override { return loop_.run_.destination_drive.gone(); }

    private:
        CopyLoop& loop_;
    };

    // ---- copy_loop_plan.cpp: planning ahead and queueing the copies ----
    Slot plan_slot(std::size_t i);
    void take_room(Slot& slot);
    void plan_into(Slot& slot, bool compare);
    CopyRequest request_for(const Slot& slot) const;
    void queue(Slot& slot);
    void plan_ahead();

    static bool is_kind(const Slot& slot, DestinationPlanKind kind) {
        return slot.plan && *slot.plan && (*slot.plan)->kind == kind;
    }

    static bool is_copy(const Slot& slot) { return is_kind(slot, DestinationPlanKind::Copy); }

    bool stopped() const { return stop_at_.has_value() || error_.has_value(); }

    // ---- copy_loop_batches.cpp: announcing in card order, and making a batch durable ----
    void announce(Announcement op);
    std::expected<void, CopyError> cooperate();
    void fail(std::size_t index, const CopyError& error);
    void flush();

    // ---- copy_loop_records.cpp: the run's records and totals ----
    void count_as_copy(std::size_t index, std::uint64_t bytes);
    void count_as_checked(std::size_t index);
    void close_entry(std::size_t index, std::optional<Placed> placed);
    Status copy_counted(const CandidateFile& candidate, const fs::path& source_file, const fs::path& destination,
                        const CopyOutcome& outcome);
    Status adopted_counted(const Placed& placed);

    // The attempts a copy's tier-0 state is recorded with: a run with a safety backup records its verified tier-0
    // files with none, as it does files it found already copied, and their record is then the copy's own.
    std::int64_t tier0_attempts() const { return run_.options.multi_destination.enabled ? 0 : 1; }

    // ---- copy_loop_turn.cpp: one file's turn ----
    std::expected<CopyAhead::Step, CopyError> next_step(CopyAhead::Track& track);
    Result<NextStep> commit(Slot& slot);
    NextStep stop_after(std::size_t index, const CopyError& error);
    NextStep stop_with(std::size_t index, const CopyError& error);
    NextStep end_failed_file(std::size_t index, const CopyError& error);
    NextStep give_up_copy(Slot& slot, const CopyError& error);
    std::optional<NextStep> copy_pause_point(Slot& slot);
    Result<NextStep> commit_file(Slot& slot, std::optional<Placed>& placed);
    std::optional<Result<NextStep>> ready_turn(Slot& slot, bool small);
    void announce_plan_findings(Slot& slot);
    NextStep already_on_destination(const Slot& slot, std::optional<Placed>& placed);
    Phase<CopyAhead::Written> take_written(Slot& slot);
    Phase<CopyOutcome> place_written(Slot& slot, std::expected<WrittenCopy, AttemptFailure>& written, bool small);
    Result<NextStep> count_copy(const Slot& slot, CopyOutcome outcome, bool small, std::optional<Placed>& placed);

    CopyRun& run_;
    const std::vector<CandidateFile>& candidates_;
    const std::size_t block_size_;
    CopyAhead ahead_;
    CopyWriter retry_writer_;  // the read-back buffer, and a second attempt's copy
    // Whether the run's totals count each candidate as a file to copy (else as one to check).
    std::vector<bool> in_totals_;

    std::deque<Slot> in_flight_;
    std::size_t next_to_plan_ = 0;
    std::optional<std::size_t> held_at_;  // the file planning waits at
    FoldedPathsInFlight queued_paths_;    // the destinations queued to the writing threads
    std::uint64_t bytes_ahead_ = 0;

    BatchRules batch_rules_{*this};
    DurableBatch<Entry> batch_{run_.destination_drive, batch_rules_};

    std::optional<QuivaneError> error_;
    bool read_back_through_cache_said_ = false;  // the drive's warning, once per run
    // Where the loop stopped and why; `file_failed` when that file failed of it, else (a cancel) it was left.
    struct Stop {
        std::size_t index = 0;
        CopyError error;
        bool file_failed = true;
    };
    std::optional<Stop> stop_at_;
};

}  // namespace quivane::copy_loop_detail
