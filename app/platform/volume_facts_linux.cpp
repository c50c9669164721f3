#include "app/platform/volume_facts.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStringList>

namespace quivane::app::platform {

QString mountPointName(const QString& mountPoint) {
    const qsizetype slash = mountPoint.lastIndexOf(u'/');
    return slash < 0 ? mountPoint : mountPoint.sliced(slash + 1);
}

QString resolvedAbsolutePath(const QString& path) {
    if (!path.startsWith(u'/')) return {};
    QString existing = QDir::cleanPath(path);
    QStringList missing;
    QString canonical = QFileInfo(existing).canonicalFilePath();
    while (canonical.isEmpty() && existing != QLatin1String("/")) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        missing.prepend(existing.sliced(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.first(slash);
        canonical = QFileInfo(existing).canonicalFilePath();
    }
    if (canonical.isEmpty()) return {};
    if (missing.isEmpty()) return canonical;
    return QDir::cleanPath(canonical + u'/' + missing.join(u'/'));
}

QString mountPointOfUuid(const QList<MountedVolume>& volumes, const QString& uuid) {
    const QString wanted = uuid.trimmed();
    if (wanted.isEmpty()) return {};
    for (const MountedVolume& volume : volumes) {
        // Tools differ in the case they print UUIDs in.
        if (volume.uuid.compare(wanted, Qt::CaseInsensitive) == 0) return volume.mountPoint;
    }
    return {};
}

std::optional<VolumeOfPath> LinuxVolumeFacts::volumeOfPath(const QString& path) const {
    const QString resolved = resolvedAbsolutePath(path);
    if (resolved.isEmpty()) return std::nullopt;
    std::optional<MountedVolume> mount = volumeContaining(mounts_.volumes(), resolved);
    if (!mount) return std::nullopt;
    QString relative = resolved.sliced(mount->mountPoint.size());
    while (relative.startsWith(u'/'))
        relative.remove(0, 1);
    return VolumeOfPath{mount->mountPoint, mount->uuid, relative};
}

QString LinuxVolumeFacts::volumeDisplayName(const QString& path) const {
    std::optional<VolumeOfPath> volume = volumeOfPath(path);
    if (!volume) return {};
    // QStorageInfo reads the label; take it only when it speaks of the same mount point as our table, so a table
    // given by a test is never mixed with the label of whatever the system mounts there.
    const QStorageInfo storage(volume->mountPoint);
    if (storage.isValid() && storage.rootPath() == volume->mountPoint && !storage.name().isEmpty()) {
        return storage.name();
    }
    return mountPointName(volume->mountPoint);
}

QString LinuxVolumeFacts::mountPointOfVolume(const QString& uuid) const {
    return mountPointOfUuid(mounts_.volumes(), uuid);
}

}  // namespace quivane::app::platform
