#include "app/platform/destination_bookmarks.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <nlohmann/json.hpp>

namespace quivane::app::platform {

namespace {

struct BookmarkRecord {
    QString path;
    QString volumeUuid;
    QString rel;
};

std::optional<QString> strictText(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return QString::fromStdString(text);
}

bool relIsBelowItsMount(const QString& rel) {
    if (rel.startsWith(u'/')) return false;
    for (const QString& part : rel.split(u'/')) {
        if (part == u"." || part == u"..") return false;
    }
    return true;
}

std::optional<BookmarkRecord> parseBookmark(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > maxBookmarkBytes) return std::nullopt;
    // The parser rejects malformed UTF-8, so every text below is well formed.
    const nlohmann::json json = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!json.is_object() || json.size() != 3) return std::nullopt;
    auto path = strictText(json, "path");
    auto volumeUuid = strictText(json, "volumeUuid");
    auto rel = strictText(json, "rel");
    if (!path || !volumeUuid || !rel) return std::nullopt;
    if (!path->startsWith(u'/') || !relIsBelowItsMount(*rel)) return std::nullopt;
    return BookmarkRecord{QDir::cleanPath(*path), *volumeUuid, *rel};
}

QByteArray encodeBookmark(const BookmarkRecord& record) {
    nlohmann::ordered_json json;
    json["path"] = record.path.toStdString();
    json["volumeUuid"] = record.volumeUuid.toStdString();
    json["rel"] = record.rel.toStdString();
    return QByteArray::fromStdString(json.dump());
}

// The C library's text of an errno value ("No such file or directory").
QString systemText(int code) { return QString::fromStdString(std::generic_category().message(code)); }

// Where `canonical`, a path on `volume`, lies below its mount point ("" for the mount point itself).
QString relativeToMount(const MountedVolume& volume, const QString& canonical) {
    if (volume.mountPoint == u"/") return canonical.mid(1);
    return canonical.mid(volume.mountPoint.size() + 1);
}

QString notFound(const QString& path) {
    return QStringLiteral("The destination folder “%1” could not be found.").arg(path);
}

}  // namespace

std::expected<QByteArray, QString> LinuxDestinationBookmarks::create(const QString& folderPath) const {
    if (folderPath.contains(QChar(u'\0'))) return std::unexpected(systemText(EINVAL));
    const QString path = QDir::cleanPath(QFileInfo(folderPath).absoluteFilePath());
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) return std::unexpected(systemText(errno));
    if (!S_ISDIR(status.st_mode)) return std::unexpected(systemText(ENOTDIR));
    BookmarkRecord record{path, QString(), QString()};
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (const auto volume = volumeContaining(mounts_.volumes(), canonical)) {
        record.volumeUuid = volume->uuid;
        record.rel = relativeToMount(*volume, canonical);
    }
    return encodeBookmark(record);
}

std::expected<ResolvedDestinationBookmark, QString> LinuxDestinationBookmarks::resolve(
    const QByteArray& bookmarkData) const {
    const std::optional<BookmarkRecord> record = parseBookmark(bookmarkData);
    if (!record) return std::unexpected(QStringLiteral("The destination bookmark cannot be read."));
    const QList<MountedVolume> volumes = mounts_.volumes();

    // A folder counts only when the volume holding it, links followed, is the recorded one: an empty folder left
    // at the mount point of an unmounted drive lies on the system disk, and a link on the drive may lead off it. A
    // drive without a volume UUID (tmpfs, a network share, some cameras' formats) is known by where the folder lies
    // below its mount point, as the engine knows it: its folder left behind when it is unmounted lies elsewhere below
    // the system disk's.
    const auto onRecordedVolume = [&](const QString& folder) {
        if (!QFileInfo(folder).isDir()) return false;
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        const auto volume = volumeContaining(volumes, canonical);
        if (!record->volumeUuid.isEmpty()) return volume && volume->uuid == record->volumeUuid;
        if (!volume) return true;  // a mount table that names no volume here tells nothing
        return relativeToMount(*volume, canonical) == record->rel;
    };

    if (onRecordedVolume(record->path)) return ResolvedDestinationBookmark{record->path, bookmarkData, false};
    if (!record->volumeUuid.isEmpty()) {
        // The later of two mounts of one volume is the one in view.
        for (auto it = volumes.crbegin(); it != volumes.crend(); ++it) {
            if (it->uuid != record->volumeUuid) continue;
            const QString candidate = QDir::cleanPath(it->mountPoint + u'/' + record->rel);
            if (!onRecordedVolume(candidate)) continue;
            auto fresh = create(candidate);
            if (!fresh) return std::unexpected(notFound(record->path));
            return ResolvedDestinationBookmark{candidate, *fresh, true};
        }
    }
    return std::unexpected(notFound(record->path));
}

std::optional<QString> LinuxDestinationBookmarks::recordedPath(const QByteArray& bookmarkData) const {
    const std::optional<BookmarkRecord> record = parseBookmark(bookmarkData);
    if (!record) return std::nullopt;
    return record->path;
}

}  // namespace quivane::app::platform
