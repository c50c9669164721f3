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

void CopyBatch::close_file(std::size_t index, std::optional<Placed> placed) {
    if (!durable_.keeping()) return;
    const bool holds_copy = placed.has_value();
    durable_.add(CopyEntry{index, durable_.take_current(), std::move(placed)}, holds_copy);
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
Status CopyBatch::record(std::span<CopyEntry> kept, const FolderSyncs& folders) {
    if (!run_.catalog) return {};
    std::vector<CopiedFileRecord> records;
    for (const CopyEntry& entry : kept) {
        const auto& placed = entry.placed;
        if (!placed || folders.at(placed->folder)) continue;
        records.push_back(
            CopiedFileRecord{candidates_[placed->index], placed->destination, placed->xxh64, placed->adopted});
    }
    if (records.empty()) return {};
    auto written = run_.catalog->write_copied_batch(run_.destination_root, records, counts_.primary_attempts());
    if (!written) return std::unexpected(written.error());
    written_ = std::move(*written);
    return {};
}

// A file's count, or its failure when its folder failed; a failure that ends the run stops the loop at the file.
Result<Announced> CopyBatch::announce(CopyEntry& entry, const FolderSyncs& folders) {
    if (!entry.placed) return Announced::Next;
    const Placed& placed = *entry.placed;
    if (const auto& failure = folders.at(placed.folder)) {
        counts_.fail(entry.index, *failure);
        if (!stops_loop(failure->reason)) return Announced::Next;
        end_.stop_after(entry.index, *failure);
        return Announced::Stop;
    }
    auto counted = placed.adopted ? counts_.add_adopted(placed.index, placed.source_file, placed.destination)
                                  : counts_.add_copied(candidates_[placed.index], placed.source_file,
                                                       placed.destination, placed.outcome);
    if (!counted) return std::unexpected(counted.error());
    return Announced::Next;
}

}  // namespace quivane::copy_loop_detail
