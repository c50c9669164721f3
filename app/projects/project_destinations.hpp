// Finding a saved project's destination folders again: each stored bookmark resolved through the bookmark facility
// (app/platform/destination_bookmarks.hpp), and the list to store back when some were found stale.
#pragma once

#include "app/platform/destination_bookmarks.hpp"
#include "app/projects/project.hpp"

#include <QList>

#include <optional>

namespace quivane::app {

struct ResolvedProjectDestination {
    ProjectDestinationRole role = ProjectDestinationRole::primary;
    platform::ResolvedDestinationBookmark bookmark;

    bool operator==(const ResolvedProjectDestination&) const = default;
};

struct ProjectDestinationResolution {
    // The destinations that resolved, in the project's order. One that did not is logged and left out.
    QList<ResolvedProjectDestination> destinations;
    // When some were stale: the project's whole bookmark list with each stale element's new bytes in its place,
    // roles and order kept, for ProjectSelectionModel::persistRefreshedBookmarks. nullopt otherwise.
    std::optional<QList<ProjectDestinationBookmark>> refreshedBookmarks;

    bool operator==(const ProjectDestinationResolution&) const = default;
};

// Resolves every bookmark of `bookmarks` in order. Never fails; reads the disk and waits for `facility` (a worker's
// call).
ProjectDestinationResolution resolveProjectDestinations(const QList<ProjectDestinationBookmark>& bookmarks,
                                                        const platform::DestinationBookmarks& facility);

}  // namespace quivane::app
