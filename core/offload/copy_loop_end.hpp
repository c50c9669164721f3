// How the copy loop ends, shared by the loop (copy_loop.cpp) and its collaborators: the planner (copy_planner.hpp),
// the batch (copy_batch.hpp), the turn (copy_turn.hpp) and the run's counts (copy_counts.hpp). The loop owns one
// LoopEnd; the batch and the turn set it, and every one of them stops once it is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/ingest/copy.hpp"

namespace quivane::copy_loop_detail {

inline bool stops_loop(FileIssueReason reason) { return is_fatal_reason(reason); }

// What the loop does after one candidate.
enum class NextStep : std::uint8_t { Continue, Stop };

// Where the loop stopped and why, or the error that ended it (a record that could not be written).
struct LoopEnd {
    // The file the loop stopped at; `file_failed` when that file failed of it, else (a cancel) it was left.
    struct Stop {
        std::size_t index = 0;
        CopyError error;
        bool file_failed = true;
    };

    std::optional<QuivaneError> error;
    std::optional<Stop> stop;

    bool stopped() const { return stop.has_value() || error.has_value(); }

    // Every later candidate counts as not attempted for the reason that stops the loop: after this file's own
    // failure (`stop_after`), or (a cancel) with this file, which then counts as not attempted too (`stop_with`).
    NextStep stop_after(std::size_t index, const CopyError& why) {
        stop = Stop{index, why, true};
        return NextStep::Stop;
    }
    NextStep stop_with(std::size_t index, const CopyError& why) {
        stop = Stop{index, why, false};
        return NextStep::Stop;
    }
};

}  // namespace quivane::copy_loop_detail
