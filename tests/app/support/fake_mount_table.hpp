// A mount table a test writes: volumes appear, move and go away as the test says.
#pragma once

#include "app/platform/mount_table.hpp"

namespace quivane::app::test {

class FakeMountTable final : public platform::MountTable {
public:
    QList<platform::MountedVolume> volumes() const override { return mounted; }

    // Mounts a file system with `uuid` at `mountPoint` (which the test has made as a folder).
    void mount(const QString& mountPoint, const QString& uuid) {
        platform::MountedVolume volume;
        volume.mountPoint = mountPoint;
        volume.source = QStringLiteral("/dev/fake-") + uuid;
        volume.filesystem = QStringLiteral("exfat");
        volume.uuid = uuid;
        mounted.append(volume);
    }
    void unmount(const QString& mountPoint) {
        mounted.removeIf([&](const platform::MountedVolume& v) { return v.mountPoint == mountPoint; });
    }

    QList<platform::MountedVolume> mounted;
};

}  // namespace quivane::app::test
