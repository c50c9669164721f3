// The mirror pass's loop and its queue: each file's turn in order, the next files foreseen from their metadata and
// written ahead on the copy-ahead thread, a written copy taken up (its progress replayed) or made here, and at the
// end the batch flushed and the pass's ending settled (mirror_endings.cpp). Calls the copy path and the copy-ahead
// thread; records and events go through mirror_batches.cpp.

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/file_io.hpp"
#include "core/offload/mirror_pass.hpp"

namespace quivane::mirror_detail {

Status MirrorPass::run() {
    for (;;) {
        speculate();
        if (slots_.empty()) break;
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        if (slot.request) bytes_ahead_ -= std::min(bytes_ahead_, slot.request->candidate.size);
        // The next files are queued while this one is read back.
        speculate();
        auto done = turn(slot);
        // Its name is made and placed: a file whose name folds to it may now be written.
        if (slot.mirror_path) in_flight_paths_.remove(*slot.mirror_path);
        if (error_) break;
        if (!done) {
            // The files before this one are recorded first, as they would have been.
            ahead_.stop();
            flush();
            return done;
        }
        if (gone_ || cancelled_) break;
        if (batch_.due()) {
            flush();
            if (error_) break;
        }
    }
    ahead_.stop();
    if (full_ && !gone_) gone_ = full_;
    if (!error_) flush();
    if (!error_ && gone_) fail_the_rest(*gone_);
    if (!error_ && cancelled_) note_not_reached();
    if (error_) return std::unexpected(*error_);
    if (cancelled_) record_stop(result_, verified_[*cancelled_].candidate.relative_path, cancelled_copy_error());
    return {};
}

// The copy a file's turn will most likely ask for, foreseen from metadata alone: nothing at its mirror path and a
// source there at its size. Anything else is left to its turn.
std::optional<CopyRequest> MirrorPass::foresee(const VerifiedTier0File& file) const {
    auto mirror_path = checked_join(target_.spec.root, file.relative_destination_path);
    if (!mirror_path) return std::nullopt;
    if (auto st = file_io().lstat(*mirror_path); st || st.error() != ENOENT) return std::nullopt;
    auto source = choose_source(source_root_, file);
    if (!source || source->path == nullptr) return std::nullopt;
    return CopyRequest{*source->root, *source->path, *mirror_path,     file.candidate,
                       settings_,     file.xxh64,    target_.spec.root};
}

void MirrorPass::speculate() {
    // A full drive takes no new copy: only the ones already written are taken up.
    while (!full_ && next_to_plan_ < verified_.size() && slots_.size() < CopyPacing::kMaxFilesAhead &&
           (slots_.empty() || bytes_ahead_ < CopyPacing::kMaxBytesAhead)) {
        Slot slot;
        slot.index = next_to_plan_++;
        // Never two copies in flight whose names, or the folders on their way, differ only in letter case: on a
        // mirror drive that folds case they are one, and its driver may fail making them at once. Such a file is
        // made in its own turn, and counts as in flight until then.
        bool may_write_ahead = false;
        if (auto mirror_path = checked_join(target_.spec.root, verified_[slot.index].relative_destination_path)) {
            may_write_ahead = in_flight_paths_.may_add(*mirror_path);
            in_flight_paths_.add(*mirror_path);
            slot.mirror_path = std::move(*mirror_path);
        }
        if (auto request = may_write_ahead ? foresee(verified_[slot.index]) : std::nullopt) {
            bytes_ahead_ = saturating_add(bytes_ahead_, request->candidate.size);
            slot.track = ahead_.submit(*request);
            slot.request = std::move(request);
        }
        slots_.push_back(std::move(slot));
    }
}

// Gives up a file written ahead and waits until the writing thread has let go of it, so its temporary file is
// gone before the same copy is made here.
void MirrorPass::discard(Slot& slot) {
    if (!slot.track) return;
    slot.track->abandon();
    for (;;) {
        auto step = slot.track->next_for(CopyPacing::kStepWait);
        if (step && std::holds_alternative<CopyAhead::Written>(*step)) break;
    }
    slot.track.reset();
    slot.request.reset();
}

// The next step of a file written ahead. While it waits, a batch is not kept waiting and a pause or cancel is
// taken at once.
std::expected<CopyAhead::Step, CopyError> MirrorPass::next_step(CopyAhead::Track& track) {
    for (;;) {
        if (auto step = track.next_for(CopyPacing::kStepWait)) return std::move(*step);
        if (batch_.overdue()) flush();
        if (error_) return std::unexpected(cancelled_copy_error());
        if (gone_) return std::unexpected(*gone_);
        const auto& control = runtime_.control();
        if (control && (control->paused() || control->cancelled())) {
            if (auto ok = cooperate(); !ok) return std::unexpected(ok.error());
        }
    }
}

// Whether a file written ahead was given back only because the writing thread stopped (after an earlier file's
// fatal failure), not because the session was cancelled: its copy is then made here.
bool MirrorPass::stopped_without_cancel(const std::expected<WrittenCopy, AttemptFailure>& written) const {
    if (written || written.error().error.reason != FileIssueReason::CancelledByUser) return false;
    const auto& control = runtime_.control();
    return !control || !control->cancelled();
}

// One copy made here: the attempt, and a second one when the first may be mended by it.
std::expected<CopyOutcome, AttemptFailure> MirrorPass::copy_here(const CopyRequest& request, CopyProgress& progress,
                                                                 bool sync_folder) {
    std::optional<FileIssueReason> first_failed;
    for (std::uint64_t attempt = 0;; ++attempt) {
        auto outcome = write_and_place(retry_writer_, request, progress, runtime_.handled_directories(), sync_folder);
        if (outcome) {
            outcome->retries = attempt;
            outcome->first_attempt_failed = first_failed;
            return outcome;
        }
        if (!outcome.error().retry || attempt > 0) return outcome;
        first_failed = outcome.error().error.reason;
    }
}

// The written copy of the slot's file replayed (its progress, with a pause and cancel point before each block)
// and placed, with a second attempt made here when the first may be mended by it.
std::expected<CopyOutcome, AttemptFailure> MirrorPass::take_up(Slot& slot, const CopyRequest& request,
                                                               Progress& progress, bool sync_folder) {
    const auto cancelled = [&](const CopyError& error) {
        slot.track->abandon();
        return std::unexpected(AttemptFailure{error});
    };
    auto first = next_step(*slot.track);
    if (!first) return cancelled(first.error());
    CopyAhead::Step step = std::move(*first);
    if (auto ok = cooperate(); !ok) return cancelled(ok.error());
    while (const auto* bytes = std::get_if<std::uint64_t>(&step)) {
        if (auto ok = cooperate(); !ok) return cancelled(ok.error());
        progress.advance_bytes(*bytes);
        auto next = next_step(*slot.track);
        if (!next) return cancelled(next.error());
        step = std::move(*next);
    }
    auto written = std::move(std::get<CopyAhead::Written>(step).copy);
    if (stopped_without_cancel(written)) {
        // Not written because the drive refused an earlier copy for want of room: nothing more is tried on it, and
        // the file fails with the rest at the pass's ending.
        if (full_) return std::unexpected(AttemptFailure{*full_});
        return copy_here(request, progress, sync_folder);
    }
    auto outcome = [&]() -> std::expected<CopyOutcome, AttemptFailure> {
        if (!written) return std::unexpected(written.error());
        return place_copy(*written, progress, retry_writer_.read_back_buffer(), runtime_.handled_directories(),
                          sync_folder);
    }();
    if (!outcome && outcome.error().retry) {
        const FileIssueReason first_failed = outcome.error().error.reason;
        written = std::unexpected(AttemptFailure{});
        outcome = write_and_place(retry_writer_, request, progress, runtime_.handled_directories(), sync_folder);
        if (outcome) {
            outcome->retries = 1;
            outcome->first_attempt_failed = first_failed;
        }
    }
    return outcome;
}

}  // namespace quivane::mirror_detail
