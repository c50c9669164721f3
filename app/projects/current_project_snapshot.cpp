#include "app/projects/current_project_snapshot.hpp"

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

std::expected<ProjectSnapshot, ProjectSelectionError> CurrentProjectSnapshotProvider::snapshot(
    const std::vector<VolumeCandidate>& candidates, const platform::DefaultsStore& defaults) const {
    const std::vector<ProjectDestinationURL> destinations = destinationURLsProvider_(candidates);
    const bool hasPrimary = std::any_of(destinations.cbegin(), destinations.cend(), [](const ProjectDestinationURL& d) {
        return d.role == ProjectDestinationRole::primary;
    });
    if (!hasPrimary) return std::unexpected(ProjectSelectionError::noDestination());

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
    handOverToPool([self, &defaults, listCandidates = std::move(listCandidates), done = std::move(done)]() mutable {
        auto candidates = listCandidates();
        // The application object lives on the main thread; the provider and the settings are touched only there.
        handOverToThread(
            QCoreApplication::instance(),
            [self, &defaults, done = std::move(done), candidates = std::move(candidates)]() mutable {
                if (!self) return;
                if (!candidates) {
                    done(std::unexpected(SnapshotForSaveError(std::move(candidates.error()))));
                    return;
                }
                auto snapshot = self->snapshot(*candidates, defaults);
                if (!snapshot) {
                    done(std::unexpected(SnapshotForSaveError(std::move(snapshot.error()))));
                    return;
                }
                done(std::move(*snapshot));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace quivane::app
