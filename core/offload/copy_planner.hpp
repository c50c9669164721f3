// The copy loop's planner: each file planned in card order a little ahead of its turn (its destination, what lies
// there, the room it takes of the free-space preflight) and, when a copy can be foreseen, queued to the writing
// threads (copy_ahead.hpp). A file whose destination is still in flight, or that must read what lies there, is
// planned again at its turn, and planning waits at it until then. One thread only: the loop's, which may plan while
// the recording thread writes a batch (copy_batch.hpp): it reads the catalog only through a CardCopyPlanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/candidate.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "core/offload/copy_ahead.hpp"
#include "core/offload/copy_loop.hpp"
#include "core/platform/beneath.hpp"

namespace quivane::copy_loop_detail {

// A candidate planned ahead of its turn.
struct Slot {
    std::size_t index = 0;
    std::optional<std::filesystem::path> source_file;  // unset when the card path and the file's path do not join
    std::optional<CopyError> join_error;
    std::vector<FileWarning> plan_warnings;
    std::vector<FileIntegrityIssue> plan_integrity_issues;  // a damaged copy planning moved aside
    Result<CandidatePlanOutcome> plan = std::unexpected(QuivaneError::io_message({}, "not planned"));
    std::shared_ptr<CopyAhead::Track> track;  // set when the file is queued for writing
    // Planned again at its turn: its destination was the one of a file still in flight, or something lies there
    // that planning ahead does not read.
    bool replan = false;
    bool room_taken = false;  // its bytes are taken from the room the free-space preflight left

    bool is(DestinationPlanKind kind) const { return plan && *plan && (*plan)->kind == kind; }
    bool is_copy() const { return is(DestinationPlanKind::Copy); }
};

class CopyPlanner {
public:
    CopyPlanner(CopyRun& run, const std::vector<CandidateFile>& candidates, std::size_t block_size);
    ~CopyPlanner() { ahead_.stop(); }
    CopyPlanner(const CopyPlanner&) = delete;
    CopyPlanner& operator=(const CopyPlanner&) = delete;

    // Plans the files ahead of their turn, up to the files and bytes the writing threads may hold.
    void plan_ahead();
    // The next file in card order, its bytes no longer counted among the writes ahead; nothing at the card's end.
    // A copy larger than one block keeps its destination in flight until its turn is over, and the files after it
    // are planned at once: the next one is written while this one is read back, placed and recorded.
    std::optional<Slot> next();
    // At the file's turn: planned again (what lies at its destination read and compared) when it had to wait, and
    // its copy queued when one is needed.
    void plan_again(Slot& slot);
    // The file's turn is over: its destination is out of flight, and planning goes on past it.
    void turn_over(std::size_t index);
    // Nothing more is written ahead; files written ahead and not taken up are removed.
    void stop();

    CopyRequest request_for(const Slot& slot) const;
    // A copy placed under its final name, let go on a writing thread (CopyAhead::retire).
    void retire(WrittenCopy placed) { ahead_.retire(std::move(placed)); }

private:
    Slot plan_slot(std::size_t i);
    void take_room(Slot& slot);
    void plan_into(Slot& slot, bool compare);
    // Counts the name the file takes among the names of its folder; a plan that moved something on the drive (a
    // damaged copy, what lay at its name) leaves every later name to be looked up.
    void note_planned(const Slot& slot);
    void queue(Slot& slot);

    // What planning reads of the run. Never its catalog session, whose connection the recording thread may be
    // writing through: the catalog is planned over through `catalog_` alone, which cannot reach it.
    const std::filesystem::path& source_;
    const std::filesystem::path& destination_root_;
    const IngestOptions& options_;
    const CopySettings& settings_;
    FreeRoom& room_;
    // The planner over the card's copies when the run has a catalog (or why it could not read them).
    std::optional<Result<CardCopyPlanner>> catalog_;
    const std::vector<CandidateFile>& candidates_;
    const std::size_t block_size_;
    // The folder a run without a catalog lays each file's relative path under, built once (DitLayout).
    const Result<std::filesystem::path> no_catalog_folder_;
    CopyAhead ahead_;
    std::deque<Slot> in_flight_;
    std::size_t next_to_plan_ = 0;
    std::optional<std::size_t> held_at_;  // the file planning waits at
    FoldedPathsInFlight queued_paths_;    // the destinations queued to the writing threads
    // The destination of the larger copy in its turn, still in flight while it is read back and placed.
    std::optional<std::filesystem::path> turn_path_;
    std::uint64_t bytes_ahead_ = 0;
    // The destination folders planning ahead looks names up in, let go at each refill, and the names known taken in
    // each: a name this run has not planned in a folder, and that was not there when planning first looked, is free
    // without a lookup of its own (a file someone else makes there meanwhile is refused by the copy's rename).
    platform::HeldWays held_ways_{platform::HeldWays::Names::KnownPerFolder};
};

}  // namespace quivane::copy_loop_detail
