// Destination bookmarks (app/platform/destination_bookmarks.hpp) whose drive the engine names: which file system
// holds a folder (its UUID, as the engine reads it from udev's names or the superblock) and where it lies below that
// file system's mount point, and where the drive with a recorded UUID is mounted now, are answers of
// qv_destination_drive_json, the ones a run goes by; nothing here reads the mount table.
//
// Resolving takes the recorded path when it is a folder the engine finds on the drive it was chosen on, not stale;
// else the recorded drive wherever the engine finds it mounted now, with "rel" below its mount point, stale; else it
// fails. The engine judges with links followed, so a folder left at the old mount point of an unmounted drive (on
// the system disk) never resolves, nor does a link on the drive that leads off it, nor another drive mounted at the
// same folder. A bookmark without a UUID (a tmpfs, a network share, or bytes saved where no UUID could be read) is
// known by where the folder lies below its mount point ("rel"), on a folder the engine says is on its drive: only a
// folder that lies there now resolves.
//
// Every call blocks while the engine answers: call it on a worker. Safe from several threads at once when the check
// is (the engine's is: a short-lived client per query).
#pragma once

#include "app/bridge_client/bridge_client.hpp"
#include "app/platform/destination_bookmarks.hpp"

#include <functional>

namespace quivane::app {

// Asks the engine which drive holds a destination folder and whether it is the one it was chosen on; blocks while a
// bridge client works, on any thread.
using DestinationDriveCheck = std::function<BridgeResult<DestinationDrive>(const DestinationDriveQuery&)>;

// The check through a short-lived client from `factory` for each query.
DestinationDriveCheck engineDestinationDriveCheck(BridgeClientFactory factory);

class EngineDestinationBookmarks final : public platform::DestinationBookmarks {
public:
    // Without a check every bookmark fails to be made and to resolve.
    explicit EngineDestinationBookmarks(DestinationDriveCheck check) : check_(std::move(check)) {}

    std::expected<QByteArray, QString> create(const QString& folderPath) const override;
    std::expected<platform::ResolvedDestinationBookmark, QString> resolve(
        const QByteArray& bookmarkData) const override;
    std::optional<QString> recordedPath(const QByteArray& bookmarkData) const override;

private:
    DestinationDriveCheck check_;
};

}  // namespace quivane::app
