// The name the application shows for the volume holding a path. Only a name to show: which drive holds a folder,
// and whether it is the one chosen, is the engine's answer (qv_destination_drive_json), never decided here.
//
// Linux: the mount table (mount_table.hpp) for the mount point, QStorageInfo for the file system's label.
// Test doubles: FakeVolumeFacts (tests/app/support/fake_volume_facts.hpp) for models, or LinuxVolumeFacts over a
// FakeMountTable (tests/app/support/fake_mount_table.hpp) on temporary folders.
#pragma once

#include <QString>

#include "app/platform/mount_table.hpp"

namespace quivane::app::platform {

class VolumeFacts {
public:
    virtual ~VolumeFacts() = default;

    // The name to show for the volume holding `path`: its file system's label, else the last component of its mount
    // point, else "" (also for an empty or relative path). Never fails.
    virtual QString volumeDisplayName(const QString& path) const = 0;
};

class LinuxVolumeFacts final : public VolumeFacts {
public:
    explicit LinuxVolumeFacts(const MountTable& mounts = systemMountTable()) : mounts_(mounts) {}

    QString volumeDisplayName(const QString& path) const override;

private:
    const MountTable& mounts_;
};

// The last component of a mount point ("" for "/"); the fallback name of a volume without a label.
QString mountPointName(const QString& mountPoint);

}  // namespace quivane::app::platform
