/*
 * Builds the snapshot of the current project that a save keeps: the destinations come from a
 * settable function, the engine may be asked which drive each one is on, a bookmark is made for
 * each destination, and then the project info and folder settings are read from the defaults.
 * `snapshot` does all of this at once on the caller's thread. `snapshotForSave` splits the same
 * steps: candidates are listed on a worker, destinations are built on the main thread, drive
 * checks and bookmarks run on a worker, and the snapshot is put together on the main thread before
 * `done` gets it. Without a primary destination, or when the primary's bookmark fails, the whole
 * snapshot fails. A failing secondary destination only adds a failure line.
 */
#include "app/projects/current_project_snapshot.hpp"

#include "app/base/localization.hpp"
#include "app/base/thread_handoff.hpp"
#include "app/settings/date_folder_settings.hpp"
#include "app/settings/defaults_keys.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace quivane::app {

namespace {

// The destination function used until one is set, or when an empty one is given: it lists nothing,
// so every snapshot fails with noDestination.
std::vector<ProjectDestinationURL> noDestinations(const std::vector<VolumeCandidate>&) { return {}; }

}  // namespace

// A bridge error describes itself; any other alternative is read as a ProjectSelectionError.
QString snapshotErrorDescription(const SnapshotForSaveError& error) {
    if (const auto* bridge = std::get_if<BridgeClientError>(&error)) {
        return QString::fromStdString(bridge->description());
    }
    return std::get<ProjectSelectionError>(error).description();
}

CurrentProjectSnapshotProvider::CurrentProjectSnapshotProvider(
    std::shared_ptr<const platform::DestinationBookmarks> bookmarks, QObject* parent)
    : QObject(parent), bookmarks_(std::move(bookmarks)), destinationURLsProvider_(noDestinations) {}

void CurrentProjectSnapshotProvider::setDestinationURLsProvider(DestinationURLsProvider provider) {
    // An empty function falls back to noDestinations, so destinationURLsProvider_ can always be
    // called.
    destinationURLsProvider_ = provider ? std::move(provider) : DestinationURLsProvider(noDestinations);
}

void CurrentProjectSnapshotProvider::setDestinationDriveCheck(DestinationDriveCheck check) {
    // An empty check means the engine is never asked; askDrives then returns only empty entries.
    driveCheck_ = std::move(check);
}

namespace {

bool hasPrimary(const std::vector<ProjectDestinationURL>& destinations) {
    return std::ranges::any_of(
        destinations, [](const ProjectDestinationURL& d) { return d.role == ProjectDestinationRole::primary; });
}

// Whether the engine is asked about a destination's drive: one chosen on a drive and not already known to be
// unavailable; and about any, in a setup that is saved at all.
bool asksDrive(const ProjectDestinationURL& destination) {
    return destination.drive && destination.unavailable.isEmpty();
}

bool asksAnyDrive(const DestinationDriveCheck& check, const std::vector<ProjectDestinationURL>& destinations) {
    return check && hasPrimary(destinations) && std::ranges::any_of(destinations, asksDrive);
}

}  // namespace

std::vector<ProjectDestinationURL> CurrentProjectSnapshotProvider::destinations(
    const std::vector<VolumeCandidate>& candidates) const {
    return destinationURLsProvider_(candidates);
}

std::vector<std::optional<BridgeResult<DestinationDrive>>> CurrentProjectSnapshotProvider::askDrives(
    const DestinationDriveCheck& check, const std::vector<ProjectDestinationURL>& destinations) {
    // One entry per destination, left empty where nothing was asked, so the entries line up by
    // index with `destinations` in bookmarksOf.
    std::vector<std::optional<BridgeResult<DestinationDrive>>> drives(destinations.size());
    if (!asksAnyDrive(check, destinations)) return drives;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        // The check runs synchronously; in snapshotForSave this happens on a pool worker.
        if (asksDrive(destinations[i])) drives[i] = check(*destinations[i].drive);
    }
    return drives;
}

std::expected<ProjectSnapshot, ProjectSelectionError> CurrentProjectSnapshotProvider::snapshot(
    const std::vector<VolumeCandidate>& candidates, const platform::DefaultsStore& defaults) const {
    const std::vector<ProjectDestinationURL> folders = destinations(candidates);
    // This is checked before the drives are asked, so a setup without a primary costs no engine
    // calls.
    if (!hasPrimary(folders)) return std::unexpected(ProjectSelectionError::noDestination());
    const auto drives = askDrives(driveCheck_, folders);
    return snapshotOf(folders, bookmarksOf(*bookmarks_, folders, drives), defaults);
}

std::vector<std::expected<QByteArray, QString>> CurrentProjectSnapshotProvider::bookmarksOf(
    const platform::DestinationBookmarks& bookmarks, const std::vector<ProjectDestinationURL>& destinations,
    const std::vector<std::optional<BridgeResult<DestinationDrive>>>& drives) {
    std::vector<std::expected<QByteArray, QString>> made;
    made.reserve(destinations.size());
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        QString unavailable = destinations[i].unavailable;
        // A folder whose drive is not the one it was chosen on now is the folder that drive left behind: never saved.
        if (unavailable.isEmpty() && i < drives.size() && drives[i]) {
            // An engine error becomes the reason in its own words; an answer saying the drive is
            // not mounted makes the folder unavailable too.
            if (!*drives[i]) {
                unavailable = QString::fromStdString(drives[i]->error().description());
            } else if (!(*drives[i])->driveMounted) {
                unavailable = localizedText("the destination drive is not mounted");
            }
        }
        // The bookmark is made from the cleaned local path; a known reason becomes the entry's
        // error instead, and no bookmark is tried.
        made.push_back(unavailable.isEmpty() ? bookmarks.create(QDir::cleanPath(destinations[i].url.toLocalFile()))
                                             : std::expected<QByteArray, QString>(std::unexpected(unavailable)));
        // A primary that cannot be kept fails the snapshot: nothing after it is bookmarked.
        if (!made.back() && destinations[i].role == ProjectDestinationRole::primary) break;
    }
    // This can be shorter than `destinations` when a primary failed, which is why snapshotOf stops
    // at the shorter of the two lists.
    return made;
}

std::expected<ProjectSnapshot, ProjectSelectionError> CurrentProjectSnapshotProvider::snapshotOf(
    const std::vector<ProjectDestinationURL>& destinations,
    const std::vector<std::expected<QByteArray, QString>>& bookmarks, const platform::DefaultsStore& defaults) {
    // This is checked again because snapshotOf is also called directly with lists made elsewhere.
    if (!hasPrimary(destinations)) return std::unexpected(ProjectSelectionError::noDestination());
    ProjectSnapshot snapshot;
    // Example: with destinations [secondary failing, primary failing, secondary], `bookmarks`
    // holds two entries; the first adds a failure line, and the second returns the primary's
    // error.
    for (std::size_t i = 0; i < destinations.size() && i < bookmarks.size(); ++i) {
        const ProjectDestinationURL& destination = destinations[i];
        if (bookmarks[i]) {
            snapshot.destinationBookmarks.append({destination.role, *bookmarks[i]});
            continue;
        }
        // The path as the setup gave it, so the user recognises the folder they chose.
        const QString line = destination.url.toLocalFile() + QStringLiteral(": ") + bookmarks[i].error();
        if (destination.role == ProjectDestinationRole::primary) {
            return std::unexpected(ProjectSelectionError::destinationBookmarksUnavailable(line));
        }
        snapshot.destinationBookmarkFailures.append(line);
    }

    // Every project info key is present in the snapshot; a key with no stored value gets an empty
    // string.
    for (const QLatin1String key : settings::projectInfoKeys) {
        snapshot.projectInfo.insert(key, settings::readStringSetting(defaults, key).value_or(QString()));
    }
    snapshot.folderStructure = storedDateFolderOrganization(defaults);
    snapshot.ascMhlDitModeEnabled = settings::readBoolSetting(defaults, settings::keys::AscMhlDitModeEnabled);
    return snapshot;
}

void CurrentProjectSnapshotProvider::snapshotForSave(const platform::DefaultsStore& defaults,
                                                     DestinationCandidatesProvider listCandidates,
                                                     std::function<void(SnapshotForSaveResult)> done) {
    // Each main-thread step checks this pointer and returns without calling `done` once the
    // provider has been destroyed.
    QPointer<CurrentProjectSnapshotProvider> self(this);
    handOverToPool([self, &defaults, listCandidates = std::move(listCandidates), done = std::move(done)]() mutable {
        // The candidates are listed on the pool worker, off the main thread.
        auto candidates = listCandidates();
        // The application object lives on the main thread; the provider, the model behind the destination function
        // and the settings are touched only there. The engine is asked, and the bookmarks made, on a worker again.
        handOverToThread(
            QCoreApplication::instance(),
            [self, &defaults, done = std::move(done), candidates = std::move(candidates)]() mutable {
                if (!self) return;
                if (!candidates) {
                    // A failure to list candidates goes to `done` as it is, wrapped as a
                    // SnapshotForSaveError.
                    done(std::unexpected(SnapshotForSaveError(std::move(candidates.error()))));
                    return;
                }
                std::vector<ProjectDestinationURL> folders = self->destinations(*candidates);
                if (!hasPrimary(folders)) {
                    done(std::unexpected(SnapshotForSaveError(ProjectSelectionError::noDestination())));
                    return;
                }
                // The worker shares the bookmarks and copies the check: the provider may go before it ends.
                handOverToPool([self, &defaults, bookmarks = self->bookmarks_, check = self->driveCheck_,
                                folders = std::move(folders), done = std::move(done)]() mutable {
                    // This worker touches only its own copies and the shared bookmarks; `self` is
                    // carried along but not used here.
                    const auto drives = askDrives(check, folders);
                    auto made = bookmarksOf(*bookmarks, folders, drives);
                    handOverToThread(
                        QCoreApplication::instance(),
                        [self, &defaults, folders = std::move(folders), made = std::move(made),
                         done = std::move(done)]() mutable {
                            if (!self) return;
                            // The snapshot is put together back on the main thread, because it
                            // reads the settings from `defaults`.
                            auto snapshot = snapshotOf(folders, made, defaults);
                            if (!snapshot) {
                                return done(std::unexpected(SnapshotForSaveError(std::move(snapshot.error()))));
                            }
                            done(std::move(*snapshot));
                        },
                        Qt::QueuedConnection);
                });
            },
            Qt::QueuedConnection);
    });
}

}  // namespace quivane::app
