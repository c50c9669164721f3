// The backup pass's batch (backup_batch.hpp). Calls the copy path's removal and the catalog's backup records.
#include "core/offload/backup_batch.hpp"

#include <span>
#include <utility>

#include "core/catalog/backup_records.hpp"

namespace quivane::backup_detail {

namespace {

// A copy the pass found on the drive is recorded as found there, not as one it made: what a verification found of
// that copy before stays the finding of the runs that made it.
bool found_there(const Settled& settled) { return settled.source == BackupCopySource::ExistingBackupCopy; }

}  // namespace

void BackupBatch::announce(Announcement op) {
    if (auto done = durable_.announce(std::move(op)); !done && !end_.error) end_.error = done.error();
}

std::expected<void, CopyError> BackupBatch::cooperate() {
    const auto& control = runtime_.control();
    if (control && (control->paused() || control->cancelled()) && durable_.waiting()) flush();
    if (end_.error) return std::unexpected(cancelled_copy_error());
    if (end_.gone) return std::unexpected(*end_.gone);
    return runtime_.cooperate();
}

void BackupBatch::announce_outcome(std::size_t index, Settled&& settled, std::vector<Announcement>&& ops) {
    if (!durable_.empty()) {
        durable_.add(BackupEntry{index, std::move(ops), std::move(settled), std::nullopt, std::nullopt}, false);
        return;
    }
    const VerifiedPrimaryFile& file = verified_[index];
    const DestinationFileStateRecord state = state_of(catalog_, target_.id, file, settled);
    if (auto written = write_backup_states(catalog_, std::span(&state, 1), {found_there(settled)}); !written) {
        end_.error = written.error();
        return;
    }
    for (Announcement& op : ops) {
        if (auto done = op(); !done) {
            end_.error = done.error();
            return;
        }
    }
    publish(file, std::move(settled));
}

void BackupBatch::publish(const VerifiedPrimaryFile& file, Settled&& settled) {
    settled_[static_cast<std::size_t>(&file - verified_.data())] = true;
    const std::size_t warnings_before = result_.warnings.size();
    append_outcome(result_, target_.spec, target_.id, file, std::move(settled));
    if (runtime_.sink()) {
        runtime_.emit_new_warnings(std::span<const FileWarning>(result_.warnings).subspan(warnings_before),
                                   target_.slot);
    }
}

void BackupBatch::flush() {
    if (auto flushed = durable_.flush(); !flushed) end_.error = flushed.error();
}

std::optional<PlacedIn> BackupBatch::folder_of(const BackupEntry& entry) const {
    if (entry.placed) return PlacedIn{entry.placed->copy.destination.parent_path(), entry.placed->outcome.held_folder};
    if (entry.found) return PlacedIn{entry.found->path.parent_path(), nullptr};
    return std::nullopt;
}

// Settles each placed copy (verified, or failed when its folder could not be synced) and each copy found on the
// drive. On a drive that has left, the batch's copies fail with the files after them, as its loss, at the pass's
// ending (BackupPass::run). A failure that ends the pass while a copy's failure is worded keeps the files before it.
Settlement BackupBatch::settle(std::span<BackupEntry> entries, const SyncedFolders& synced) {
    const bool drive_left = synced.drive_gone.has_value();
    if (drive_left && !end_.gone) end_.gone = *synced.drive_gone;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        BackupEntry& entry = entries[k];
        if (entry.found) {
            if (drive_left) continue;
            // Not this run's file: it is never removed, only not counted.
            const auto& failure = synced.folders.at(entry.found->path.parent_path());
            entry.settled = failure
                                ? incomplete(DestinationFileStatus::Failed, BackupCopySource::ExistingBackupCopy,
                                             std::move(entry.found->relative), *failure)
                                : verified(BackupCopySource::ExistingBackupCopy, std::move(entry.found->relative), 0);
            continue;
        }
        if (!entry.placed) continue;
        BackupPlaced& placed = *entry.placed;
        const auto& failure = synced.folders.at(placed.copy.destination.parent_path());
        if (!failure) {
            entry.settled = outcomes_.copied(verified_[entry.index], std::move(placed.copy), placed.outcome);
            continue;
        }
        take_back_placed_copy(placed.copy.destination, placed.outcome);
        if (drive_left) continue;
        auto failed = outcomes_.failed_copy(verified_[entry.index], std::move(placed.copy), *failure);
        if (!failed) return Settlement{k, failed.error()};
        if (outcomes_.ends_with_drive_loss(*failed)) continue;
        entry.settled = std::move(*failed);
    }
    return Settlement{entries.size(), std::nullopt};
}

// Writes every settled outcome of the kept entries in one transaction.
Status BackupBatch::record(std::span<BackupEntry> kept, const FolderSyncs&) {
    std::vector<DestinationFileStateRecord> states;
    std::vector<bool> found;
    states.reserve(kept.size());
    found.reserve(kept.size());
    for (const BackupEntry& entry : kept) {
        if (!entry.settled) continue;
        states.push_back(state_of(catalog_, target_.id, verified_[entry.index], *entry.settled));
        found.push_back(found_there(*entry.settled));
    }
    return write_backup_states(catalog_, states, found);
}

Result<Announced> BackupBatch::announce(BackupEntry& entry, const FolderSyncs&) {
    if (entry.settled) publish(verified_[entry.index], std::move(*entry.settled));
    return Announced::Next;
}

}  // namespace quivane::backup_detail
