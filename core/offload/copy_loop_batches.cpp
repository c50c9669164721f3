// The order of syncs, records and events of the copy loop. A small copy's announcements wait with it until its batch
// is flushed: one folder sync per folder, the copies whose folder could not be synced taken back, the batch's
// records written, and only then its events announced in card order. Calls the copy path's folder sync and the
// run's records (copy_loop_records.cpp).

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/base/saturating.hpp"
#include "core/base/text.hpp"
#include "core/ingest/paths.hpp"
#include "core/platform/file_io.hpp"
#include "core/offload/copy_loop_pass.hpp"

namespace quivane::copy_loop_detail {

// Runs an announcement now, or keeps it with the current file's while a batch waits.
void CopyLoop::announce(Op op) {
    if (!deferring_) {
        if (auto done = op(); !done && !error_) error_ = done.error();
        return;
    }
    current_.ops.push_back(std::move(op));
}

// The pause and cancel point. A batch waiting when a pause or cancel arrives is made durable and announced
// first, so the pause is seen after the files before it.
std::expected<void, CopyError> CopyLoop::cooperate() {
    const auto& control = run_.runtime.control();
    if (control && (control->paused() || control->cancelled()) &&
        (pending_files_ > 0 || !pending_.empty() || !current_.ops.empty())) {
        flush();
    }
    return run_.runtime.cooperate();
}

void CopyLoop::fail(std::size_t index, const CopyError& error) {
    announce([this, index, error] {
        count_as_copy(index, 0);
        fail_file(run_.result, run_.runtime, candidates_[index].relative_path, error);
        return Status{};
    });
}

// Makes the waiting batch durable (one sync per folder, one catalog transaction), then announces its files and
// the current file's kept announcements, in order. A folder that cannot be synced fails the files placed in it,
// and the copies this run placed there are taken away from their final names; when that failure ends the run,
// nothing after that file is announced. A destination that is gone once the folders are synced fails them all.
void CopyLoop::flush() {
    FolderSyncs folders = sync_batch_folders();
    take_back_unsynced(folders);
    // Only files before a failure that ends the run are recorded and announced.
    const std::size_t announced = files_to_announce(folders);
    record_batch(folders, announced);
    std::vector<Entry> entries = std::move(pending_);
    pending_.clear();
    pending_files_ = 0;
    Entry current = std::move(current_);
    current_ = Entry{};
    const bool was_deferring = deferring_;
    deferring_ = false;
    const bool folder_stop = announce_batch(entries, folders, announced);
    if (error_ || folder_stop) return;
    for (Op& op : current.ops) {
        if (auto done = op(); !done) {
            error_ = done.error();
            return;
        }
    }
    deferring_ = was_deferring && deferring_current_file_;
}

// Syncs each folder of the batch once.
CopyLoop::FolderSyncs CopyLoop::sync_batch_folders() const {
    FolderSyncs folders;
    for (const Entry& entry : pending_) {
        if (entry.placed) folders.emplace(entry.placed->folder, std::nullopt);
    }
    for (auto& [folder, failure] : folders) {
        if (auto synced = fsync_parent_dir(folder); !synced) failure = synced.error();
    }
    // The copies were read back and their folders synced through the destination's path: they count only if
    // that path still leads to the drive they were written to.
    if (!folders.empty()) {
        if (auto gone = run_.destination_drive.gone()) {
            for (auto& [folder, failure] : folders)
                failure = *gone;
        }
    }
    return folders;
}

// Takes the copies this run placed in a folder that failed away from their final names.
void CopyLoop::take_back_unsynced(FolderSyncs& folders) const {
    for (const Entry& entry : pending_) {
        const auto& placed = entry.placed;
        if (placed && !placed->adopted && folders[placed->folder]) {
            remove_placed_copy(placed->record.destination_path, placed->outcome.device, placed->outcome.inode);
        }
    }
}

// How many of the batch's files come before a folder failure that ends the run, that file included.
std::size_t CopyLoop::files_to_announce(FolderSyncs& folders) const {
    for (std::size_t k = 0; k < pending_.size(); ++k) {
        const auto& placed = pending_[k].placed;
        if (!placed) continue;
        const auto& failure = folders[placed->folder];
        if (failure && stops_loop(failure->reason)) return k + 1;
    }
    return pending_.size();
}

// Records the first `announced` files of the batch whose folders synced, in one catalog transaction.
void CopyLoop::record_batch(FolderSyncs& folders, std::size_t announced) {
    std::vector<CopiedFileRecord> records;
    for (std::size_t k = 0; k < announced; ++k) {
        const auto& placed = pending_[k].placed;
        if (placed && !folders[placed->folder]) records.push_back(placed->record);
    }
    if (run_.catalog && !records.empty()) {
        if (auto recorded = run_.catalog->record_copied_batch(run_.destination_root, records, tier0_attempts());
            !recorded) {
            error_ = recorded.error();
        }
    }
}

// Announces the first `announced` files of the batch in order: each one's kept announcements, then its count,
// or its failure when its folder failed. Whether a folder failure stopped the run.
bool CopyLoop::announce_batch(std::vector<Entry>& entries, FolderSyncs& folders, std::size_t announced) {
    bool folder_stop = false;
    for (std::size_t k = 0; k < announced && !error_; ++k) {
        Entry& entry = entries[k];
        for (Op& op : entry.ops) {
            if (auto done = op(); !done) {
                error_ = done.error();
                break;
            }
        }
        if (error_ || !entry.placed) continue;
        const Placed& placed = *entry.placed;
        if (const auto& failure = folders[placed.folder]) {
            count_as_copy(entry.index, 0);
            fail_file(run_.result, run_.runtime, placed.record.candidate.relative_path, *failure);
            if (stops_loop(failure->reason)) {
                stop_at_ = Stop{entry.index, *failure, true};
                folder_stop = true;
            }
            continue;
        }
        if (auto counted = placed.adopted ? adopted_counted(placed)
                                          : copy_counted(placed.record.candidate, placed.source_file,
                                                         placed.record.destination_path, placed.outcome);
            !counted) {
            error_ = counted.error();
        }
    }
    return folder_stop;
}

}  // namespace quivane::copy_loop_detail
