// The backup pass's queue (backup_queue.hpp). Calls the copy-ahead threads and the file I/O seam.
#include "core/offload/backup_queue.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/paths.hpp"
#include "core/base/saturating.hpp"
#include "core/platform/file_io.hpp"

namespace quivane::backup_detail {

std::optional<BackupSlot> BackupQueue::next() {
    if (slots_.empty()) return std::nullopt;
    BackupSlot slot = std::move(slots_.front());
    slots_.pop_front();
    if (slot.request) bytes_ahead_ -= std::min(bytes_ahead_, slot.request->candidate.size);
    return slot;
}

void BackupQueue::turn_over(const BackupSlot& slot) {
    if (slot.backup_path) in_flight_paths_.remove(*slot.backup_path);
}

// The copy a file's turn will most likely ask for, foreseen from metadata alone: nothing at its backup path and a
// source there at its size. Anything else is left to its turn.
std::optional<CopyRequest> BackupQueue::foresee(const VerifiedPrimaryFile& file) const {
    auto backup_path = checked_join(target_.spec.root, file.relative_destination_path);
    if (!backup_path) return std::nullopt;
    if (auto st = file_io().lstat(*backup_path); st || st.error() != ENOENT) return std::nullopt;
    auto source = choose_source(source_root_, file);
    if (!source || source->path == nullptr) return std::nullopt;
    CopyRequest request{*source->root, *source->path, *backup_path,     file.candidate,
                        settings_,     file.xxh64,    target_.spec.root};
    request.source_from_medium = source->from == BackupCopySource::Primary;
    return request;
}

void BackupQueue::write_ahead() {
    // Foreseeing resumes once a few of the files ahead have been taken up, then fills the window, and the writing
    // threads are woken once for the files it queued.
    if (slots_.size() > CopyPacing::kRefillAt) return;
    CopyAhead::Batch batch(ahead_);
    // A full drive takes no new copy: only the ones already written are taken up.
    while (!end_.full && next_to_plan_ < verified_.size() && slots_.size() < CopyPacing::kMaxFilesAhead &&
           (slots_.empty() || bytes_ahead_ < CopyPacing::kMaxBytesAhead)) {
        BackupSlot slot;
        slot.index = next_to_plan_++;
        // Never two copies in flight whose names, or the folders on their way, differ only in letter case: on a
        // backup drive that folds case they are one, and its driver may fail making them at once. Such a file is
        // made in its own turn, and counts as in flight until then.
        bool may_write_ahead = false;
        if (auto backup_path = checked_join(target_.spec.root, verified_[slot.index].relative_destination_path)) {
            may_write_ahead = in_flight_paths_.may_add(*backup_path);
            in_flight_paths_.add(*backup_path);
            slot.backup_path = std::move(*backup_path);
        }
        if (auto request = may_write_ahead ? foresee(verified_[slot.index]) : std::nullopt) {
            bytes_ahead_ = saturating_add(bytes_ahead_, request->candidate.size);
            slot.track = ahead_.submit(*request);
            slot.request = std::move(request);
        }
        slots_.push_back(std::move(slot));
    }
}

void BackupQueue::discard(BackupSlot& slot) {
    if (!slot.track) return;
    slot.track->abandon();
    for (;;) {
        auto step = slot.track->next_for(CopyPacing::kStepWait);
        if (step && std::holds_alternative<CopyAhead::Written>(*step)) break;
    }
    slot.track.reset();
    slot.request.reset();
}

}  // namespace quivane::backup_detail
