// One file's turn in the backup pass (backup_turn.hpp). Calls the copy path, the copy-ahead threads and the backup
// sources (backup_sources.cpp); its outcomes are recorded and announced through the batch (backup_batch.hpp).
#include "core/offload/backup_turn.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/paths.hpp"
#include "core/base/text.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_systems.hpp"
#include "core/ingest/paths.hpp"

namespace quivane::backup_detail {

// The next step of a file written ahead. While it waits, a batch is not kept waiting and a pause or cancel is
// taken at once.
std::expected<CopyAhead::Step, CopyError> BackupTurn::next_step(CopyAhead::Track& track) {
    for (;;) {
        if (auto step = track.next_for(CopyPacing::kStepWait)) return std::move(*step);
        if (batch_.overdue()) batch_.flush();
        if (end_.error) return std::unexpected(cancelled_copy_error());
        if (end_.gone) return std::unexpected(*end_.gone);
        const auto& control = runtime_.control();
        if (control && (control->paused() || control->cancelled())) {
            if (auto ok = batch_.cooperate(); !ok) return std::unexpected(ok.error());
        }
    }
}

// Whether a file written ahead was given back only because the writing thread stopped (after an earlier file's
// fatal failure), not because the session was cancelled: its copy is then made here.
bool BackupTurn::stopped_without_cancel(const std::expected<WrittenCopy, AttemptFailure>& written) const {
    if (written || written.error().error.reason != FileIssueReason::CancelledByUser) return false;
    const auto& control = runtime_.control();
    return !control || !control->cancelled();
}

// One copy made here: the attempt, and a second one when the first may be mended by it.
std::expected<CopyOutcome, AttemptFailure> BackupTurn::copy_here(const CopyRequest& request, CopyProgress& progress,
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
std::expected<CopyOutcome, AttemptFailure> BackupTurn::take_up(BackupSlot& slot, const CopyRequest& request,
                                                               Progress& progress, bool sync_folder) {
    const auto cancelled = [&](const CopyError& error) {
        slot.track->abandon();
        return std::unexpected(AttemptFailure{error});
    };
    auto first = next_step(*slot.track);
    if (!first) return cancelled(first.error());
    CopyAhead::Step step = std::move(*first);
    if (auto ok = batch_.cooperate(); !ok) return cancelled(ok.error());
    while (const auto* bytes = std::get_if<std::uint64_t>(&step)) {
        if (auto ok = batch_.cooperate(); !ok) return cancelled(ok.error());
        progress.advance_bytes(*bytes);
        auto next = next_step(*slot.track);
        if (!next) return cancelled(next.error());
        step = std::move(*next);
    }
    auto written = std::move(std::get<CopyAhead::Written>(step).copy);
    if (stopped_without_cancel(written)) {
        // Not written because the drive refused an earlier copy for want of room: nothing more is tried on it, and
        // the file fails with the rest at the pass's ending.
        if (end_.full) return std::unexpected(AttemptFailure{*end_.full});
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

// The outcome of a file that needs no copy, the verified copy found on the backup drive, or the copy it needs, decided
// as a copy made now would decide it. Errors end the pass.
Result<std::variant<Settled, FoundCopy, BackupCopy>> BackupTurn::decide(const VerifiedPrimaryFile& file) {
    const std::uint64_t size = file.candidate.size;
    const std::uint64_t xxh64 = file.xxh64;
    // The primary relative path comes from the layout; joined unchecked, an absolute one would point the backup drive
    // copy at the primary copy itself.
    auto backup_path = checked_join(target_.spec.root, file.relative_destination_path);
    if (!backup_path) return std::unexpected(backup_path.error());
    fs::path relative = path_relative_to_root(*backup_path, target_.spec.root);
    const std::string shown = path_display(file.relative_destination_path);
    // A path the drive cannot hold fails the file for its own reason, whatever a lookup of it would answer.
    std::optional<CopyError> refused = refused_by_drive(*backup_path, relative);

    // Nothing on the backup drive is reached through a symbolic link: a link (or a file) in the way of the backup drive
    // path fails the file, and what it leads to is never taken for the backup.
    auto reached = refused ? platform::SysResult<struct stat>(std::unexpected(ENOENT))
                           : platform::lstat_beneath(target_.spec.root, *backup_path);
    const bool blocked = !reached && reached.error() != ENOENT;
    if (!blocked && !refused) {
        auto existing = destination_has_verified_file(*backup_path, size, xxh64);
        if (!existing) {
            // A copy there that cannot be read to its end is not proven: the file fails, the copy stays as it
            // is and the pass goes on. (On a drive that has left, turn() fails this file and the rest as its
            // loss.)
            if (drive_.gone()) return std::unexpected(existing.error());
            return incomplete(DestinationFileStatus::Failed, BackupCopySource::ExistingBackupCopy, std::move(relative),
                              BackupOutcomes::unproven_copy(shown, existing.error()), FileIssueReason::DestWriteError);
        }
        if (*existing) return FoundCopy{std::move(*backup_path), std::move(relative)};
    }

    auto source = choose_source(source_root_, file);
    if (!source) return std::unexpected(source.error());
    // A primary copy that is not there at its size, on a primary drive that is, is no copy of the card file, as a
    // changed one is not: the turn copies it again from the card, or fails the file for the run. Only a primary drive
    // that has left lets the backup come from the card alone (the run then fails as that drive's loss).
    if (source->from != BackupCopySource::Primary && !target_.primary_drive.gone()) {
        return outcomes_.changed_source(file, BackupCopySource::Primary, std::move(relative), {});
    }
    if (source->path == nullptr) {
        return incomplete(DestinationFileStatus::Queued, BackupCopySource::Unavailable, std::move(relative),
                          "mirror source unavailable for " + shown + "; queued until Tier 0 returns",
                          FileIssueReason::SourceDisconnected);
    }
    if (refused) return incomplete(DestinationFileStatus::Failed, source->from, std::move(relative), *refused);
    if (blocked) {
        return incomplete(DestinationFileStatus::Failed, source->from, std::move(relative),
                          map_dest_io(*backup_path, IoError::from_errno(reached.error())));
    }

    // The source must be proven against the primary checksum before anything of it reaches the backup drive. Rather
    // than hash it in a read of its own and read it again to copy it, the copy is told the checksum and proves the
    // bytes it reads before it places them. The outcome is settled as if the proof had come first: planning
    // warnings only count once the source is known to be right, and when the copy fails (other than by a
    // cancel) the source is hashed on its own to tell a changed or unreadable source from a failed copy.
    // The file's own copy there that is not its verified bytes is a copy gone bad: moved aside, so the copy made
    // again takes the camera's name.
    std::optional<FileWarning> damaged;
    if (reached && S_ISREG(reached->st_mode)) {
        auto aside = outcomes_.set_damaged_copy_aside(file, *backup_path, relative);
        if (!aside) return std::unexpected(aside.error());
        damaged = std::move(*aside);
    }
    IngestResult planning;
    auto planned =
        plan_backup_destination(*source->path, *backup_path, xxh64, size, file.candidate.relative_path, planning);
    if (damaged) {
        // One warning for the file: the damaged copy's says where the copy made again went.
        std::erase_if(planning.warnings,
                      [](const FileWarning& w) { return w.reason == FileIssueReason::NameCollisionResolved; });
        planning.warnings.insert(planning.warnings.begin(), std::move(*damaged));
    }
    if (!planned) {
        auto intact = source_still_matches(*source->path, xxh64);
        if (!intact) return std::unexpected(intact.error());
        if (!*intact) {
            auto changed =
                outcomes_.changed_source(file, source->from, std::move(relative), std::move(planning.warnings));
            if (!changed) return std::unexpected(changed.error());
            return std::move(*changed);
        }
        // Planning reads what lies at the backup path and its collision names; one that cannot be read fails
        // this file only.
        if (drive_.gone()) return std::unexpected(planned.error());
        return incomplete(DestinationFileStatus::Failed, source->from, std::move(relative),
                          BackupOutcomes::unproven_copy(shown, planned.error()), FileIssueReason::DestWriteError,
                          std::move(planning.warnings));
    }
    if (planned->identical) {
        // An earlier pass already put the identical file under a collision name. Copying onto it would fail
        // (copies never replace a file), so it is confirmed like a copy found at the backup path itself.
        fs::path found_relative = path_relative_to_root(planned->path, target_.spec.root);
        return FoundCopy{std::move(planned->path), std::move(found_relative)};
    }
    return BackupCopy{*source, std::move(planned->path), std::move(relative), std::move(planning.warnings)};
}

std::optional<CopyError> BackupTurn::refused_by_drive(const fs::path& backup_path, const fs::path& relative) {
    if (!drive_names_) {
        drive_names_ = DriveNames{platform::name_rules_of(target_.spec.root), drive_name_max(target_.spec.root)};
    }
    return copy_path_refused(backup_path, relative, drive_names_->rules, drive_names_->name_max);
}

// One file's turn: decided, then settled at once, kept for the batch, or copied (taken up from the writing thread
// or made here) and settled by how the copy went. Longer than the rest on purpose: each way the turn can end (a
// lost or full drive, a cancel, a batch, a failure, a copy) is one early return, and read together they show which
// of them records the file now, later with its batch, or leaves it to the pass's ending.
Status BackupTurn::take_once(BackupSlot& slot, std::optional<DamagedPrimary>& damaged) {
    const VerifiedPrimaryFile& file = verified_[slot.index];
    auto decided = decide(file);
    if (!decided) {
        BackupQueue::discard(slot);
        // Whatever could not be looked at on a backup drive that has left fails with the drive's loss.
        if (auto gone = drive_.gone()) {
            end_.gone = *gone;
            return {};
        }
        return std::unexpected(decided.error());
    }
    if (auto* settled = std::get_if<Settled>(&*decided)) {
        BackupQueue::discard(slot);
        if (outcomes_.ends_with_drive_loss(*settled)) return {};
        if (settled->primary_damaged) {
            damaged.emplace(DamagedPrimary{std::move(*settled), {}});
            return {};
        }
        batch_.announce_outcome(slot.index, std::move(*settled), {});
        return {};
    }
    if (auto* found = std::get_if<FoundCopy>(&*decided)) {
        // Confirmed with the batch: its folder is synced and the drive looked at before it is recorded, and a
        // copy of this pass it was found to be (two card files with one backup path) stands or falls with it.
        BackupQueue::discard(slot);
        batch_.add(BackupEntry{slot.index, {}, std::nullopt, std::nullopt, std::move(*found)});
        return {};
    }
    BackupCopy copy = std::move(std::get<BackupCopy>(*decided));
    CopyRequest request{*copy.source.root, *copy.source.path, copy.destination, file.candidate,
                        settings_,         file.xxh64,        target_.spec.root};
    // A primary copy is known good only by what its medium holds: it is read from there, as a read-back is.
    request.source_from_medium = copy.source.from == BackupCopySource::Primary;
    if (slot.request &&
        (slot.request->source_file != request.source_file || slot.request->destination != request.destination)) {
        BackupQueue::discard(slot);
    }
    // Nothing is written onto a backup drive that has left: the path would now lead onto the disk beneath it.
    // This file fails as the drive's loss, and every later one with it, at once (BackupPass::run).
    if (auto gone = drive_.gone()) {
        if (slot.track) slot.track->abandon();
        end_.gone = *gone;
        return {};
    }

    // Once the drive has refused a copy for want of room, only a copy already written is taken up; this file is
    // left to fail with the rest at the pass's ending.
    if (end_.full && !slot.track) return {};

    // A copy larger than one block is announced as it goes, after everything before it.
    const bool small = fits_one_block(file.candidate.size, block_size_);
    if (!small) {
        batch_.flush();
        if (end_.error || end_.gone) return {};
    }
    if (small) batch_.keep_file();
    Progress progress(*this);
    auto outcome = slot.track ? take_up(slot, request, progress, !small) : copy_here(request, progress, !small);
    // A batch made durable meanwhile ended the pass, or found the drive gone: this file goes with the rest.
    if (end_.error || end_.gone) return {};
    std::vector<Announcement> ops = batch_.take_current();
    if (!outcome && outcome.error().error.reason == FileIssueReason::CancelledByUser) {
        // Cancelled: the copy is given up, this file and the ones after it are left as they are.
        end_.cancelled = slot.index;
        return {};
    }
    if (outcome && small) {
        batch_.add(BackupEntry{slot.index, std::move(ops), std::nullopt, BackupPlaced{std::move(copy), *outcome},
                               std::nullopt});
        return {};
    }
    // Read back, placed and its folder synced through the backup drive's path, a copy counts only if that path still
    // leads to the drive it was written to; a copy that failed on a drive that has left failed of its loss.
    // Either way the file fails with the rest, as that loss.
    if (outcome || outcome.error().error.reason == FileIssueReason::DestDisconnected) {
        if (auto gone = drive_.gone()) {
            end_.gone = *gone;
            return {};
        }
    }
    // A full drive takes no new copy: this file is left to fail with the rest at the pass's ending, in one warning,
    // rather than each being tried (and refused) on its own. The copies of later files the other writing threads had
    // already written are still taken up in their turn (BackupPass::run plans no further file).
    if (!outcome && outcome.error().error.reason == FileIssueReason::DestFull) {
        if (!end_.full) end_.full = outcome.error().error;
        return {};
    }
    if (!outcome) {
        auto failed = outcomes_.failed_copy(file, std::move(copy), outcome.error().error);
        if (!failed) return std::unexpected(failed.error());
        if (outcomes_.ends_with_drive_loss(*failed)) return {};
        if (failed->primary_damaged) {
            damaged.emplace(DamagedPrimary{std::move(*failed), std::move(ops)});
            return {};
        }
        batch_.announce_outcome(slot.index, std::move(*failed), std::move(ops));
        return {};
    }
    batch_.announce_outcome(slot.index, outcomes_.copied(file, std::move(copy), *outcome), std::move(ops));
    return {};
}

// The turn, taken once more when the primary copy it read proved damaged and the card replaced it (mend_primary):
// the backup is then made from the primary copy made again, as from any other.
Status BackupTurn::take(BackupSlot& slot) {
    const VerifiedPrimaryFile& file = verified_[slot.index];
    for (bool mended = false;; mended = true) {
        batch_.start_file();
        std::optional<DamagedPrimary> damaged;
        if (auto taken = take_once(slot, damaged); !taken || !damaged) return taken;
        auto mend = mended ? Result<bool>(false) : mend_primary(file, damaged->settled);
        if (!mend) return std::unexpected(mend.error());
        if (!*mend) {
            batch_.announce_outcome(slot.index, std::move(damaged->settled), std::move(damaged->ops));
            return {};
        }
        // The written copy, if any, was of the damaged bytes and is given up; the attempt's progress goes with it.
        slot.track.reset();
        slot.request.reset();
    }
}

// Copies the card's file again onto the primary in place of its damaged (or missing) copy, as the primary pass copies:
// the copy first recorded unverified, then the damaged copy moved aside on its drive (never deleted: it may be all
// there is of the file once the card is formatted), the card's bytes proven against the file's checksum as they are
// read, the copy read back and its folder synced, and only then recorded verified again.
Result<bool> BackupTurn::mend_primary(const VerifiedPrimaryFile& file, Settled& settled) {
    const std::string damaged = outcomes_.damaged_primary_words(file);
    const auto refuse = [&](const std::string& why,
                            FileIssueReason reason = FileIssueReason::ChecksumMismatch) -> Result<bool> {
        if (auto refused = outcomes_.refuse_changed_primary(file, why, reason); !refused)
            return std::unexpected(refused.error());
        settled.message = why + "; not backed up";
        return false;
    };
    // The copy is what is damaged; the card, which holds the good bytes, is what is needed.
    const auto card_gone = [&] {
        return refuse(damaged + " and the card is gone: insert the card to copy it again",
                      FileIssueReason::PrimaryCopyDamaged);
    };
    // The card is there while its folder is still on the mount it was listed on and its file is there at its size.
    auto on_card = file_io().lstat(file.source_path);
    if (source_root_gone(source_root_) || !on_card || !S_ISREG(on_card->st_mode) ||
        static_cast<std::uint64_t>(on_card->st_size) != file.candidate.size) {
        return card_gone();
    }
    // Nothing is moved or written on a primary drive that has left: the run fails as its loss.
    if (auto gone = target_.primary_drive.gone()) return refuse(damaged + " and " + gone->message);
    // The catalog stops calling the copy verified before it leaves its name: a kill or a power cut at any later step
    // leaves the file recorded unverified (the card's next run copies it again), never verified at an empty name.
    if (auto marked = outcomes_.unverify_primary(file, damaged); !marked) return std::unexpected(marked.error());
    std::optional<fs::path> aside;
    if (auto there = platform::lstat_beneath(file.destination_root, file.destination_path); there) {
        auto moved = outcomes_.set_damaged_primary_aside(file);
        if (!moved) return refuse(damaged + " and could not be moved aside: " + moved.error().message);
        aside = std::move(*moved);
    }
    CopyRequest request{source_root_, file.source_path, file.destination_path, file.candidate,
                        settings_,    file.xxh64,       file.destination_root};
    PrimaryProgress progress(*this);
    auto outcome = copy_here(request, progress, true);
    if (!outcome) {
        const CopyError& error = outcome.error().error;
        if (error.reason == FileIssueReason::CancelledByUser) {
            return refuse(damaged + " and the run was cancelled before it was copied again from the card");
        }
        if (error.reason == FileIssueReason::SourceDisconnected || source_root_gone(source_root_)) return card_gone();
        if (error.reason == FileIssueReason::ChecksumMismatch) {
            return refuse(damaged +
                          " and the card's file no longer matches its checksum: " + path_display(file.source_path));
        }
        return refuse(damaged + " and could not be copied again from the card: " + error.message);
    }
    if (auto noted = outcomes_.primary_copied_again(file, aside); !noted) return std::unexpected(noted.error());
    return true;
}

}  // namespace quivane::backup_detail
