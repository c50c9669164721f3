// The first stages of making a batch durable, shared by every batcher: the folders synced, the folders held open
// proven, then the drive looked at.
#include "core/offload/durable_batch.hpp"

#include <set>
#include <utility>

namespace quivane {

SyncedFolders sync_folders(const std::vector<PlacedIn>& placed, const DriveRecord& drive) {
    SyncedFolders synced;
    for (const PlacedIn& in : placed)
        synced.folders.try_emplace(in.folder, std::nullopt);
    for (auto& [folder, failure] : synced.folders) {
        if (auto done = fsync_parent_dir(folder); !done) failure = done.error();
    }
    // Each held folder once, however many copies were renamed in it; its folder fails with the first one refused.
    std::set<const copy_detail::HeldFolder*> proven;
    for (const PlacedIn& in : placed) {
        if (!in.held || !proven.insert(in.held.get()).second) continue;
        auto& failure = synced.folders.at(in.folder);
        if (failure) continue;
        failure = prove_held_folder(*in.held);
    }
    if (!synced.folders.empty()) {
        if ((synced.drive_gone = drive.gone())) {
            for (auto& [folder, failure] : synced.folders)
                failure = *synced.drive_gone;
        }
    }
    return synced;
}

}  // namespace quivane
