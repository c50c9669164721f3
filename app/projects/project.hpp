// A saved project: a setup the user can recall later, and the captured current setup projects are made from.
#pragma once

#include "app/bridge_client/requests.hpp"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace quivane::app {

enum class ProjectDestinationRole { primary, backup };

// "primary" / "mirror".
QString projectDestinationRoleText(ProjectDestinationRole role);

// One destination folder of a project as bookmark bytes (app/platform/destination_bookmarks.hpp); the bytes are
// opaque here and replaced when resolving finds them stale.
struct ProjectDestinationBookmark {
    ProjectDestinationRole role = ProjectDestinationRole::primary;
    QByteArray bookmarkData;

    bool operator==(const ProjectDestinationBookmark&) const = default;
};

// One destination folder of the current setup, as a project captures it.
struct ProjectDestinationURL {
    ProjectDestinationRole role = ProjectDestinationRole::primary;
    QUrl url;  // a local file URL of the folder
    // Why the folder cannot be saved now (its drive is not mounted: the folder at its path is the one the drive left
    // behind); empty when it can be bookmarked.
    QString unavailable = {};
    // The drive the folder was chosen on, for the engine to say whether the folder is on it now before it is saved
    // (CurrentProjectSnapshotProvider); none when there is nothing to ask.
    std::optional<DestinationDriveQuery> drive = {};

    bool operator==(const ProjectDestinationURL&) const = default;
};

struct QuivaneProject {
    QUuid id;                                                // random at creation; never changes
    QString name;                                            // trimmed by the selection model; need not be unique
    QList<ProjectDestinationBookmark> destinationBookmarks;  // primary first when captured from the current setup
    DateFolderOrganization folderStructure;
    bool ascMhlDitModeEnabled = false;
    QMap<QString, QString> projectInfo;     // keyed by the five project-information setting keys
    QStringList runIds;                     // in the order added, without duplicates
    std::optional<QString> cloudProjectId;  // carried through reading and writing only
    std::optional<QString> publishedURL;    // the published report's link, while published
    qint64 schemaVersion = 1;               // 1 for new projects; a stored value is kept as read

    bool operator==(const QuivaneProject&) const = default;
};

// The current setup captured for saving into a project.
struct ProjectSnapshot {
    QList<ProjectDestinationBookmark> destinationBookmarks;
    DateFolderOrganization folderStructure;
    bool ascMhlDitModeEnabled = false;
    QMap<QString, QString> projectInfo;
    // One line per backup destination that could not be bookmarked; never stored in a project.
    QStringList destinationBookmarkFailures;

    bool operator==(const ProjectSnapshot&) const = default;
};

// The 36-character upper-case text of a UUID ("0F8E…-…").
QString uuidText(const QUuid& id);

// A UUID from its 36-character hyphenated text (either case); nullopt for anything else (braces included).
std::optional<QUuid> parseUuidText(QStringView text);

}  // namespace quivane::app
