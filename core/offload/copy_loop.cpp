// The per-file copy loop: the card taken in order, each file's turn (copy_turn.hpp) fed by the planner
// (copy_planner.hpp), small copies made durable by the batch (copy_batch.hpp) when it is due, and at the end the
// files a stop left counted as not attempted.
#include "core/offload/copy_loop.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/offload/copy_batch.hpp"
#include "core/offload/copy_counts.hpp"
#include "core/offload/copy_loop_end.hpp"
#include "core/offload/copy_planner.hpp"
#include "core/offload/copy_turn.hpp"

namespace quivane {

namespace copy_loop_detail {

namespace {

// The loop and its collaborators. Files are planned in card order a little ahead of their turn and queued to the
// writing threads; this thread takes them in card order, replays each file's progress, reads its copy back, places
// it, makes it durable and records it, and only then counts and announces it. Small copies are made durable in
// batches: their events, counts and records wait until their folders are synced, and the files after them wait
// too, so a run's events and results come in card order whatever is in flight.
class CopyLoop {
public:
    CopyLoop(CopyRun& run, const std::vector<CandidateFile>& candidates)
        : run_(run),
          candidates_(candidates),
          block_size_(std::max<std::size_t>(run.settings.copy_buffer_size, 1)),
          counts_(run, candidates),
          planner_(run, candidates, block_size_),
          batch_(run, candidates, counts_, end_),
          turn_(run, candidates, block_size_, planner_, batch_, counts_, end_) {}

    Status run();

private:
    CopyRun& run_;
    const std::vector<CandidateFile>& candidates_;
    const std::size_t block_size_;
    LoopEnd end_;
    CopyCounts counts_;
    CopyPlanner planner_;
    CopyBatch batch_;
    CopyTurn turn_;
};

Status CopyLoop::run() {
    // A batch recorded aside comes before whatever ends the loop: it is taken in, and its failure is the error.
    const auto ended = [this](QuivaneError error) -> Status {
        batch_.take_recorded(true);
        return std::unexpected(end_.error ? *end_.error : std::move(error));
    };
    for (;;) {
        batch_.take_recorded(false);
        if (end_.error) return ended(*end_.error);
        if (end_.stop) break;
        planner_.plan_ahead();
        auto slot = planner_.next();
        if (!slot) break;
        auto step = turn_.take(*slot);
        if (!step) return ended(step.error());
        if (end_.error) return ended(*end_.error);
        if (*step == NextStep::Stop || end_.stop) break;
        if (batch_.due()) {
            batch_.flush_aside();
            if (end_.error) return ended(*end_.error);
            if (end_.stop) break;
        }
    }
    // Nothing after a stop is written any more; files written ahead are removed when their tracks go.
    planner_.stop();
    batch_.flush();
    if (end_.error) return std::unexpected(*end_.error);
    if (end_.stop) {
        // The files after the stop were never attempted: they are not copied, not failed. A cancel fails no
        // file: the one in hand is not copied either, and the cancel is recorded as what stopped the run.
        std::size_t first_left = end_.stop->index + 1;
        if (!end_.stop->file_failed) {
            record_stop(run_.result, candidates_[end_.stop->index].relative_path, end_.stop->error);
            first_left = end_.stop->index;
        }
        account_not_copied(run_.result, candidates_.size() - first_left);
    }
    return {};
}

}  // namespace

}  // namespace copy_loop_detail

Status run_copy_loop(CopyRun& run, const std::vector<CandidateFile>& candidates) {
    copy_loop_detail::CopyLoop loop(run, candidates);
    return loop.run();
}

}  // namespace quivane
