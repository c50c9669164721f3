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

namespace {

// `path` with links resolved as far as it exists: the canonical form of its nearest existing ancestor followed by
// the missing components, cleaned. "" for an empty or relative path.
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

// The mount point of the volume holding `path`, judged after symbolic links are resolved (a path that does not exist
// yet by its nearest existing ancestor); "" for an empty or relative path, or when no mount holds it.
QString mountPointHolding(const MountTable& mounts, const QString& path) {
    const QString resolved = resolvedAbsolutePath(path);
    if (resolved.isEmpty()) return {};
    const std::optional<MountedVolume> mount = volumeContaining(mounts.volumes(), resolved);
    return mount ? mount->mountPoint : QString();
}

}  // namespace

QString LinuxVolumeFacts::volumeDisplayName(const QString& path) const {
    const QString mountPoint = mountPointHolding(mounts_, path);
    if (mountPoint.isEmpty()) return {};
    // QStorageInfo reads the label; take it only when it speaks of the same mount point as our table, so a table
    // given by a test is never mixed with the label of whatever the system mounts there.
    const QStorageInfo storage(mountPoint);
    if (storage.isValid() && storage.rootPath() == mountPoint && !storage.name().isEmpty()) {
        return storage.name();
    }
    return mountPointName(mountPoint);
}

}  // namespace quivane::app::platform
