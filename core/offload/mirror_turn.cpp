// One file's turn in a mirror pass: what the file needs (nothing, the verified copy found on the mirror, or a copy
// from the tier-0 copy or the card), the copy made or taken up, and the outcome it settles to, decided as a copy made
// then would decide it. A lost or full drive ends the turn and leaves the rest to mirror_endings.cpp. Calls the copy
// path and mirror_sources.cpp; its outcomes are recorded and announced through mirror_batches.cpp.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/catalog/mirror_records.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"
#include "core/offload/mirror_pass.hpp"

namespace quivane::mirror_detail {

namespace {

// Whether nothing can be found at `path` any more.
bool source_vanished(const fs::path& path) {
    auto st = file_io().stat(path);
    return !st && st.error() == ENOENT;
}

}  // namespace

// The outcome of a file that needs no copy, the verified copy found on the mirror, or the copy it needs, decided
// as a copy made now would decide it. Errors end the pass.
Result<std::variant<Settled, FoundCopy, MirrorCopy>> MirrorPass::decide(const VerifiedTier0File& file) {
    const std::uint64_t size = file.candidate.size;
    const std::uint64_t xxh64 = file.xxh64;
    // The tier-0 relative path comes from the layout; joined unchecked, an absolute one would point the mirror
    // copy at the tier-0 copy itself.
    auto mirror_path = checked_join(target_.spec.root, file.relative_destination_path);
    if (!mirror_path) return std::unexpected(mirror_path.error());
    fs::path relative = path_relative_to_root(*mirror_path, target_.spec.root);
    const std::string shown = path_display(file.relative_destination_path);

    // Nothing on the mirror is reached through a symbolic link: a link (or a file) in the way of the mirror
    // path fails the file, and what it leads to is never taken for the backup.
    auto reached = platform::lstat_beneath(target_.spec.root, *mirror_path);
    const bool blocked = !reached && reached.error() != ENOENT;
    if (!blocked) {
        auto existing = destination_has_verified_file(*mirror_path, size, xxh64);
        if (!existing) {
            // A copy there that cannot be read to its end is not proven: the file fails, the copy stays as it
            // is and the pass goes on. (On a drive that has left, turn() fails this file and the rest as its
            // loss.)
            if (mount_.gone()) return std::unexpected(existing.error());
            return incomplete(DestinationFileStatus::Failed, MirrorCopySource::ExistingMirrorCopy, std::move(relative),
                              unproven_copy(shown, existing.error()), FileIssueReason::DestWriteError);
        }
        if (*existing) return FoundCopy{std::move(*mirror_path), std::move(relative)};
    }

    auto source = choose_source(source_root_, file);
    if (!source) return std::unexpected(source.error());
    if (source->path == nullptr) {
        return incomplete(DestinationFileStatus::Queued, MirrorCopySource::Unavailable, std::move(relative),
                          "mirror source unavailable for " + shown + "; queued until Tier 0 returns",
                          FileIssueReason::SourceDisconnected);
    }
    if (blocked) {
        return incomplete(DestinationFileStatus::Failed, source->from, std::move(relative),
                          map_dest_io(*mirror_path, IoError::from_errno(reached.error())));
    }

    // The source must be proven against the tier-0 checksum before anything of it reaches the mirror. Rather than
    // hash it in a read of its own and read it again to copy it, the copy is told the checksum and proves the
    // bytes it reads before it places them. The outcome is settled as if the proof had come first: planning
    // warnings only count once the source is known to be right, and when the copy fails (other than by a
    // cancel) the source is hashed on its own to tell a changed or unreadable source from a failed copy.
    IngestResult planning;
    auto planned =
        plan_mirror_destination(*source->path, *mirror_path, xxh64, size, file.candidate.relative_path, planning);
    if (!planned) {
        auto intact = source_still_matches(*source->path, xxh64);
        if (!intact) return std::unexpected(intact.error());
        if (!*intact) {
            if (source->from == MirrorCopySource::Primary) {
                if (auto refused = refuse_changed_primary(file); !refused) return std::unexpected(refused.error());
            }
            return incomplete(DestinationFileStatus::Failed, source->from, std::move(relative), source_changed(file),
                              FileIssueReason::ChecksumMismatch);
        }
        // Planning reads what lies at the mirror path and its collision names; one that cannot be read fails
        // this file only.
        if (mount_.gone()) return std::unexpected(planned.error());
        return incomplete(DestinationFileStatus::Failed, source->from, std::move(relative),
                          unproven_copy(shown, planned.error()), FileIssueReason::DestWriteError);
    }
    if (planned->identical) {
        // An earlier pass already put the identical file under a collision name. Copying onto it would fail
        // (copies never replace a file), so it is confirmed like a copy found at the mirror path itself.
        fs::path found_relative = path_relative_to_root(planned->path, target_.spec.root);
        return FoundCopy{std::move(planned->path), std::move(found_relative)};
    }
    return MirrorCopy{*source, std::move(planned->path), std::move(relative), std::move(planning.warnings)};
}

// A primary copy whose bytes no longer hash to the checksum it was proven with (a failing drive, a tool writing into
// it) is no copy of the card file any more: the backup takes nothing from it (nor from the card: the backup mirrors
// the primary), it is no longer counted verified (the card's next run moves it aside and copies the file again onto
// the primary, and then the backup, as for a copy a verification found damaged), and the run says so once, as an
// integrity issue naming the drive and the file.
Status MirrorPass::refuse_changed_primary(const VerifiedTier0File& file) {
    const auto index = static_cast<std::size_t>(&file - verified_.data());
    if (primary_changed_[index]) return {};
    primary_changed_[index] = true;
    const std::string message = "the copy on " + target_.primary_name +
                                " no longer matches its checksum: " + path_display(file.destination_path) +
                                "; it is no longer counted verified, and the card's next run copies it again";
    if (auto marked = mark_primary_copy_changed(catalog_, file.entry.id, message); !marked) return marked;
    FileWarning warning{file.candidate.relative_path, message, FileIssueReason::ChecksumMismatch};
    result_.integrity_issues.push_back(FileIntegrityIssue{warning.path, warning.message, warning.reason});
    result_.warnings.push_back(std::move(warning));
    if (runtime_.sink())
        runtime_.emit_new_warnings(std::span<const FileWarning>(&result_.warnings.back(), 1), RunDrive::Backup);
    return {};
}

std::string MirrorPass::unproven_copy(const std::string& shown, const QuivaneError& error) {
    return "mirror copy found for " + shown + " could not be proven: " + error.display();
}

std::string MirrorPass::source_changed(const VerifiedTier0File& file) const {
    return "mirror source checksum no longer matches verified Tier 0 state for " +
           path_display(file.relative_destination_path);
}

// The outcome of a copy that failed with `error` (a drive that left is settled apart, in fail_the_rest). The
// source is hashed on its own: a changed source fails the file as such; one that can no longer be read (its
// drive left) is left to the copy's own failure; another read failure ends the pass.
Result<Settled> MirrorPass::failed_copy(const VerifiedTier0File& file, MirrorCopy&& copy, const CopyError& error) {
    {
        auto intact = source_still_matches(*copy.source.path, file.xxh64);
        if (!intact) {
            if (!source_vanished(*copy.source.path)) return std::unexpected(intact.error());
        } else if (!*intact) {
            if (copy.source.from == MirrorCopySource::Primary) {
                if (auto refused = refuse_changed_primary(file); !refused) return std::unexpected(refused.error());
            }
            return incomplete(DestinationFileStatus::Failed, copy.source.from, std::move(copy.mirror_relative),
                              source_changed(file), FileIssueReason::ChecksumMismatch);
        }
    }
    const bool source_unreadable =
        error.reason == FileIssueReason::SourceReadError || error.reason == FileIssueReason::SourceDisconnected;
    CopyError why = error;
    // A drive that is still there is not disconnected: a name or folder it lost meanwhile is an error of this file.
    if (why.reason == FileIssueReason::DestDisconnected && !mount_.gone()) why.reason = FileIssueReason::DestWriteError;
    return incomplete(source_unreadable ? DestinationFileStatus::Queued : DestinationFileStatus::Failed,
                      copy.source.from, std::move(copy.mirror_relative), std::move(why), std::move(copy.planning));
}

bool MirrorPass::ends_with_drive_loss(const Settled& failed) {
    if (failed.status == DestinationFileStatus::Verified || failed.reason != FileIssueReason::DestDisconnected)
        return false;
    if (!gone_) gone_ = mount_.gone();
    return gone_.has_value();
}

Settled MirrorPass::copied_outcome(const VerifiedTier0File& file, MirrorCopy&& copy, const CopyOutcome& outcome) {
    if (outcome.hash != file.xxh64) {
        cleanup_failed_outputs(copy.destination);
        return incomplete(
            DestinationFileStatus::Failed, copy.source.from, std::move(copy.mirror_relative),
            "mirror copy hash did not match verified Tier 0 state for " + path_display(file.relative_destination_path),
            FileIssueReason::ChecksumMismatch, std::move(copy.planning));
    }
    const std::int64_t attempts = static_cast<std::int64_t>(
        std::min<std::uint64_t>(saturating_add(outcome.retries, 1), std::numeric_limits<std::int64_t>::max()));
    if (outcome.first_attempt_failed == FileIssueReason::ChecksumMismatch) {
        copy.planning.push_back(read_back_retried_warning(file.candidate.relative_path, target_.spec.display_name));
    }
    if (outcome.read_back_through_cache && !read_back_through_cache_said_) {
        read_back_through_cache_said_ = true;
        copy.planning.push_back(read_back_through_cache_warning(target_.spec.root));
    }
    return verified(copy.source.from, path_relative_to_root(copy.destination, target_.spec.root), attempts,
                    std::move(copy.planning));
}

// One file's turn: decided, then settled at once, kept for the batch, or copied (taken up from the writing thread
// or made here) and settled by how the copy went. Longer than the rest on purpose: each way the turn can end (a
// lost or full drive, a cancel, a batch, a failure, a copy) is one early return, and read together they show which
// of them records the file now, later with its batch, or leaves it to the pass's ending.
Status MirrorPass::turn(Slot& slot) {
    const VerifiedTier0File& file = verified_[slot.index];
    batch_.start_file();
    auto decided = decide(file);
    if (!decided) {
        discard(slot);
        // Whatever could not be looked at on a mirror drive that has left fails with the drive's loss.
        if (auto gone = mount_.gone()) {
            gone_ = *gone;
            return {};
        }
        return std::unexpected(decided.error());
    }
    if (auto* settled = std::get_if<Settled>(&*decided)) {
        discard(slot);
        if (ends_with_drive_loss(*settled)) return {};
        announce_outcome(slot.index, std::move(*settled), {});
        return {};
    }
    if (auto* found = std::get_if<FoundCopy>(&*decided)) {
        // Confirmed with the batch: its folder is synced and the drive looked at before it is recorded, and a
        // copy of this pass it was found to be (two card files with one mirror path) stands or falls with it.
        discard(slot);
        batch_.add(Entry{slot.index, {}, std::nullopt, std::nullopt, std::move(*found)}, true);
        return {};
    }
    MirrorCopy copy = std::move(std::get<MirrorCopy>(*decided));
    const CopyRequest request{*copy.source.root, *copy.source.path, copy.destination, file.candidate,
                              settings_,         file.xxh64,        target_.spec.root};
    if (slot.request &&
        (slot.request->source_file != request.source_file || slot.request->destination != request.destination)) {
        discard(slot);
    }
    // Nothing is written onto a mirror drive that has left: the path would now lead onto the disk beneath it.
    // This file fails as the drive's loss, and every later one with it, at once (run()).
    if (auto gone = mount_.gone()) {
        if (slot.track) slot.track->abandon();
        gone_ = *gone;
        return {};
    }

    // Once the drive has refused a copy for want of room, only a copy already written is taken up; this file is
    // left to fail with the rest at the pass's ending.
    if (full_ && !slot.track) return {};

    // A copy larger than one block is announced as it goes, after everything before it.
    const bool small = fits_one_block(file.candidate.size, block_size_);
    if (!small) {
        flush();
        if (error_ || gone_) return {};
    }
    if (small) batch_.keep_file();
    Progress progress(*this);
    auto outcome = slot.track ? take_up(slot, request, progress, !small) : copy_here(request, progress, !small);
    // A batch made durable meanwhile ended the pass, or found the drive gone: this file goes with the rest.
    if (error_ || gone_) return {};
    std::vector<Announcement> ops = batch_.take_current();
    if (!outcome && outcome.error().error.reason == FileIssueReason::CancelledByUser) {
        // Cancelled: the copy is given up, this file and the ones after it are left as they are.
        cancelled_ = slot.index;
        return {};
    }
    if (outcome && small) {
        batch_.add(Entry{slot.index, std::move(ops), std::nullopt, Placed{std::move(copy), *outcome}, std::nullopt},
                   true);
        return {};
    }
    // Read back, placed and its folder synced through the mirror's path, a copy counts only if that path still
    // leads to the drive it was written to; a copy that failed on a drive that has left failed of its loss.
    // Either way the file fails with the rest, as that loss.
    if (outcome || outcome.error().error.reason == FileIssueReason::DestDisconnected) {
        if (auto gone = mount_.gone()) {
            gone_ = *gone;
            return {};
        }
    }
    // A full drive takes no new copy: this file is left to fail with the rest at the pass's ending, in one warning,
    // rather than each being tried (and refused) on its own. The copies of later files the other writing threads had
    // already written are still taken up in their turn (run() plans no further file).
    if (!outcome && outcome.error().error.reason == FileIssueReason::DestFull) {
        if (!full_) full_ = outcome.error().error;
        return {};
    }
    if (!outcome) {
        auto failed = failed_copy(file, std::move(copy), outcome.error().error);
        if (!failed) return std::unexpected(failed.error());
        if (ends_with_drive_loss(*failed)) return {};
        announce_outcome(slot.index, std::move(*failed), std::move(ops));
        return {};
    }
    announce_outcome(slot.index, copied_outcome(file, std::move(copy), *outcome), std::move(ops));
    return {};
}

}  // namespace quivane::mirror_detail
