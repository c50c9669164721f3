/*
 * Builds and matches the history list's search keys, caches whether each run's folder still
 * exists, and resolves a run's folder to the saved project whose primary destination points there.
 * A key joins the start time, camera, card folder, status, folder name, project name and verify
 * details, each folded, with kHistorySearchSeparator between them; a query is folded the same way
 * and searched inside the key. Folders are compared through historyRootKey, which resolves
 * symbolic links on the longest existing prefix, so a run's path and a bookmark's recorded path
 * compare equal when they reach the same folder.
 */
#include "app/history/history_search.hpp"

#include "app/base/localization.hpp"
#include "app/base/path_text.hpp"
#include "app/base/text_fold.hpp"
#include "app/history/history_format.hpp"
#include "app/platform/destination_bookmarks.hpp"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <cstdlib>

namespace quivane::app {

QString historySearchKey(const IngestRunRow& row, const std::optional<QString>& projectName, const QTimeZone* zone) {
    // Digits and separators only: the start time has nothing to fold.
    QString key = zone != nullptr ? historyTimestamp(row.startedAt, *zone) : historyTimestamp(row.startedAt);
    // Leaves room for the folded texts appended below, sparing regrowth.
    key.reserve(key.size() + 64);
    const auto add = [&key](const QString& text) {
        key += kHistorySearchSeparator;
        key += foldedForSearch(text);
    };
    add(QString::fromStdString(row.camName));
    add(QString::fromStdString(row.cardSubfolder));
    add(historyStatusLabel(row));
    // Only the last component of the run's folder goes in, so a query matches its name, not its
    // parents.
    if (row.projectPath && !row.projectPath->empty()) {
        add(historyPathLastComponent(QString::fromStdString(*row.projectPath)));
    }
    if (projectName) add(*projectName);
    // A verification's row shows its badge and the drive it read.
    if (row.kind == "verify") {
        add(localizedText("Verify"));
        if (row.verifiedDestination && !row.verifiedDestination->empty()) {
            add(QString::fromStdString(*row.verifiedDestination));
        }
    }
    return key;
}

QString historySearchQuery(const QString& query) { return foldedForSearch(query.trimmed()); }

bool historySearchKeyMatches(const QString& key, const QString& foldedQuery) {
    // An empty or all-space query matches every row.
    if (foldedQuery.isEmpty()) return true;
    // Without the separator in the query, any match in the whole key lies within one text, so one
    // search suffices.
    if (!foldedQuery.contains(kHistorySearchSeparator)) return foldedContains(key, foldedQuery);
    // A query holding the separator itself can only be found inside one of the texts.
    for (QStringView text : QStringView(key).split(kHistorySearchSeparator)) {
        if (foldedContains(text, foldedQuery)) return true;
    }
    return false;
}

bool historySearchMatches(const IngestRunRow& row, const QString& query, const std::optional<QString>& projectName,
                          const QTimeZone* zone) {
    return historySearchKeyMatches(historySearchKey(row, projectName, zone), historySearchQuery(query));
}

void HistoryDestinationCache::load(const std::vector<IngestRunRow>& rows, const DirectoryExists& directoryExists) {
    for (const IngestRunRow& row : rows) {
        if (!row.projectPath) continue;
        const QString path = QString::fromStdString(*row.projectPath);
        // Each distinct path is checked once per cache; a path already recorded keeps its earlier
        // answer, even across loads.
        if (missingByPath.contains(path)) continue;
        missingByPath.emplace(path, !directoryExists(path));
    }
}

bool HistoryDestinationCache::isMissing(const IngestRunRow& row) const {
    if (!row.projectPath) return false;
    const auto found = missingByPath.find(QString::fromStdString(*row.projectPath));
    // A path never loaded counts as present.
    return found != missingByPath.end() && found->second;
}

bool HistoryDestinationCache::isDirectory(const QString& path) {
    if (path.isEmpty()) return false;
    // A run's folder as the engine names it: a drive at a folder whose name is not UTF-8 is looked for by its bytes.
    struct stat status {};
    return ::stat(engineFolderBytes(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

namespace {

// The path absolute and folded by its text alone: "." and ".." removed, doubled and trailing "/" dropped.
QString standardizedPath(const QString& path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

std::optional<QString> realPath(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    // With a null buffer realpath allocates the result, freed below; it fails when the path does
    // not exist.
    char* resolved = ::realpath(encoded.constData(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    const QString text = QFile::decodeName(resolved);
    std::free(resolved);
    return text;
}

QString appendedComponent(const QString& base, const QString& component) {
    if (base.endsWith(QLatin1Char('/'))) return base + component;
    return base + QLatin1Char('/') + component;
}

}  // namespace

QString historyRootKey(const QString& path) {
    const QString standardized = standardizedPath(path);
    QString current = standardized;
    QStringList removed;  // in the order they were taken off
    // Walks up until a prefix resolves, then puts the removed names back in order: for "/a/b/new"
    // where only "/a/b" exists, "/a/b" is resolved and "new" appended.
    while (true) {
        if (const std::optional<QString> real = realPath(current)) {
            QString key = *real;
            for (auto it = removed.crbegin(); it != removed.crend(); ++it)
                key = appendedComponent(key, *it);
            return key;
        }
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        // A slash at index 0 gives the root as parent; at the root the parent equals current, the
        // loop stops, and the standardized path is returned.
        const QString parent = slash <= 0 ? QStringLiteral("/") : current.left(slash);
        if (parent == current) break;
        removed.append(current.mid(slash + 1));
        current = parent;
    }
    return standardized;
}

std::optional<QuivaneProject> historyProject(const IngestRunRow& row, const QList<QuivaneProject>& projects,
                                             const platform::DestinationBookmarks& bookmarks) {
    if (!row.projectPath) return std::nullopt;
    const QString key = historyRootKey(QString::fromStdString(*row.projectPath));
    for (const QuivaneProject& project : projects) {
        for (const ProjectDestinationBookmark& bookmark : project.destinationBookmarks) {
            // Only primary destinations are compared; a bookmark whose path cannot be recovered is
            // skipped, and the first matching project wins.
            if (bookmark.role != ProjectDestinationRole::primary) continue;
            const std::optional<QString> recorded = bookmarks.recordedPath(bookmark.bookmarkData);
            if (!recorded) continue;
            if (historyRootKey(*recorded) == key) return project;
        }
    }
    return std::nullopt;
}

}  // namespace quivane::app
