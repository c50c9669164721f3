// The safety-backup drive as the four safety-backup settings describe it. Pure apart from
// mirrorCandidateMatches, which looks at the disk; any thread.
//
// A drive is known by its volume UUID. A drive without one (tmpfs, a network share, many FUSE mounts, any drive of
// a system that names none) is known by its folder instead: the stored root path, and only while that folder is a
// mount point, so an empty folder left behind by an unmounted drive is never taken for it.
#pragma once

#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/requests.hpp"

#include <QString>

#include <optional>

namespace quivane::app {

// The safety-backup destination as the rows show it, from the four safety-backup settings: none unless enabled
// with a volume UUID or, without one, a root path (blank counts as none). Display name: the trimmed name, else the
// last component of the trimmed root path, else the UUID. Root path and UUID are trimmed; the UUID is none when
// blank; there is no relative path.
std::optional<MirrorDestination> nativeMirrorDestinationForDisplay(bool enabled, const QString& rootPath,
                                                                   const QString& displayName,
                                                                   const QString& volumeUuid);

// Whether a listed volume is the stored safety-backup drive: with a stored UUID (trimmed, not blank), the volume
// carrying it; without one, the volume without a UUID mounted at the stored root path (trimmed), while that folder
// is a mount point.
bool mirrorCandidateMatches(const VolumeCandidate& candidate, const QString& volumeUuid, const QString& rootPath);

}  // namespace quivane::app
