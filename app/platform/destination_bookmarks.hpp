// Bookmarks of destination folders: bytes kept in a saved project that find the folder again on a later launch,
// also when its drive comes back at another mount point.
//
// The Linux bookmark is compact JSON {"path", "volumeUuid", "rel"}: the folder's absolute path standardised by its
// text alone ("." and ".." folded, doubled and trailing "/" dropped, symbolic links kept), the UUID of the file
// system it lies on ("" when unknown) and its path below that file system's mount point. The
// bytes come from a file anyone can edit and name folders copies are written to, so they are read strictly: at
// most 64 KiB of JSON, exactly those three texts, an absolute "path", no NUL anywhere, no "." or ".." in "rel".
// Anything else (another system's bookmark data included) neither resolves nor gives a path; nothing here throws.
// Which drive holds a folder is the engine's decision: the facility that makes and resolves these bytes asks it
// (app/projects/engine_destination_bookmarks.hpp). Tests use tests/app/support/fake_destination_bookmarks.hpp for
// models.
#pragma once

#include <QByteArray>
#include <QString>

#include <expected>
#include <optional>

namespace quivane::app::platform {

struct ResolvedDestinationBookmark {
    QString url;              // the absolute path of the folder found, standardised
    QByteArray bookmarkData;  // new bytes when the stored ones were stale, else the stored bytes
    bool wasStale = false;    // the folder was found somewhere else than the bytes say; keep the new bytes

    bool operator==(const ResolvedDestinationBookmark&) const = default;
};

// Making and resolving read the disk and may wait for the engine: call them off the window's thread. Safe to call
// from several threads at once.
class DestinationBookmarks {
public:
    virtual ~DestinationBookmarks() = default;
    // Bookmark bytes of an existing folder; when `folderPath` is no folder, the system's text of the reason
    // ("No such file or directory", "Not a directory"); when its drive cannot be told, why.
    virtual std::expected<QByteArray, QString> create(const QString& folderPath) const = 0;
    // The folder the bytes name now; an error text naming the recorded path when it cannot be found, or a
    // description when the bytes are no bookmark.
    virtual std::expected<ResolvedDestinationBookmark, QString> resolve(const QByteArray& bookmarkData) const = 0;
    // The path recorded in the bytes, without looking at the disk; nullopt when the bytes are no bookmark.
    virtual std::optional<QString> recordedPath(const QByteArray& bookmarkData) const = 0;
};

// What the Linux bookmark bytes hold.
struct DestinationBookmarkRecord {
    QString path;        // absolute, standardised by its text
    QString volumeUuid;  // "" when unknown
    QString rel;         // below the mount point; "" for the mount point itself

    bool operator==(const DestinationBookmarkRecord&) const = default;
};

// The record the bytes hold, read strictly as above ("path" standardised); nullopt when they are no bookmark.
std::optional<DestinationBookmarkRecord> parseDestinationBookmark(const QByteArray& bytes);
// The compact JSON of a record, keys in the order path, volumeUuid, rel.
QByteArray encodeDestinationBookmark(const DestinationBookmarkRecord& record);

// Largest bookmark the reader accepts.
inline constexpr qsizetype maxBookmarkBytes = 64 * 1024;

}  // namespace quivane::app::platform
