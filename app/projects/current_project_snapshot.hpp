// Capturing the current setup for saving into a project: the destination folders as bookmarks
// (app/platform/destination_bookmarks.hpp), the date-folder settings, DIT mode and the five project-information
// values.
//
// Which folders make up the current setup is the card session model's knowledge: the main window installs a
// destination function over its model once the model exists. Until then the function gives no folder, so every
// snapshot fails with noDestination. The primary is checked before any bookmark is made; a primary that cannot
// be bookmarked fails the snapshot, a backup that cannot is listed in destinationBookmarkFailures and left out.
// A failure line is the folder's path as the destination function gave it (the URL's local path, not
// standardised), ": ", then the reason.
//
// Nothing here writes a setting or a project. Main thread only; snapshotForSave lists the candidates, asks the engine
// and makes the bookmarks on workers.
#pragma once

#include "app/bridge_client/bridge_client.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/platform/destination_bookmarks.hpp"
#include "app/projects/engine_destination_bookmarks.hpp"
#include "app/projects/project.hpp"
#include "app/projects/project_selection_model.hpp"

#include <QObject>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace quivane::app {

// The current setup's destinations for the mounted destination candidates: the primary first, then the backup
// when a safety backup is configured; empty when the setup has no destination.
using DestinationURLsProvider = std::function<std::vector<ProjectDestinationURL>(const std::vector<VolumeCandidate>&)>;

// Lists the mounted destination candidates; blocks while a bridge client works.
using DestinationCandidatesProvider = std::function<BridgeResult<std::vector<VolumeCandidate>>()>;

// Why snapshotForSave made no snapshot: the candidate listing's error as it came, or the snapshot's own.
using SnapshotForSaveError = std::variant<BridgeClientError, ProjectSelectionError>;
using SnapshotForSaveResult = std::expected<ProjectSnapshot, SnapshotForSaveError>;

// The text shown to the user for either kind of error.
QString snapshotErrorDescription(const SnapshotForSaveError& error);

class CurrentProjectSnapshotProvider final : public QObject {
    Q_OBJECT
public:
    // `bookmarks` makes the bookmark bytes; the provider shares it with the workers that make them, which may
    // outlive the provider and whoever made it.
    explicit CurrentProjectSnapshotProvider(std::shared_ptr<const platform::DestinationBookmarks> bookmarks,
                                            QObject* parent = nullptr);

    // Replaces the destination function; an empty function restores the initial one, which gives no folder.
    void setDestinationURLsProvider(DestinationURLsProvider provider);
    // Installs the engine's answer to a destination's drive query; without one a folder is saved as the destination
    // function gives it. A folder the engine says is not on its chosen drive (or whose drive cannot be asked) is not
    // saved: it fails as a bookmark that cannot be made, with the reason as its line.
    void setDestinationDriveCheck(DestinationDriveCheck check);

    // The snapshot of the current setup for `candidates`: noDestination when the destination function gives no
    // primary (no bookmark is made then); destinationBookmarksUnavailable with the primary's single line when the
    // primary cannot be bookmarked. Each folder is bookmarked in its standardised form (its local path through
    // QDir::cleanPath). Asks the drive check and makes the bookmarks on this thread (blocks while they work).
    std::expected<ProjectSnapshot, ProjectSelectionError> snapshot(const std::vector<VolumeCandidate>& candidates,
                                                                   const platform::DefaultsStore& defaults) const;

    // Runs `listCandidates`, and then the drive check of the folders and their bookmarks, on a worker thread and
    // returns at once; back on the main thread, `done` receives the snapshot for the candidates, or the listing's
    // error unchanged (no snapshot is made then). `done` is dropped when the provider is gone by then. `defaults` must
    // outlive the call.
    void snapshotForSave(const platform::DefaultsStore& defaults, DestinationCandidatesProvider listCandidates,
                         std::function<void(SnapshotForSaveResult)> done);

private:
    // The destination function's folders for `candidates`, and whether it gave a primary.
    std::vector<ProjectDestinationURL> destinations(const std::vector<VolumeCandidate>& candidates) const;
    // The engine's answer for each folder that carries a drive query (none for the others).
    static std::vector<std::optional<BridgeResult<DestinationDrive>>> askDrives(
        const DestinationDriveCheck& check, const std::vector<ProjectDestinationURL>& destinations);
    // The bookmark bytes of each of `destinations`, or the reason there are none: its engine answer's where that says
    // its drive is not the chosen one, else the facility's. Reads the disk and asks the engine; any thread.
    static std::vector<std::expected<QByteArray, QString>> bookmarksOf(
        const platform::DestinationBookmarks& bookmarks, const std::vector<ProjectDestinationURL>& destinations,
        const std::vector<std::optional<BridgeResult<DestinationDrive>>>& drives);
    // The snapshot of `destinations` with their bookmark bytes (bookmarksOf) and the settings.
    static std::expected<ProjectSnapshot, ProjectSelectionError> snapshotOf(
        const std::vector<ProjectDestinationURL>& destinations,
        const std::vector<std::expected<QByteArray, QString>>& bookmarks, const platform::DefaultsStore& defaults);

    std::shared_ptr<const platform::DestinationBookmarks> bookmarks_;
    DestinationURLsProvider destinationURLsProvider_;
    DestinationDriveCheck driveCheck_;
};

}  // namespace quivane::app
