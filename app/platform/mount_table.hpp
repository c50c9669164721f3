// The mounted file systems of this machine with their volume UUIDs, read from the kernel's mount table.
//
// Used for the name shown for a folder's volume and to hear mount points go; which drive holds a folder is the
// engine's answer, never read from here. Tests hand the users of this facility a fake table
// (tests/app/support/fake_mount_table.hpp) or point the Linux reader at files of their own.
#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace quivane::app::platform {

struct MountedVolume {
    QString mountPoint;  // absolute, with the kernel's octal escapes (\040 for a space) decoded
    QString source;      // the mounted device as the table names it ("/dev/sdb1", "tmpfs", ...)
    QString filesystem;  // "ext4", "vfat", ...
    QString uuid;        // the file system's UUID as /dev/disk/by-uuid names it; empty when unknown
    unsigned major = 0;  // device number of the mounted file system
    unsigned minor = 0;

    bool operator==(const MountedVolume&) const = default;
};

class MountTable {
public:
    virtual ~MountTable() = default;
    // Every mounted file system, in mount order (a later entry hides an earlier one at the same mount point).
    // Empty when the table cannot be read. Never fails.
    virtual QList<MountedVolume> volumes() const = 0;
};

// Linux: /proc/self/mountinfo, with UUIDs from the links of /dev/disk/by-uuid (matched by device path or device
// number). Both paths can be pointed at test files.
class LinuxMountTable final : public MountTable {
public:
    explicit LinuxMountTable(QString mountinfoPath = QStringLiteral("/proc/self/mountinfo"),
                             QString diskByUuidPath = QStringLiteral("/dev/disk/by-uuid"));
    QList<MountedVolume> volumes() const override;

private:
    QString mountinfoPath_;
    QString diskByUuidPath_;
};

// Parses mountinfo text; malformed lines are skipped; `uuid` stays empty.
QList<MountedVolume> parseMountInfo(QByteArrayView text);

// The volume that holds `canonicalPath` (an absolute path with symbolic links resolved): the entry with the
// longest mount point that is the path or one of its parents, the later one on a tie. nullopt when none does.
std::optional<MountedVolume> volumeContaining(const QList<MountedVolume>& volumes, const QString& canonicalPath);

// The process-wide Linux table.
const MountTable& systemMountTable();

}  // namespace quivane::app::platform
