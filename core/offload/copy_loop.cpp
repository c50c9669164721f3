// The per-file copy loop's entry point and its loop over the card; the loop's steps are in copy_loop_pass.hpp and
// the copy_loop_*.cpp files beside it.
#include "core/offload/copy_loop.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/base/saturating.hpp"
#include "core/ingest/paths.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/base/text.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/file_io.hpp"

#include "core/offload/copy_loop_pass.hpp"

namespace quivane {

namespace copy_loop_detail {

Status CopyLoop::run() {
    for (;;) {
        plan_ahead();
        if (in_flight_.empty()) break;
        Slot slot = std::move(in_flight_.front());
        in_flight_.pop_front();
        auto step = commit(slot);
        if (!step) return std::unexpected(step.error());
        if (error_) return std::unexpected(*error_);
        if (*step == NextStep::Stop || stop_at_) break;
        if (batch_.due()) {
            flush();
            if (error_) return std::unexpected(*error_);
            if (stop_at_) break;
        }
    }
    // Nothing after a stop is written any more; files written ahead are removed when their tracks go.
    ahead_.stop();
    in_flight_.clear();
    flush();
    if (error_) return std::unexpected(*error_);
    if (stop_at_) {
        // The files after the stop were never attempted: they are not copied, not failed. A cancel fails no
        // file: the one in hand is not copied either, and the cancel is recorded as what stopped the run.
        std::size_t first_left = stop_at_->index + 1;
        if (!stop_at_->file_failed) {
            record_stop(run_.result, candidates_[stop_at_->index].relative_path, stop_at_->error);
            first_left = stop_at_->index;
        }
        account_not_copied(run_.result, candidates_.size() - first_left);
    }
    return {};
}

}  // namespace copy_loop_detail

Status run_copy_loop(CopyRun& run, const std::vector<CandidateFile>& candidates) {
    copy_loop_detail::CopyLoop loop(run, candidates);
    return loop.run();
}

}  // namespace quivane
