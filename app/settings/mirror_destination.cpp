#include "app/settings/mirror_destination.hpp"

#include "app/base/path_text.hpp"

namespace quivane::app {

std::optional<MirrorDestination> nativeMirrorDestinationForDisplay(bool enabled, const QString& rootPath,
                                                                   const QString& displayName,
                                                                   const QString& volumeUuid) {
    const QString root = rootPath.trimmed();
    const QString uuid = volumeUuid.trimmed();
    // A safety backup is shown only when it is identified by its volume.
    if (!enabled || uuid.isEmpty()) return std::nullopt;
    QString name = displayName.trimmed();
    if (name.isEmpty()) name = root.isEmpty() ? uuid : lastPathComponent(root);
    return MirrorDestination{name.toStdString(), root.toStdString(), uuid.toStdString(), std::nullopt};
}

}  // namespace quivane::app
