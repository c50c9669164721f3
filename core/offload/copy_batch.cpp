// The copy loop's batch (copy_batch.hpp). Calls the copy path's removal, the run's catalog session through CopyRun
// and the run's counts.
#include "core/offload/copy_batch.hpp"

#include <utility>

namespace quivane::copy_loop_detail {

namespace fs = std::filesystem;

void CopyBatch::announce(Announcement op) {
    if (auto done = durable_.announce(std::move(op)); !done && !end_.error) end_.error = done.error();
}

std::expected<void, CopyError> CopyBatch::cooperate() {
    const auto& control = run_.runtime.control();
    if (control && (control->paused() || control->cancelled()) && durable_.waiting()) flush();
    return run_.runtime.cooperate();
}

void CopyBatch::fail(std::size_t index, const CopyError& error) {
    announce([this, index, error] {
        counts_.fail(index, error);
        return Status{};
    });
}

void CopyBatch::flush() {
    if (auto flushed = durable_.flush(); !flushed) end_.error = flushed.error();
}

void CopyBatch::flush_aside() {
    if (auto flushed = durable_.flush_aside(); !flushed) end_.error = flushed.error();
}

void CopyBatch::take_recorded(bool wait) {
    if (auto taken = durable_.take_recorded(wait); !taken) end_.error = taken.error();
}

void CopyBatch::take_recorded_in_turn() {
    if (auto taken = durable_.take_recorded_in_turn(); !taken) end_.error = taken.error();
}

void CopyBatch::close_file(std::size_t index, std::optional<Placed> placed, std::optional<Recorded> recorded) {
    if (!durable_.keeping()) return;
    // A recorded copy waits for the batch's record as a placed one does: it counts towards the batch's size.
    const bool holds_copy = placed.has_value() || recorded.has_value();
    durable_.add(CopyEntry{index, durable_.take_current(), std::move(placed), std::move(recorded), {}}, holds_copy);
}

std::optional<PlacedIn> CopyBatch::folder_of(const CopyEntry& entry) const {
    if (!entry.placed) return std::nullopt;
    return PlacedIn{entry.placed->folder, entry.placed->outcome.held_folder};
}

// The copies this run placed in a folder that failed are taken away from their final names. Only the files before
// a folder failure that ends the run, that file included, are recorded and announced.
Settlement CopyBatch::settle(std::span<CopyEntry> entries, const SyncedFolders& synced) {
    for (const CopyEntry& entry : entries) {
        const auto& placed = entry.placed;
        if (placed && !placed->adopted && synced.folders.at(placed->folder)) {
            take_back_placed_copy(placed->destination, placed->outcome);
        }
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const auto& placed = entries[k].placed;
        if (!placed) continue;
        const auto& failure = synced.folders.at(placed->folder);
        if (failure && stops_loop(failure->reason)) return Settlement{k + 1, std::nullopt};
    }
    return Settlement{entries.size(), std::nullopt};
}

// Aside only once the card's copies are held: planning then reads them and asks nothing of the catalog.
bool CopyBatch::records_aside() const { return run_.catalog != nullptr && run_.catalog->card_copies.has_value(); }

void CopyBatch::recorded() {
    if (run_.catalog) run_.catalog->remember_copied_after_planning(std::exchange(written_, {}));
}

// Records the kept files whose folders synced, in one catalog transaction. It may run on the recording thread: it
// reads the entries, the candidates and the session, and keeps the rows written for `recorded`.
// With a safety backup, the recorded copies' primary states are written in the same transaction, and every file's
// row is looked up there for the backup, each kept in its entry.
Status CopyBatch::record(std::span<CopyEntry> kept, const FolderSyncs& folders) {
    if (!run_.catalog) return {};
    const bool backed_up = run_.options.safety_backups.enabled;
    std::vector<CopiedFileRecord> records;
    std::vector<CopyEntry*> looked_up;  // the entries the rows are for: the copies', then the recorded ones'
    CatalogDb::PrimaryFiles primary;
    for (CopyEntry& entry : kept) {
        const auto& placed = entry.placed;
        if (!placed || folders.at(placed->folder)) continue;
        records.push_back(
            CopiedFileRecord{candidates_[placed->index], placed->destination, placed->xxh64, placed->adopted});
        if (backed_up) looked_up.push_back(&entry);
    }
    for (CopyEntry& entry : kept) {
        if (!entry.recorded) continue;
        primary.recorded.push_back(&candidates_[entry.index]);
        looked_up.push_back(&entry);
    }
    if (records.empty() && primary.recorded.empty()) return {};
    auto written = run_.catalog->write_copied_batch(run_.destination_root, records, counts_.primary_attempts(),
                                                    backed_up ? &primary : nullptr);
    if (!written) return std::unexpected(written.error());
    written_ = std::move(*written);
    if (backed_up) {
        for (std::size_t k = 0; k < looked_up.size() && k < primary.rows.size(); ++k)
            looked_up[k]->row = std::move(primary.rows[k]);
    }
    return {};
}

// A file's count, or its failure when its folder failed; a failure that ends the run stops the loop at the file.
Result<Announced> CopyBatch::announce(CopyEntry& entry, const FolderSyncs& folders) {
    if (entry.recorded) {
        auto counted = counts_.add_recorded(entry.index, entry.recorded->source_file, entry.recorded->destination,
                                            std::move(entry.row));
        if (!counted) return std::unexpected(counted.error());
        return Announced::Next;
    }
    if (!entry.placed) return Announced::Next;
    const Placed& placed = *entry.placed;
    if (const auto& failure = folders.at(placed.folder)) {
        counts_.fail(entry.index, *failure);
        if (!stops_loop(failure->reason)) return Announced::Next;
        end_.stop_after(entry.index, *failure);
        return Announced::Stop;
    }
    auto counted = placed.adopted
                       ? counts_.add_adopted(placed.index, placed.source_file, placed.destination, std::move(entry.row))
                       : counts_.add_copied(candidates_[placed.index], placed.source_file, placed.destination,
                                            placed.outcome, std::move(entry.row));
    if (!counted) return std::unexpected(counted.error());
    return Announced::Next;
}

}  // namespace quivane::copy_loop_detail
