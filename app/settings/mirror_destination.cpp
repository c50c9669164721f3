/*
 * Turns the stored safety-backup settings into the destination the rows show, and decides whether
 * a listed volume is that stored drive. Both functions trim their inputs first, so a value made
 * only of whitespace counts as unset.
 */
#include "app/settings/mirror_destination.hpp"

#include "app/base/path_text.hpp"
#include "app/platform/volume_facts.hpp"

namespace quivane::app {

std::optional<MirrorDestination> nativeMirrorDestinationForDisplay(bool enabled, const QString& rootPath,
                                                                   const QString& displayName,
                                                                   const QString& volumeUuid) {
    const QString root = rootPath.trimmed();
    const QString uuid = volumeUuid.trimmed();
    // A safety backup is shown when it is identified: by its volume, or by its folder when the volume has no UUID.
    if (!enabled || (uuid.isEmpty() && root.isEmpty())) return std::nullopt;
    QString name = displayName.trimmed();
    // Example: with a blank name and the root "/Volumes/Backup", the name is "Backup". With no
    // root but the UUID "ABC", the name is "ABC".
    if (name.isEmpty()) name = root.isEmpty() ? uuid : lastPathComponent(root);
    return MirrorDestination{name.toStdString(), root.toStdString(),
                             uuid.isEmpty() ? std::nullopt : std::optional(uuid.toStdString()), std::nullopt};
}

bool mirrorCandidateMatches(const VolumeCandidate& candidate, const QString& volumeUuid, const QString& rootPath) {
    const QString uuid = volumeUuid.trimmed();
    // A stored UUID decides alone: a candidate without a UUID never matches, and the root path is
    // not consulted.
    if (!uuid.isEmpty()) return candidate.volumeUuid && *candidate.volumeUuid == uuid.toStdString();
    const QString root = rootPath.trimmed();
    if (root.isEmpty() || candidate.mountPath != root.toStdString()) return false;
    // A candidate with a non-blank UUID is never matched by its folder, even at the same path.
    if (candidate.volumeUuid && !QString::fromStdString(*candidate.volumeUuid).trimmed().isEmpty()) return false;
    // This check comes last because it looks at the disk; it turns away a folder an unmounted
    // drive left behind.
    return platform::isMountPointFolder(root);
}

}  // namespace quivane::app
