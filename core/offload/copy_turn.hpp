// One file's turn in the copy loop: its written copy taken up from the writing threads (progress replayed, with a
// pause and cancel point before each block) or made here, read back and placed, and counted now or with the batch;
// a file found already on the destination adopted; a failure ended as the file's own or as the run's stop. Owns the
// read-back buffer and the writer of a second attempt. One thread only: the loop's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/ingest/copy.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/offload/copy_batch.hpp"
#include "core/offload/copy_counts.hpp"
#include "core/offload/copy_loop.hpp"
#include "core/offload/copy_loop_end.hpp"
#include "core/offload/copy_planner.hpp"

namespace quivane::copy_loop_detail {

class CopyTurn {
public:
    CopyTurn(CopyRun& run, const std::vector<CandidateFile>& candidates, std::size_t block_size, CopyPlanner& planner,
             CopyBatch& batch, CopyCounts& counts, LoopEnd& end)
        : run_(run),
          candidates_(candidates),
          block_size_(block_size),
          planner_(planner),
          batch_(batch),
          counts_(counts),
          end_(end),
          retry_writer_(block_size) {}
    CopyTurn(const CopyTurn&) = delete;
    CopyTurn& operator=(const CopyTurn&) = delete;

    // The file's turn, in card order. Its announcements go through the batch; the loop's next step, or the error
    // of a catalog that failed.
    Result<NextStep> take(Slot& slot);

private:
    // A phase of a file's turn gives what the next phase takes, or (unexpected) the loop's next step when the
    // file's turn ends there.
    template <typename T>
    using Phase = std::expected<T, NextStep>;

    // Reports a copy's progress through the batch's announcements and pause point.
    class Progress final : public CopyProgress {
    public:
        explicit Progress(CopyTurn& turn) : turn_(turn) {}
        std::expected<void, CopyError> cooperate() override { return turn_.batch_.cooperate(); }
        void advance_bytes(std::uint64_t n) override {
            turn_.batch_.announce([&runtime = turn_.run_.runtime, n] {
                runtime.advance_bytes(n);
                return Status{};
            });
        }
        void transition(SessionState state) override {
            turn_.batch_.announce([&runtime = turn_.run_.runtime, state] {
                runtime.transition(state);
                return Status{};
            });
        }
        std::optional<CopyError> destination_gone() override { return turn_.run_.destination_drive.gone(); }

    private:
        CopyTurn& turn_;
    };

    std::expected<CopyAhead::Step, CopyError> next_step(CopyAhead::Track& track);
    NextStep end_failed_file(std::size_t index, const CopyError& error);
    NextStep give_up_copy(Slot& slot, const CopyError& error);
    std::optional<NextStep> copy_pause_point(Slot& slot);
    Result<NextStep> take_file(Slot& slot, std::optional<Placed>& placed, std::optional<Recorded>& recorded);
    std::optional<Result<NextStep>> ready_turn(Slot& slot, bool small);
    void announce_plan_findings(Slot& slot);
    NextStep already_on_destination(Slot& slot, std::optional<Placed>& placed, std::optional<Recorded>& recorded);
    Phase<CopyAhead::Written> take_written(Slot& slot);
    Phase<CopyOutcome> place_written(Slot& slot, std::expected<WrittenCopy, AttemptFailure>& written, bool small);
    Result<NextStep> finish_copy(Slot& slot, CopyOutcome outcome, bool small,
                                 std::optional<std::filesystem::path> folder, std::optional<Placed>& placed);

    CopyRun& run_;
    const std::vector<CandidateFile>& candidates_;
    const std::size_t block_size_;
    CopyPlanner& planner_;
    CopyBatch& batch_;
    CopyCounts& counts_;
    LoopEnd& end_;
    CopyWriter retry_writer_;  // the read-back buffer, and a second attempt's copy
};

}  // namespace quivane::copy_loop_detail
