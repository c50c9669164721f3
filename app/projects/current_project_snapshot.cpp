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

std::vector<ProjectDestinationURL> noDestinations(const std::vector<VolumeCandidate>&) { return {}; }

}  // namespace

QString snapshotErrorDescription(const SnapshotForSaveError& error) {
    if (const auto* bridge = std::get_if<BridgeClientError>(&error)) {
        return QString::fromStdString(bridge->description());
    }
    return std::get<ProjectSelectionError>(error).description();
}

CurrentProjectSnapshotProvider::CurrentProjectSnapshotProvider(const platform::DestinationBookmarks& bookmarks,
                                                               QObject* parent)
    : QObject(parent), bookmarks_(bookmarks), destinationURLsProvider_(noDestinations) {}

void CurrentProjectSnapshotProvider::setDestinationURLsProvider(DestinationURLsProvider provider) {
    destinationURLsProvider_ = provider ? std::move(provider) : DestinationURLsProvider(noDestinations);
}

DestinationDriveCheck engineDestinationDriveCheck(BridgeClientFactory factory) {
    return [factory = std::move(factory)](const DestinationDriveQuery& query) {
        auto client = factory();
        if (!client) return BridgeResult<DestinationDrive>(std::unexpect, client.error());
        return (*client)->destinationDrive(query);
    };
}

void CurrentProjectSnapshotProvider::setDestinationDriveCheck(DestinationDriveCheck check) {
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
    std::vector<std::optional<BridgeResult<DestinationDrive>>> drives(destinations.size());
    if (!asksAnyDrive(check, destinations)) return drives;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        if (asksDrive(destinations[i])) drives[i] = check(*destinations[i].drive);
    }
    return drives;
}

std::expected<ProjectSnapshot, ProjectSelectionError> CurrentProjectSnapshotProvider::snapshot(
    const std::vector<VolumeCandidate>& candidates, const platform::DefaultsStore& defaults) const {
    std::vector<ProjectDestinationURL> folders = destinations(candidates);
    const auto drives = askDrives(driveCheck_, folders);
    return snapshotOf(std::move(folders), drives, defaults);
}

std::expected<ProjectSnapshot, ProjectSelectionError> CurrentProjectSnapshotProvider::snapshotOf(
    std::vector<ProjectDestinationURL> destinations,
    const std::vector<std::optional<BridgeResult<DestinationDrive>>>& drives,
    const platform::DefaultsStore& defaults) const {
    if (!hasPrimary(destinations)) return std::unexpected(ProjectSelectionError::noDestination());
    // A folder whose drive is not the one it was chosen on now is the folder that drive left behind: never saved.
    for (std::size_t i = 0; i < destinations.size() && i < drives.size(); ++i) {
        if (!drives[i]) continue;
        if (!*drives[i]) {
            destinations[i].unavailable = QString::fromStdString(drives[i]->error().description());
        } else if (!(*drives[i])->driveMounted) {
            destinations[i].unavailable = localizedText("the destination drive is not mounted");
        }
    }

    ProjectSnapshot snapshot;
    for (const ProjectDestinationURL& destination : destinations) {
        const QString given = destination.url.toLocalFile();
        const auto data = destination.unavailable.isEmpty()
                              ? bookmarks_.create(QDir::cleanPath(given))
                              : std::expected<QByteArray, QString>(std::unexpected(destination.unavailable));
        if (data) {
            snapshot.destinationBookmarks.append({destination.role, *data});
            continue;
        }
        // The path as the setup gave it, so the user recognises the folder they chose.
        const QString line = given + QStringLiteral(": ") + data.error();
        if (destination.role == ProjectDestinationRole::primary) {
            return std::unexpected(ProjectSelectionError::destinationBookmarksUnavailable(line));
        }
        snapshot.destinationBookmarkFailures.append(line);
    }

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
    QPointer<CurrentProjectSnapshotProvider> self(this);
    // The snapshot is made back on the main thread from the folders and the engine's answers for them.
    const auto finish = [self, &defaults](std::vector<ProjectDestinationURL> folders,
                                          const std::vector<std::optional<BridgeResult<DestinationDrive>>>& drives,
                                          std::function<void(SnapshotForSaveResult)>& done) {
        auto snapshot = self->snapshotOf(std::move(folders), drives, defaults);
        if (!snapshot) return done(std::unexpected(SnapshotForSaveError(std::move(snapshot.error()))));
        done(std::move(*snapshot));
    };
    handOverToPool([self, finish, listCandidates = std::move(listCandidates), done = std::move(done)]() mutable {
        auto candidates = listCandidates();
        // The application object lives on the main thread; the provider, the model behind the destination function
        // and the settings are touched only there. The engine is asked on a worker again.
        handOverToThread(
            QCoreApplication::instance(),
            [self, finish, done = std::move(done), candidates = std::move(candidates)]() mutable {
                if (!self) return;
                if (!candidates) {
                    done(std::unexpected(SnapshotForSaveError(std::move(candidates.error()))));
                    return;
                }
                std::vector<ProjectDestinationURL> folders = self->destinations(*candidates);
                if (!asksAnyDrive(self->driveCheck_, folders)) return finish(std::move(folders), {}, done);
                handOverToPool([self, finish, check = self->driveCheck_, folders = std::move(folders),
                                done = std::move(done)]() mutable {
                    auto drives = askDrives(check, folders);
                    handOverToThread(
                        QCoreApplication::instance(),
                        [self, finish, folders = std::move(folders), drives = std::move(drives),
                         done = std::move(done)]() mutable {
                            if (self) finish(std::move(folders), drives, done);
                        },
                        Qt::QueuedConnection);
                });
            },
            Qt::QueuedConnection);
    });
}

}  // namespace quivane::app
