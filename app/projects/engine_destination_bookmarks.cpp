#include "app/projects/engine_destination_bookmarks.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quivane::app {

namespace {

// The C library's text of an errno value ("No such file or directory").
QString systemText(int code) { return QString::fromStdString(std::generic_category().message(code)); }

QString notFound(const QString& path) {
    return QStringLiteral("The destination folder “%1” could not be found.").arg(path);
}

QString text(const std::optional<std::string>& value) { return value ? QString::fromStdString(*value) : QString(); }

}  // namespace

DestinationDriveCheck engineDestinationDriveCheck(BridgeClientFactory factory) {
    return [factory = std::move(factory)](const DestinationDriveQuery& query) {
        auto client = factory();
        if (!client) return BridgeResult<DestinationDrive>(std::unexpect, client.error());
        return (*client)->destinationDrive(query);
    };
}

std::expected<QByteArray, QString> EngineDestinationBookmarks::create(const QString& folderPath) const {
    if (folderPath.contains(QChar(u'\0'))) return std::unexpected(systemText(EINVAL));
    const QString path = QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath());
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return std::unexpected(systemText(errno));
    if (!S_ISDIR(status.st_mode)) return std::unexpected(systemText(ENOTDIR));
    if (!check_) return std::unexpected(QStringLiteral("the destination drive cannot be asked"));
    const BridgeResult<DestinationDrive> drive = check_(DestinationDriveQuery{path.toStdString(), {}, {}, {}});
    if (!drive) return std::unexpected(QString::fromStdString(drive.error().description()));
    // A folder the engine finds on no drive now is one a drive left behind: no bookmark keeps it.
    if (!drive->driveMounted) {
        return std::unexpected(drive->message ? text(drive->message)
                                              : QStringLiteral("the destination drive is not mounted"));
    }
    if (!drive->mountPoint || !drive->rel) {
        return std::unexpected(QStringLiteral("the drive holding the folder cannot be told"));
    }
    return platform::encodeDestinationBookmark({path, text(drive->volumeUuid).trimmed(), text(drive->rel)});
}

std::expected<platform::ResolvedDestinationBookmark, QString> EngineDestinationBookmarks::resolve(
    const QByteArray& bookmarkData) const {
    const std::optional<platform::DestinationBookmarkRecord> record = platform::parseDestinationBookmark(bookmarkData);
    if (!record) return std::unexpected(QStringLiteral("The destination bookmark cannot be read."));
    if (!check_) return std::unexpected(notFound(record->path));

    const bool knownByUuid = !record->volumeUuid.trimmed().isEmpty();
    DestinationDriveQuery query{record->path.toStdString(), {}, {}, {}};
    if (knownByUuid) {
        query.volumeUuid = record->volumeUuid.toStdString();
        query.rel = record->rel.toStdString();
    }
    const BridgeResult<DestinationDrive> drive = check_(query);
    if (!drive) return std::unexpected(notFound(record->path));

    // The recorded folder counts only on the recorded drive, as the engine finds it: asked with the recorded UUID, the
    // engine calls the folder's drive mounted only when it is that drive by the engine's one rule (a UUID is also the
    // id it folds to, as another user reads the same drive), so its answer is never compared again as text here.
    // Without a UUID, where the folder lies below its drive's mount point tells it.
    const bool onRecordedDrive = QFileInfo(record->path).isDir() && drive->driveMounted && drive->rel &&
                                 (knownByUuid || text(drive->rel) == record->rel);
    if (onRecordedDrive) return platform::ResolvedDestinationBookmark{record->path, bookmarkData, false};
    if (knownByUuid && drive->movedTo) {
        const QString moved = QDir::cleanPath(text(drive->movedTo));
        return platform::ResolvedDestinationBookmark{
            moved, platform::encodeDestinationBookmark({moved, record->volumeUuid, record->rel}), true};
    }
    return std::unexpected(notFound(record->path));
}

std::optional<QString> EngineDestinationBookmarks::recordedPath(const QByteArray& bookmarkData) const {
    const std::optional<platform::DestinationBookmarkRecord> record = platform::parseDestinationBookmark(bookmarkData);
    if (!record) return std::nullopt;
    return record->path;
}

}  // namespace quivane::app
