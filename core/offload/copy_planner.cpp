// The copy loop's planner (copy_planner.hpp). Calls the run's plan (CopyRun) and the copy-ahead threads.
#include "core/offload/copy_planner.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/file_io.hpp"
#include "core/offload/copy_loop_end.hpp"
#include "core/offload/drive_rules.hpp"

namespace quivane::copy_loop_detail {

CopyPlanner::CopyPlanner(CopyRun& run, const std::vector<CandidateFile>& candidates, std::size_t block_size)
    : source_(run.source),
      destination_root_(run.destination_root),
      options_(run.options),
      settings_(run.settings),
      room_(run.room),
      catalog_(run.catalog != nullptr ? std::optional(run.catalog->copy_planner(run.destination_root)) : std::nullopt),
      candidates_(candidates),
      block_size_(block_size),
      no_catalog_folder_(run.layout.no_catalog_folder()),
      ahead_(
          run.runtime, block_size, [&drive = run.destination_drive] { return drive.gone(); }, CopyPacing::kWriters) {}

std::optional<Slot> CopyPlanner::next() {
    if (in_flight_.empty()) return std::nullopt;
    Slot slot = std::move(in_flight_.front());
    in_flight_.pop_front();
    if (!slot.track) return slot;
    bytes_ahead_ -= std::min(bytes_ahead_, candidates_[slot.index].size);
    if (fits_one_block(candidates_[slot.index].size, block_size_)) {
        queued_paths_.remove((*slot.plan)->path);
        return slot;
    }
    // A larger copy is written by one thread at a time: the next one is queued now, so that thread writes it while
    // this one is read back in its turn. Its name stays in flight until then, so no file planned meanwhile takes it.
    turn_path_ = (*slot.plan)->path;
    plan_ahead();
    return slot;
}

void CopyPlanner::plan_again(Slot& slot) {
    if (!slot.replan) return;
    plan_into(slot, true);
    take_room(slot);
    if (slot.plan && slot.is_copy()) slot.track = ahead_.submit(request_for(slot));
}

void CopyPlanner::turn_over(std::size_t index) {
    if (turn_path_) {
        queued_paths_.remove(*turn_path_);
        turn_path_.reset();
    }
    if (held_at_ == index) held_at_.reset();
}

void CopyPlanner::stop() {
    ahead_.stop();
    in_flight_.clear();
}

Slot CopyPlanner::plan_slot(std::size_t i) {
    Slot slot;
    slot.index = i;
    const CandidateFile& candidate = candidates_[i];
    auto joined = checked_join(source_, candidate.relative_path);
    if (!joined) {
        slot.join_error = CopyError{joined.error().display(), FileIssueReason::PathTooLong};
        return slot;
    }
    slot.source_file = std::move(*joined);
    plan_into(slot, false);
    take_room(slot);
    return slot;
}

// A file the free-space preflight counted as nothing until proven, whose proof failed, takes its room from what
// the preflight left; without room it fails as a full destination, with its numbers, before a byte is written.
void CopyPlanner::take_room(Slot& slot) {
    FreeRoom& room = room_;
    if (!room.spare || slot.room_taken || !slot.is_copy() || slot.index >= room.to_be_proven.size() ||
        !room.to_be_proven[slot.index]) {
        return;
    }
    const std::uint64_t size = room_for_file(candidates_[slot.index].size, room.unit);
    if (saturating_mul(size, 102) > saturating_mul(*room.spare, 100)) {
        slot.plan = CandidatePlanOutcome(std::unexpected(
            CopyError{"not enough free space on the destination for " + path_display((*slot.plan)->path) + ": " +
                          byte_size_text(size) + " needed, " + byte_size_text(*room.spare) + " free",
                      FileIssueReason::DestFull, DriveRoom{size, *room.spare}}));
        return;
    }
    *room.spare -= size;
    slot.room_taken = true;
}

// Plans the file; with `compare`, a file already at its destination is read and compared (its turn has come),
// otherwise it is only looked up.
void CopyPlanner::plan_into(Slot& slot, bool compare) {
    const CandidateFile& candidate = candidates_[slot.index];
    IngestResult scratch;
    if (catalog_) {
        slot.plan = !*catalog_ ? Result<CandidatePlanOutcome>(std::unexpected(catalog_->error()))
                               : (*catalog_)->plan_candidate(source_, destination_root_, candidate, *slot.source_file,
                                                             scratch, compare);
    } else {
        Result<std::filesystem::path> planned =
            no_catalog_folder_ ? checked_join(*no_catalog_folder_, candidate.relative_path)
                               : Result<std::filesystem::path>(std::unexpected(no_catalog_folder_.error()));
        slot.plan = planned ? plan_destination_path(source_, *slot.source_file, std::move(*planned),
                                                    candidate.relative_path, scratch, compare, destination_root_)
                            : CandidatePlanOutcome(
                                  std::unexpected(CopyError{planned.error().display(), FileIssueReason::PathTooLong}));
    }
    slot.plan_warnings = std::move(scratch.warnings);
    slot.plan_integrity_issues = std::move(scratch.integrity_issues);
    note_planned(slot);
}

void CopyPlanner::note_planned(const Slot& slot) {
    const bool moved_something =
        !slot.plan_integrity_issues.empty() || std::ranges::any_of(slot.plan_warnings, [](const FileWarning& warning) {
            return warning.reason != FileIssueReason::NameCollisionResolved;
        });
    if (moved_something) {
        held_ways_.distrust_names();
    } else if (slot.plan && *slot.plan && !destination_root_.empty()) {
        held_ways_.note(destination_root_, (*slot.plan)->path);
    }
}

CopyRequest CopyPlanner::request_for(const Slot& slot) const {
    CopyRequest request{source_,   *slot.source_file, (*slot.plan)->path, candidates_[slot.index],
                        settings_, std::nullopt,      destination_root_};
    if (options_.source_drive) request.source_mount = options_.source_drive->mount;
    return request;
}

void CopyPlanner::queue(Slot& slot) {
    slot.track = ahead_.submit(request_for(slot));
    queued_paths_.add((*slot.plan)->path);
    bytes_ahead_ = saturating_add(bytes_ahead_, candidates_[slot.index].size);
}

void CopyPlanner::plan_ahead() {
    // Planning resumes once a few of the files ahead have been taken up, then fills the window, and the writing
    // threads are woken once for the files it queued.
    if (in_flight_.size() > CopyPacing::kRefillAt) return;
    CopyAhead::Batch batch(ahead_);
    // The way to each destination folder is walked once per refill, not once per name: what a copy makes there is
    // proven from the root again after its rename.
    held_ways_.forget();
    const platform::HeldWays::Use use(held_ways_);
    while (!held_at_ && next_to_plan_ < candidates_.size() && in_flight_.size() < CopyPacing::kMaxFilesAhead &&
           (in_flight_.empty() || bytes_ahead_ < CopyPacing::kMaxBytesAhead)) {
        Slot slot = plan_slot(next_to_plan_++);
        // Planning waits at a file that may end the run or must be planned again at its turn, until that turn.
        if (slot.join_error) {
            // Fails alone; nothing was planned.
        } else if (!slot.plan) {
            held_at_ = slot.index;  // the catalog failed: the run ends at this file
        } else if (!*slot.plan) {
            const FileIssueReason reason = slot.plan->error().reason;
            if (stops_loop(reason) || reason == FileIssueReason::CancelledByUser) held_at_ = slot.index;
        } else if (slot.is(DestinationPlanKind::Occupied)) {
            // Comparing reads both files: that waits for the file's turn, and planning waits with it.
            slot.replan = true;
            held_at_ = slot.index;
        } else if (slot.is_copy()) {
            if (!queued_paths_.may_add((*slot.plan)->path)) {
                // Its destination is still free only because an earlier file has not yet been placed there
                // (under this name, or under one that differs only in letter case: on a drive that folds case
                // that is the same file, and the file system's own lookup at its turn settles it), or a folder on
                // its way folds to one an earlier file in flight makes: it is made in its own turn, after those.
                slot.replan = true;
                held_at_ = slot.index;
            } else {
                queue(slot);
            }
        }
        in_flight_.push_back(std::move(slot));
    }
}

}  // namespace quivane::copy_loop_detail
