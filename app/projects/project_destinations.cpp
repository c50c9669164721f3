/*
 * Resolves a project's stored bookmarks one by one through the bookmark facility, keeping each
 * resolved folder with its role and logging and skipping any that fails. A copy of the input list
 * takes each stale bookmark's new bytes at the same index. That copy is returned only when at
 * least one bookmark was stale, so a caller stores it back only then.
 */
#include "app/projects/project_destinations.hpp"

#include <QLoggingCategory>

namespace quivane::app {

namespace {
Q_LOGGING_CATEGORY(destinationsLog, "com.quivane.app.Projects")
}  // namespace

ProjectDestinationResolution resolveProjectDestinations(const QList<ProjectDestinationBookmark>& bookmarks,
                                                        const platform::DestinationBookmarks& facility) {
    ProjectDestinationResolution resolution;
    QList<ProjectDestinationBookmark> refreshed = bookmarks;
    bool anyStale = false;
    for (qsizetype i = 0; i < bookmarks.size(); ++i) {
        const ProjectDestinationBookmark& stored = bookmarks[i];
        auto resolved = facility.resolve(stored.bookmarkData);
        if (!resolved) {
            qCWarning(destinationsLog, "Skipped the %s destination of the project: %s",
                      qUtf8Printable(projectDestinationRoleText(stored.role)), qUtf8Printable(resolved.error()));
            continue;
        }
        if (resolved->wasStale) {
            // Indexing by i keeps the refreshed list aligned with the input even after earlier
            // elements were skipped, so roles and order stay as stored.
            refreshed[i].bookmarkData = resolved->bookmarkData;
            anyStale = true;
        }
        resolution.destinations.append({stored.role, std::move(*resolved)});
    }
    // Without a stale element refreshedBookmarks stays nullopt, even when some bookmarks failed.
    if (anyStale) resolution.refreshedBookmarks = std::move(refreshed);
    return resolution;
}

}  // namespace quivane::app
