// The first two stages of making a batch durable, shared by every batcher: the folders synced, then the drive looked
// at.
#include "core/offload/durable_batch.hpp"

#include <utility>

namespace quivane {

SyncedFolders sync_folders(FolderSyncs folders, const DriveRecord& drive) {
    SyncedFolders synced{std::move(folders), std::nullopt};
    for (auto& [folder, failure] : synced.folders) {
        if (auto done = fsync_parent_dir(folder); !done) failure = done.error();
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
