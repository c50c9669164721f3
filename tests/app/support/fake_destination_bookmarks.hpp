// Bookmarks for model tests: the bytes are "bookmark:" and the path; a test names the paths that fail to bookmark,
// that no longer resolve, and those that resolve stale to another folder, and reads which paths were bookmarked (and on
// which thread).
#pragma once

#include "app/platform/destination_bookmarks.hpp"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QThread>

namespace quivane::app::test {

class FakeDestinationBookmarks final : public platform::DestinationBookmarks {
public:
    std::expected<QByteArray, QString> create(const QString& folderPath) const override {
        created.append(folderPath);
        createdOn.append(QThread::currentThread());
        if (failing.contains(folderPath)) return std::unexpected(QStringLiteral("No such file or directory"));
        return QByteArray("bookmark:") + folderPath.toUtf8();
    }
    std::expected<platform::ResolvedDestinationBookmark, QString> resolve(const QByteArray& data) const override {
        const std::optional<QString> path = recordedPath(data);
        if (!path || missing.contains(*path)) return std::unexpected(QStringLiteral("could not be found"));
        if (movedTo.contains(*path)) {
            const QString moved = movedTo.value(*path);
            return platform::ResolvedDestinationBookmark{moved, QByteArray("bookmark:") + moved.toUtf8(), true};
        }
        return platform::ResolvedDestinationBookmark{*path, data, false};
    }
    std::optional<QString> recordedPath(const QByteArray& data) const override {
        if (!data.startsWith("bookmark:")) return std::nullopt;
        return QString::fromUtf8(data.mid(9));
    }

    QSet<QString> failing;
    QSet<QString> missing;
    QHash<QString, QString> movedTo;
    mutable QStringList created;        // every path create() was given, in order
    mutable QList<QThread*> createdOn;  // the thread of each of those calls
};

}  // namespace quivane::app::test
