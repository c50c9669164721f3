// The copy loop's announcements and its rules for a batch made durable (durable_batch.hpp keeps the order): a copy
// whose folder could not be synced is taken back and fails its file, a failure that ends the run ends the batch's
// announcements at its file, and the rest are recorded in one transaction and counted. Calls the copy path's removal
// and the run's records (copy_loop_records.cpp).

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
void CopyLoop::announce(Announcement op) {
    if (auto done = batch_.announce(std::move(op)); !done && !error_) error_ = done.error();
}

// The pause and cancel point. A batch waiting when a pause or cancel arrives is made durable and announced
// first, so the pause is seen after the files before it.
std::expected<void, CopyError> CopyLoop::cooperate() {
    const auto& control = run_.runtime.control();
    if (control && (control->paused() || control->cancelled()) && batch_.waiting()) flush();
    return run_.runtime.cooperate();
}

void CopyLoop::fail(std::size_t index, const CopyError& error) {
    announce([this, index, error] {
        count_as_copy(index, 0);
        fail_file(run_.result, run_.runtime, candidates_[index].relative_path, error);
        return Status{};
    });
}

// Makes the waiting batch durable and announces it (durable_batch.hpp), then the current file's kept
// announcements. A folder failure that ends the run leaves nothing after that file announced.
void CopyLoop::flush() {
    if (auto flushed = batch_.flush(); !flushed) error_ = flushed.error();
}

std::optional<fs::path> CopyLoop::BatchRules::folder_of(const Entry& entry) const {
    if (!entry.placed) return std::nullopt;
    return entry.placed->folder;
}

// The copies this run placed in a folder that failed are taken away from their final names. Only the files before
// a folder failure that ends the run, that file included, are recorded and announced.
Settlement CopyLoop::BatchRules::settle(std::span<Entry> entries, const SyncedFolders& synced) {
    for (const Entry& entry : entries) {
        const auto& placed = entry.placed;
        if (placed && !placed->adopted && synced.folders.at(placed->folder)) {
            remove_placed_copy(placed->record.destination_path, placed->outcome.device, placed->outcome.inode);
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

// Records the kept files whose folders synced, in one catalog transaction.
Status CopyLoop::BatchRules::record(std::span<Entry> kept, const FolderSyncs& folders) {
    std::vector<CopiedFileRecord> records;
    for (const Entry& entry : kept) {
        if (entry.placed && !folders.at(entry.placed->folder)) records.push_back(entry.placed->record);
    }
    if (!loop_.run_.catalog || records.empty()) return {};
    return loop_.run_.catalog->record_copied_batch(loop_.run_.destination_root, records, loop_.tier0_attempts());
}

// A file's count, or its failure when its folder failed; a failure that ends the run stops the loop at the file.
Result<Announced> CopyLoop::BatchRules::announce(Entry& entry, const FolderSyncs& folders) {
    if (!entry.placed) return Announced::Next;
    const Placed& placed = *entry.placed;
    if (const auto& failure = folders.at(placed.folder)) {
        loop_.count_as_copy(entry.index, 0);
        fail_file(loop_.run_.result, loop_.run_.runtime, placed.record.candidate.relative_path, *failure);
        if (!stops_loop(failure->reason)) return Announced::Next;
        loop_.stop_at_ = Stop{entry.index, *failure, true};
        return Announced::Stop;
    }
    auto counted = placed.adopted ? loop_.adopted_counted(placed)
                                  : loop_.copy_counted(placed.record.candidate, placed.source_file,
                                                       placed.record.destination_path, placed.outcome);
    if (!counted) return std::unexpected(counted.error());
    return Announced::Next;
}

}  // namespace quivane::copy_loop_detail
