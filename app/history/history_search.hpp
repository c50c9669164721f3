// Which runs the user sees and which saved project a run belongs to: the search over a run's visible texts, the
// cache of destination folders that are gone, and the mapping of a run's destination folder to the saved project
// whose primary destination it is.
#pragma once

#include "app/bridge_client/replies.hpp"
#include "app/projects/project.hpp"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <map>
#include <optional>

namespace quivane::app {

namespace platform {
class DestinationBookmarks;
}

// The texts of a run the search looks at, in this order: the start time as the row shows it, camera name, card
// folder, status label, the destination folder's last component (when the run has a non-empty path), the project
// name (when given), and for a verification its "Verify" badge and the drive it read; each folded for search
// (app/base/text_fold.hpp), not trimmed, and kept in one text separated by kHistorySearchSeparator so a long list holds
// one text per run. Never the card id, the camera id, counts, the run id or the full path. `zone`: the time zone of the
// start time; local time when none is given.
inline constexpr QChar kHistorySearchSeparator{0x1F};
QString historySearchKey(const IngestRunRow& row, const std::optional<QString>& projectName,
                         const QTimeZone* zone = nullptr);
// The query as the search compares it: trimmed of white space, then folded.
QString historySearchQuery(const QString& query);
// Whether one of the key's texts holds the folded query (never across two texts); an empty query matches every run.
bool historySearchKeyMatches(const QString& key, const QString& foldedQuery);
// Both steps at once: whether the run matches the query (case- and diacritic-insensitive, no locale).
bool historySearchMatches(const IngestRunRow& row, const QString& query, const std::optional<QString>& projectName,
                          const QTimeZone* zone = nullptr);

// Which destination folders of the listed runs are gone. Keyed by the run's projectPath exactly as it came; an
// answer, once stored, stays for the cache's life.
struct HistoryDestinationCache {
    using DirectoryExists = std::function<bool(const QString& path)>;

    std::map<QString, bool> missingByPath;

    // Asks `directoryExists` (a folder is there; a file or nothing counts as missing) once per new path of the
    // rows, an empty path included. `asked` counts the questions in tests.
    void load(const std::vector<IngestRunRow>& rows, const DirectoryExists& directoryExists = isDirectory);
    // True only when the row has a path and the cache holds it as missing.
    bool isMissing(const IngestRunRow& row) const;

    // Whether `path` (as the engine names a run's folder, its escapes undone) is a folder on disk.
    static bool isDirectory(const QString& path);
};

// The canonical key of a folder path that need not exist: the path made absolute with "." and ".." folded by its
// text, then the longest existing ancestor resolved with realpath and the missing components appended again in
// their order; the folded path itself when not even "/" resolves. A link to a folder and the folder give one key.
QString historyRootKey(const QString& path);

// The first saved project, in stored order, one of whose primary bookmarks records (read without resolving) a path
// with the row's key; backups never match, and bytes that are no bookmark simply do not match. None without a path.
std::optional<QuivaneProject> historyProject(const IngestRunRow& row, const QList<QuivaneProject>& projects,
                                             const platform::DestinationBookmarks& bookmarks);

}  // namespace quivane::app
