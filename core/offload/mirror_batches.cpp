// The order of syncs, records and events of a mirror pass. A small copy's announcements are kept with it until its
// batch is flushed: one folder sync per folder, the drive looked at, every outcome of the batch written in one
// catalog transaction (core/catalog/mirror_records.hpp), and only then the kept events and results announced, in
// file order. Calls the copy path's folder sync and removal, and the catalog's mirror records.

#include <map>
#include <span>
#include <utility>

#include "core/catalog/mirror_records.hpp"
#include "core/offload/mirror_pass.hpp"

namespace quivane::mirror_detail {

void MirrorPass::announce(Op op) {
    if (deferring_) {
        current_.push_back(std::move(op));
    } else {
        op();
    }
}

// The pause and cancel point. A batch waiting when a pause or cancel arrives is made durable and announced first.
std::expected<void, CopyError> MirrorPass::cooperate() {
    const auto& control = runtime_.control();
    if (control && (control->paused() || control->cancelled()) && (!pending_.empty() || !current_.empty())) {
        flush();
    }
    if (error_) return std::unexpected(cancelled_copy_error());
    if (gone_) return std::unexpected(*gone_);
    return runtime_.cooperate();
}

// Records an outcome and announces it with the warnings it brought.
void MirrorPass::announce_outcome(std::size_t index, Settled&& settled, std::vector<Op>&& ops) {
    if (!pending_.empty()) {
        pending_.push_back(Entry{index, std::move(ops), std::move(settled), std::nullopt, std::nullopt});
        return;
    }
    const VerifiedTier0File& file = verified_[index];
    const DestinationFileStateRecord state = state_of(catalog_, target_.id, file, settled);
    if (auto written = write_mirror_states(catalog_, std::span(&state, 1)); !written) {
        error_ = written.error();
        return;
    }
    for (Op& op : ops)
        op();
    publish(file, std::move(settled));
}

void MirrorPass::publish(const VerifiedTier0File& file, Settled&& settled) {
    settled_[static_cast<std::size_t>(&file - verified_.data())] = true;
    const std::size_t warnings_before = result_.warnings.size();
    append_outcome(result_, target_.spec, target_.id, file, std::move(settled));
    if (runtime_.sink()) {
        runtime_.emit_new_warnings(std::span<const FileWarning>(result_.warnings).subspan(warnings_before),
                                   RunDrive::Backup);
    }
}

// Makes the waiting batch durable (one sync per folder), settles each placed copy (verified, or failed when its
// folder could not be synced or the mirror drive left), writes every outcome of the batch in one transaction and
// then announces them in order. A failure that ends the pass while a copy's failure is worded records the files
// before it. Longer than the rest on purpose: its four stages (sync, look at the drive, write, announce) are the
// order a reviewer checks, and they share the batch's entries and folder results; kept in one place, that order is
// read at a glance.
void MirrorPass::flush() {
    if (pending_.empty()) {
        announce_current();
        return;
    }
    std::map<fs::path, std::optional<CopyError>> folders;
    for (const Entry& entry : pending_) {
        if (entry.placed) folders.emplace(entry.placed->copy.destination.parent_path(), std::nullopt);
        if (entry.found) folders.emplace(entry.found->path.parent_path(), std::nullopt);
    }
    for (auto& [folder, failure] : folders) {
        if (auto synced = fsync_parent_dir(folder); !synced) failure = synced.error();
    }
    // The copies were read back and their folders synced through the mirror's path: they count only if that
    // path still leads to the drive they were written to.
    bool drive_left = false;
    if (!folders.empty()) {
        if (auto gone = mount_.gone()) {
            drive_left = true;
            for (auto& [folder, failure] : folders)
                failure = *gone;
            // The batch fails as the drive's loss, and with it every file after it, at once.
            if (!gone_) gone_ = *gone;
        }
    }
    std::vector<Entry> entries = std::move(pending_);
    pending_.clear();
    pending_files_ = 0;
    std::optional<QuivaneError> ended;
    std::size_t settled_count = 0;
    for (; settled_count < entries.size(); ++settled_count) {
        Entry& entry = entries[settled_count];
        // On a drive that has left, the batch's copies fail with the files after them, as its loss (run()).
        if (entry.found) {
            if (drive_left) continue;
            // Not this run's file: it is never removed, only not counted.
            const auto& failure = folders[entry.found->path.parent_path()];
            entry.settled = failure
                                ? incomplete(DestinationFileStatus::Failed, MirrorCopySource::ExistingMirrorCopy,
                                             std::move(entry.found->relative), *failure)
                                : verified(MirrorCopySource::ExistingMirrorCopy, std::move(entry.found->relative), 0);
            continue;
        }
        if (!entry.placed) continue;
        Placed& placed = *entry.placed;
        const auto& failure = folders[placed.copy.destination.parent_path()];
        if (!failure) {
            entry.settled = copied_outcome(verified_[entry.index], std::move(placed.copy), placed.outcome);
            continue;
        }
        remove_placed_copy(placed.copy.destination, placed.outcome.device, placed.outcome.inode);
        if (drive_left) continue;
        auto failed = failed_copy(verified_[entry.index], std::move(placed.copy), *failure);
        if (!failed) {
            ended = failed.error();
            break;
        }
        if (ends_with_drive_loss(*failed)) continue;
        entry.settled = std::move(*failed);
    }
    std::vector<DestinationFileStateRecord> states;
    states.reserve(settled_count);
    for (std::size_t k = 0; k < settled_count; ++k) {
        if (!entries[k].settled) continue;
        states.push_back(state_of(catalog_, target_.id, verified_[entries[k].index], *entries[k].settled));
    }
    if (auto written = write_mirror_states(catalog_, states); !written) {
        error_ = written.error();
        return;
    }
    // The announcements of the batch come first, then those of the file in its turn, kept meanwhile.
    const bool was_deferring = deferring_;
    deferring_ = false;
    for (std::size_t k = 0; k < settled_count; ++k) {
        for (Op& op : entries[k].ops)
            op();
        if (entries[k].settled) publish(verified_[entries[k].index], std::move(*entries[k].settled));
    }
    deferring_ = was_deferring;
    if (ended) {
        error_ = std::move(ended);
        return;
    }
    announce_current();
}

// Announces what the file in its turn kept so far; a small copy keeps what follows for its own batch.
void MirrorPass::announce_current() {
    const bool was_deferring = deferring_;
    deferring_ = false;
    std::vector<Op> current = std::move(current_);
    current_.clear();
    for (Op& op : current)
        op();
    deferring_ = was_deferring && current_small_;
}

}  // namespace quivane::mirror_detail
