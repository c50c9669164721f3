// What the application needs to know about the volume holding a path: the name to show for it, its mount point and
// its file system's UUID, and where a volume known by its UUID is mounted now.
//
// Linux: the mount table (mount_table.hpp) for mount points and UUIDs, QStorageInfo for the file system's label.
// Test doubles: FakeVolumeFacts (tests/app/support/fake_volume_facts.hpp) for models, or LinuxVolumeFacts over a
// FakeMountTable (tests/app/support/fake_mount_table.hpp) on temporary folders.
#pragma once

#include <QString>
#include <optional>

#include "app/platform/mount_table.hpp"

namespace quivane::app::platform {

struct VolumeOfPath {
    QString mountPoint;    // where the volume holding the path is mounted
    QString volumeUuid;    // its file system's UUID; "" when unknown
    QString relativePath;  // the path below the mount point, without a leading "/"; "" for the mount point itself
};

class VolumeFacts {
public:
    virtual ~VolumeFacts() = default;

    // The name to show for the volume holding `path`: its file system's label, else the last component of its mount
    // point, else "" (also for an empty or relative path). Never fails.
    virtual QString volumeDisplayName(const QString& path) const = 0;

    // The volume holding `path`, judged after symbolic links are resolved; a path that does not exist yet is judged
    // by its nearest existing ancestor (the missing tail is kept in `relativePath`). nullopt for an empty or
    // relative path, or when no mount holds it.
    virtual std::optional<VolumeOfPath> volumeOfPath(const QString& path) const = 0;

    // The mount point of the file system with `uuid` (case ignored) now; "" when blank or not mounted.
    virtual QString mountPointOfVolume(const QString& uuid) const = 0;
};

class LinuxVolumeFacts final : public VolumeFacts {
public:
    explicit LinuxVolumeFacts(const MountTable& mounts = systemMountTable()) : mounts_(mounts) {}

    QString volumeDisplayName(const QString& path) const override;
    std::optional<VolumeOfPath> volumeOfPath(const QString& path) const override;
    QString mountPointOfVolume(const QString& uuid) const override;

private:
    const MountTable& mounts_;
};

// The last component of a mount point ("" for "/"); the fallback name of a volume without a label.
QString mountPointName(const QString& mountPoint);

// The mount point at which the file system with `uuid` (case ignored, blanks around it dropped) is mounted: the
// first such entry of `volumes`; "" when blank or absent.
QString mountPointOfUuid(const QList<MountedVolume>& volumes, const QString& uuid);

// `path` with links resolved as far as it exists: the canonical form of its nearest existing ancestor followed by
// the missing components, cleaned. "" for an empty or relative path.
QString resolvedAbsolutePath(const QString& path);

}  // namespace quivane::app::platform
