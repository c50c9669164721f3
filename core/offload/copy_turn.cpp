// One file's turn in the copy loop (copy_turn.hpp). Calls the copy path and the copy-ahead threads; its records and
// events go through the batch (copy_batch.hpp) and the run's counts (copy_counts.hpp).
#include "core/offload/copy_turn.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/file_io.hpp"

namespace quivane::copy_loop_detail {

namespace fs = std::filesystem;

namespace {

// The folder of the card's file `relative` that is no longer below `source` (the first one, from the top, that
// cannot be found there as a folder), or nothing when each is there.
std::optional<fs::path> folder_gone_from_source(const fs::path& source, const fs::path& relative) {
    platform::FileIo& io = platform::file_io();
    fs::path folder;
    for (const fs::path& name : relative.parent_path()) {
        folder /= name;
        auto st = io.lstat(source / folder);
        if (!st || !S_ISDIR(st->st_mode)) return folder;
    }
    return std::nullopt;
}

}  // namespace

// The file's next step from the writing thread. While it waits, a pause or cancel is taken at once.
std::expected<CopyAhead::Step, CopyError> CopyTurn::next_step(CopyAhead::Track& track) {
    for (;;) {
        // A batch is not kept waiting on a slow file after it: the wait ends when the batch is due, or, while a
        // batch is recorded aside, after a short look, so that batch and what follows it are announced once its
        // record is written.
        auto wait = std::clamp(batch_.until_overdue(), std::chrono::milliseconds(1), CopyPacing::kStepWait);
        if (batch_.recording_aside()) wait = std::min(wait, CopyPacing::kRecordAsideLook);
        if (auto step = track.next_for(wait)) return std::move(*step);
        batch_.take_recorded_in_turn();
        if (batch_.overdue()) batch_.flush();
        // The batch's failure ended the run: the caller looks at that before the error.
        if (end_.stopped()) return std::unexpected(cancelled_copy_error());
        const auto& control = run_.runtime.control();
        if (control && (control->paused() || control->cancelled())) {
            auto ok = batch_.cooperate();
            if (end_.stopped()) return std::unexpected(cancelled_copy_error());
            if (!ok) return std::unexpected(ok.error());
        }
    }
}

Result<NextStep> CopyTurn::take(Slot& slot) {
    batch_.start_file();
    std::optional<Placed> placed;
    std::optional<Recorded> recorded;
    auto step = take_file(slot, placed, recorded);
    if (step && end_.stop && end_.stop->index < slot.index) {
        // A batch made durable while this file waited (at a pause, or on a slow file) ended the run before it:
        // the file counts as not attempted, so nothing of it is announced and a copy it placed is taken back.
        if (slot.track) slot.track->abandon();
        if (placed && !placed->adopted) {
            take_back_placed_copy(placed->destination, placed->outcome);
        }
        batch_.drop_current();
    } else if (step) {
        batch_.close_file(slot.index, std::move(placed), std::move(recorded));
    }
    planner_.turn_over(slot.index);
    return step;
}

// A file whose plan or copy failed: a cancel takes it back untouched and stops the run; any other failure fails
// the file, and one that ends the run stops it after the file. A read of the card that failed asks whether the card
// is still where the run found it: a card gone fails this file as its removal, which ends the run.
NextStep CopyTurn::end_failed_file(std::size_t index, const CopyError& error) {
    if (error.reason == FileIssueReason::CancelledByUser) return end_.stop_with(index, error);
    CopyError why = error;
    if ((why.reason == FileIssueReason::SourceReadError || why.reason == FileIssueReason::PermissionDenied) &&
        source_gone_during_run(run_.source, run_.options.source_drive)) {
        why.reason = FileIssueReason::SourceDisconnected;
    } else if (why.reason == FileIssueReason::SourceReadError) {
        // A folder removed from the card after the scan fails each of its files for that one reason, in the same
        // words, so the run's record, kept file by file, can be said once for the folder.
        if (auto gone = folder_gone_from_source(run_.source, candidates_[index].relative_path)) {
            why.message = "the folder " + path_display(*gone) + " was removed from the source after the scan";
        }
    }
    batch_.fail(index, why);
    return stops_loop(why.reason) ? end_.stop_after(index, why) : NextStep::Continue;
}

// A cancel (or a broken pause lock) part way through a copy: the copy is given up and the run stops.
NextStep CopyTurn::give_up_copy(Slot& slot, const CopyError& error) {
    slot.track->abandon();
    return end_.stop_with(slot.index, error);
}

// A pause point inside a copy: nothing while the copy goes on, else how the file's turn ends.
std::optional<NextStep> CopyTurn::copy_pause_point(Slot& slot) {
    if (auto ok = batch_.cooperate(); end_.stopped()) {
        return NextStep::Stop;
    } else if (!ok) {
        return give_up_copy(slot, ok.error());
    }
    return std::nullopt;
}

// One file's turn: made ready, then ended by its plan (a failure, a file already on the destination) or copied:
// its copy taken from the writing thread, read back and placed, then counted now or with the batch. `placed`
// gets a copy (or an adopted file) that waits for its folder's sync, `recorded` a catalogued copy that waits for the
// batch's record.
Result<NextStep> CopyTurn::take_file(Slot& slot, std::optional<Placed>& placed, std::optional<Recorded>& recorded) {
    const bool small = fits_one_block(candidates_[slot.index].size, block_size_);
    if (auto ended = ready_turn(slot, small)) return std::move(*ended);
    const CandidatePlanOutcome& plan = *slot.plan;
    if (!plan) return end_failed_file(slot.index, plan.error());
    if (plan->kind == DestinationPlanKind::AlreadyIdentical) return already_on_destination(slot, placed, recorded);

    // A copy larger than one block is announced as it goes, after everything before it; one that fits one block
    // waits with the batch.
    if (!small && batch_.keeping()) {
        batch_.flush();
        if (end_.stopped()) return NextStep::Stop;
    }
    if (small) batch_.keep_file();

    auto written = take_written(slot);
    if (!written) return written.error();
    auto outcome = place_written(slot, written->copy, small);
    if (!outcome) return outcome.error();
    // Placed: what is left of the written copy is let go on a writing thread, once a small copy has taken the
    // folder its writer placed it in (its destination's own) for the batch's sync.
    std::optional<fs::path> folder;
    if (written->copy) {
        if (small) folder = written->copy->folder();
        planner_.retire(std::move(*written->copy));
    }
    return finish_copy(slot, std::move(*outcome), small, std::move(folder), placed);
}

// Makes the file's turn ready: a waiting batch made durable first when a large copy comes, the pause point, the
// file planned again when it had to wait, and its plan's findings announced. Nothing when the turn goes on, else
// how it ends (a path that does not join fails the file; a catalog that fails ends the run).
std::optional<Result<NextStep>> CopyTurn::ready_turn(Slot& slot, bool small) {
    // A copy larger than one block is announced as it goes, after everything before it.
    if (!small && batch_.keeping() && !slot.replan && slot.is_copy()) {
        batch_.flush();
        if (end_.stopped()) return NextStep::Stop;
    }
    // Every pause point may have made a waiting batch durable, and a failure there may have ended the run.
    auto cooperated = batch_.cooperate();
    if (end_.stopped()) return NextStep::Stop;
    if (!cooperated) return end_.stop_with(slot.index, cooperated.error());
    if (slot.join_error) {
        batch_.fail(slot.index, *slot.join_error);
        return NextStep::Continue;
    }
    planner_.plan_again(slot);
    if (!slot.plan) return std::unexpected(slot.plan.error());
    announce_plan_findings(slot);
    return std::nullopt;
}

// The warnings and integrity issues planning found for the file (a damaged copy moved aside), announced.
void CopyTurn::announce_plan_findings(Slot& slot) {
    // Most files bring none: nothing is kept for them.
    if (slot.plan_warnings.empty() && slot.plan_integrity_issues.empty()) return;
    batch_.announce(
        [this, warnings = std::move(slot.plan_warnings), issues = std::move(slot.plan_integrity_issues)]() mutable {
            IngestResult& r = run_.result;
            for (FileIntegrityIssue& issue : issues)
                r.integrity_issues.push_back(std::move(issue));
            const std::size_t before = r.warnings.size();
            for (FileWarning& w : warnings)
                r.warnings.push_back(std::move(w));
            run_.runtime.emit_new_warnings(std::span<const FileWarning>(r.warnings).subspan(before));
            return Status{};
        });
}

// A file its plan found already on the destination.
// The slot's paths pass to what the file leaves for the batch: its turn ends here.
NextStep CopyTurn::already_on_destination(Slot& slot, std::optional<Placed>& placed,
                                          std::optional<Recorded>& recorded) {
    DestinationPlan& plan = **slot.plan;
    if (plan.xxh64) {
        // Found on the destination, synced and read from the medium: it becomes this run's copy with the batch,
        // once its folder is synced too.
        batch_.keep_file();
        fs::path folder = plan.path.parent_path();
        placed = Placed{std::move(*slot.source_file),
                        std::move(plan.path),
                        *plan.xxh64,
                        CopyOutcome{},
                        std::move(folder),
                        true,
                        slot.index};
        return NextStep::Continue;
    }
    // The catalog records this copy, proven when it was recorded. With a safety backup its primary state is written
    // again: with the batch, in its transaction, and the file counted after it.
    if (run_.catalog && run_.options.safety_backups.enabled) {
        batch_.keep_file();
        recorded = Recorded{std::move(*slot.source_file), std::move(plan.path)};
        return NextStep::Continue;
    }
    batch_.announce(
        [this, index = slot.index, source_file = std::move(*slot.source_file), destination = std::move(plan.path)] {
            return counts_.add_recorded(index, source_file, destination);
        });
    return NextStep::Continue;
}

// Takes the file's copy from the writing thread: its start announced, its progress replayed block by block with
// a pause point before each, and one more for the read of the source's end. A copy the writing thread could not
// start (its drive was gone) fails the file and stops the run.
CopyTurn::Phase<CopyAhead::Written> CopyTurn::take_written(Slot& slot) {
    auto first = next_step(*slot.track);
    if (end_.stopped()) return std::unexpected(NextStep::Stop);
    if (!first) return std::unexpected(give_up_copy(slot, first.error()));
    CopyAhead::Step step = std::move(*first);
    if (auto* written = std::get_if<CopyAhead::Written>(&step); written && written->before_start) {
        const CopyError error = written->copy.error().error;
        batch_.fail(slot.index, error);
        return std::unexpected(end_.stop_after(slot.index, error));
    }
    batch_.announce([this, index = slot.index] {
        counts_.join_totals(index, candidates_[index].size);
        run_.runtime.start_file(candidates_[index].relative_path);
        return Status{};
    });
    Progress progress(*this);
    if (auto ended = copy_pause_point(slot)) return std::unexpected(*ended);
    while (const auto* bytes = std::get_if<std::uint64_t>(&step)) {
        if (auto ended = copy_pause_point(slot)) return std::unexpected(*ended);
        progress.advance_bytes(*bytes);
        auto next = next_step(*slot.track);
        if (end_.stopped()) return std::unexpected(NextStep::Stop);
        if (!next) return std::unexpected(give_up_copy(slot, next.error()));
        step = std::move(*next);
    }
    CopyAhead::Written written = std::move(std::get<CopyAhead::Written>(step));
    if (written.copy) {
        // The read of the source's end.
        if (auto ended = copy_pause_point(slot)) return std::unexpected(*ended);
    }
    return written;
}

// Reads the written copy back from the medium and places it under its final name, with one second attempt here
// and now when the first may be retried. A copy placed when a batch made durable at a pause point ended the run
// is taken back.
CopyTurn::Phase<CopyOutcome> CopyTurn::place_written(Slot& slot, std::expected<WrittenCopy, AttemptFailure>& written,
                                                     bool small) {
    SessionRuntime& runtime = run_.runtime;
    Progress progress(*this);
    auto outcome = [&]() -> std::expected<CopyOutcome, AttemptFailure> {
        if (!written) return std::unexpected(written.error());
        return place_copy(*written, progress, retry_writer_.read_back_buffer(), runtime.handled_directories(), !small);
    }();
    if (!outcome && outcome.error().retry) {
        // One second attempt, here and now, as the copy would have made it: its bytes are read again, and the
        // totals count them again.
        batch_.announce([this, bytes = candidates_[slot.index].size] {
            run_.runtime.count_in(0, bytes);
            return Status{};
        });
        const FileIssueReason first_failed = outcome.error().error.reason;
        written = std::unexpected(AttemptFailure{});
        outcome =
            write_and_place(retry_writer_, planner_.request_for(slot), progress, runtime.handled_directories(), !small);
        if (outcome) {
            outcome->retries = 1;
            outcome->first_attempt_failed = first_failed;
        }
    }
    if (end_.stopped()) {
        // The second attempt's pause point made a batch durable that ended the run.
        if (outcome) take_back_placed_copy((*slot.plan)->path, *outcome);
        return std::unexpected(NextStep::Stop);
    }
    // Cancelled while the copy was read back or made again: the copy is taken back, nothing failed.
    if (!outcome) return std::unexpected(end_failed_file(slot.index, outcome.error().error));
    return std::move(*outcome);
}

// Counts a placed copy: a small one waits with the batch for its folder's sync; a large one, its folder synced
// already, is checked to be still on its drive, recorded and counted now.
// A small copy's paths pass from the slot to what it leaves for the batch: its turn ends here. Its folder is the one
// its writer placed it in, when that is at hand (a second attempt made here leaves it to be found again).
Result<NextStep> CopyTurn::finish_copy(Slot& slot, CopyOutcome outcome, bool small, std::optional<fs::path> folder,
                                       std::optional<Placed>& placed) {
    const CandidateFile& candidate = candidates_[slot.index];
    fs::path& destination = (*slot.plan)->path;
    if (small) {
        if (!folder) folder = destination.parent_path();
        const std::uint64_t hash = outcome.hash;
        placed = Placed{std::move(*slot.source_file),
                        std::move(destination),
                        hash,
                        std::move(outcome),
                        std::move(*folder),
                        false,
                        slot.index};
        return NextStep::Continue;
    }
    // Read back, placed and its folder synced through the destination's path: it counts only if that path
    // still leads to the drive it was written to.
    if (auto gone = run_.destination_drive.gone()) {
        batch_.fail(slot.index, *gone);
        return end_.stop_after(slot.index, *gone);
    }
    if (run_.catalog) {
        if (auto recorded = run_.catalog->record_copied(candidate, run_.destination_root, destination, outcome.hash,
                                                        counts_.primary_attempts());
            !recorded) {
            return std::unexpected(recorded.error());
        }
    }
    if (auto counted = counts_.add_copied(candidate, *slot.source_file, destination, outcome); !counted) {
        return std::unexpected(counted.error());
    }
    return NextStep::Continue;
}

}  // namespace quivane::copy_loop_detail
