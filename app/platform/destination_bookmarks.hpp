// Bookmarks of destination folders: bytes kept in a saved project that find the folder again on a later launch,
// also when its drive comes back at another mount point.
//
// The Linux bookmark is compact JSON {"path", "volumeUuid", "rel"}: the folder's absolute path standardised by its
// text alone ("." and ".." folded, doubled and trailing "/" dropped, symbolic links kept), the UUID of the file
// system it lies on ("" when unknown) and its path below that file system's mount point. The
// bytes come from a file anyone can edit and name folders copies are written to, so they are read strictly: at
// most 64 KiB of JSON, exactly those three texts, an absolute "path", no NUL anywhere, no "." or ".." in "rel".
// Anything else (another system's bookmark data included) neither resolves nor gives a path; nothing here throws.
// Tests use tests/app/support/fake_destination_bookmarks.hpp for models, and LinuxDestinationBookmarks over a
// fake mount table for the facility itself.
#pragma once

#include "app/platform/mount_table.hpp"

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

class DestinationBookmarks {
public:
    virtual ~DestinationBookmarks() = default;
    // Bookmark bytes of an existing folder; when `folderPath` is no folder, the system's text of the reason
    // ("No such file or directory", "Not a directory").
    virtual std::expected<QByteArray, QString> create(const QString& folderPath) const = 0;
    // The folder the bytes name now; an error text naming the recorded path when it cannot be found, or a
    // description when the bytes are no bookmark.
    virtual std::expected<ResolvedDestinationBookmark, QString> resolve(const QByteArray& bookmarkData) const = 0;
    // The path recorded in the bytes, without looking at the disk; nullopt when the bytes are no bookmark.
    virtual std::optional<QString> recordedPath(const QByteArray& bookmarkData) const = 0;
};

// Linux: resolving takes the recorded path when it is a folder on the recorded volume, not stale; else the recorded
// volume wherever it is mounted now, with "rel" below its mount point, stale; else it fails. Which volume holds a
// folder is judged with links followed, so a folder left at the old mount point of an unmounted drive (on the system
// disk) never resolves, nor does a link on the drive that leads off it. A volume without a UUID is known by where
// the folder lies below its mount point ("rel"): only a folder that lies there now on some mount resolves.
class LinuxDestinationBookmarks final : public DestinationBookmarks {
public:
    explicit LinuxDestinationBookmarks(const MountTable& mounts = systemMountTable()) : mounts_(mounts) {}

    std::expected<QByteArray, QString> create(const QString& folderPath) const override;
    std::expected<ResolvedDestinationBookmark, QString> resolve(const QByteArray& bookmarkData) const override;
    std::optional<QString> recordedPath(const QByteArray& bookmarkData) const override;

private:
    const MountTable& mounts_;
};

// Largest bookmark the reader accepts.
inline constexpr qsizetype maxBookmarkBytes = 64 * 1024;

}  // namespace quivane::app::platform
