// The backup pass's announcements and its rules for a batch made durable (durable_batch.hpp keeps the order): each
// placed copy settled as verified or failed by its folder's sync and the drive's presence, each copy found on the
// drive confirmed, every outcome written in one catalog transaction (core/catalog/mirror_records.hpp) and then
// published in file order. Calls the copy path's removal and the catalog's mirror records.

#include <map>
#include <span>
#include <utility>

#include "core/catalog/mirror_records.hpp"
#include "core/offload/mirror_pass.hpp"

namespace quivane::mirror_detail {

void MirrorPass::announce(Announcement op) {
    if (auto done = batch_.announce(std::move(op)); !done && !error_) error_ = done.error();
}

// The pause and cancel point. A batch waiting when a pause or cancel arrives is made durable and announced first.
std::expected<void, CopyError> MirrorPass::cooperate() {
    const auto& control = runtime_.control();
    if (control && (control->paused() || control->cancelled()) && batch_.waiting()) flush();
    if (error_) return std::unexpected(cancelled_copy_error());
    if (gone_) return std::unexpected(*gone_);
    return runtime_.cooperate();
}

// Records an outcome and announces it with the warnings it brought; while a batch waits, it waits with it.
void MirrorPass::announce_outcome(std::size_t index, Settled&& settled, std::vector<Announcement>&& ops) {
    if (!batch_.empty()) {
        batch_.add(Entry{index, std::move(ops), std::move(settled), std::nullopt, std::nullopt}, false);
        return;
    }
    const VerifiedTier0File& file = verified_[index];
    const DestinationFileStateRecord state = state_of(catalog_, target_.id, file, settled);
    if (auto written = write_mirror_states(catalog_, std::span(&state, 1)); !written) {
        error_ = written.error();
        return;
    }
    for (Announcement& op : ops) {
        if (auto done = op(); !done) {
            error_ = done.error();
            return;
        }
    }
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

// Makes the waiting batch durable and announces it (durable_batch.hpp), then the file in its turn's kept
// announcements.
void MirrorPass::flush() {
    if (auto flushed = batch_.flush(); !flushed) error_ = flushed.error();
}

std::optional<fs::path> MirrorPass::BatchRules::folder_of(const Entry& entry) const {
    if (entry.placed) return entry.placed->copy.destination.parent_path();
    if (entry.found) return entry.found->path.parent_path();
    return std::nullopt;
}

// Settles each placed copy (verified, or failed when its folder could not be synced) and each copy found on the
// drive. On a drive that has left, the batch's copies fail with the files after them, as its loss, at the pass's
// ending (MirrorPass::run). A failure that ends the pass while a copy's failure is worded keeps the files before it.
Settlement MirrorPass::BatchRules::settle(std::span<Entry> entries, const SyncedFolders& synced) {
    MirrorPass& pass = pass_;
    const bool drive_left = synced.drive_gone.has_value();
    if (drive_left && !pass.gone_) pass.gone_ = *synced.drive_gone;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        Entry& entry = entries[k];
        if (entry.found) {
            if (drive_left) continue;
            // Not this run's file: it is never removed, only not counted.
            const auto& failure = synced.folders.at(entry.found->path.parent_path());
            entry.settled = failure
                                ? incomplete(DestinationFileStatus::Failed, MirrorCopySource::ExistingMirrorCopy,
                                             std::move(entry.found->relative), *failure)
                                : verified(MirrorCopySource::ExistingMirrorCopy, std::move(entry.found->relative), 0);
            continue;
        }
        if (!entry.placed) continue;
        Placed& placed = *entry.placed;
        const auto& failure = synced.folders.at(placed.copy.destination.parent_path());
        if (!failure) {
            entry.settled = pass.copied_outcome(pass.verified_[entry.index], std::move(placed.copy), placed.outcome);
            continue;
        }
        remove_placed_copy(placed.copy.destination, placed.outcome.device, placed.outcome.inode);
        if (drive_left) continue;
        auto failed = pass.failed_copy(pass.verified_[entry.index], std::move(placed.copy), *failure);
        if (!failed) return Settlement{k, failed.error()};
        if (pass.ends_with_drive_loss(*failed)) continue;
        entry.settled = std::move(*failed);
    }
    return Settlement{entries.size(), std::nullopt};
}

// Writes every settled outcome of the kept entries in one transaction.
Status MirrorPass::BatchRules::record(std::span<Entry> kept, const FolderSyncs&) {
    std::vector<DestinationFileStateRecord> states;
    states.reserve(kept.size());
    for (const Entry& entry : kept) {
        if (!entry.settled) continue;
        states.push_back(state_of(pass_.catalog_, pass_.target_.id, pass_.verified_[entry.index], *entry.settled));
    }
    return write_mirror_states(pass_.catalog_, states);
}

Result<Announced> MirrorPass::BatchRules::announce(Entry& entry, const FolderSyncs&) {
    if (entry.settled) pass_.publish(pass_.verified_[entry.index], std::move(*entry.settled));
    return Announced::Next;
}

}  // namespace quivane::mirror_detail
