// The engine's answer about a destination folder's drive (qv_destination_drive_json), told from a mount table the test
// writes and the real folders: a folder (links followed) lies on the volume with the longest mount point above it;
// a query naming a UUID finds it not mounted on a volume with another UUID, and with "rel" looks for the folder on
// the volume of that UUID wherever the table mounts it. Nothing else of the engine's judgement (the volumes folder,
// the catalog's notes) is told.
#pragma once

#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/requests.hpp"
#include "tests/app/support/fake_mount_table.hpp"

#include <QDir>
#include <QFileInfo>

namespace quivane::app::test {

inline app::DestinationDrive engineDriveAnswer(const FakeMountTable& mounts, const app::DestinationDriveQuery& query) {
    const QList<platform::MountedVolume> volumes = mounts.volumes();
    const auto holderOf = [&](const QString& path) -> std::optional<platform::MountedVolume> {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (canonical.isEmpty()) return std::nullopt;
        return platform::volumeContaining(volumes, canonical);
    };
    const auto relOf = [](const platform::MountedVolume& volume, const QString& path) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return volume.mountPoint == u"/" ? canonical.mid(1) : canonical.mid(volume.mountPoint.size() + 1);
    };
    const QString root = QString::fromStdString(query.rootPath);
    const QString wanted = QString::fromStdString(query.volumeUuid.value_or(std::string())).trimmed();
    const auto sameUuid = [&](const platform::MountedVolume& v) {
        return !v.uuid.isEmpty() && v.uuid.compare(wanted, Qt::CaseInsensitive) == 0;
    };

    app::DestinationDrive answer;
    const auto holder = holderOf(root);
    if (!wanted.isEmpty() && holder && !holder->uuid.isEmpty() && !sameUuid(*holder)) {
        answer.driveMounted = false;
        answer.message = "the destination drive is not mounted";
    } else if (holder) {
        answer.mountPoint = holder->mountPoint.toStdString();
        if (!holder->uuid.isEmpty()) answer.volumeUuid = holder->uuid.toStdString();
        answer.rel = relOf(*holder, root).toStdString();
    }
    const bool there = QFileInfo(root).isDir() && answer.driveMounted && holder && sameUuid(*holder);
    if (wanted.isEmpty() || !query.rel || there) return answer;
    for (auto it = volumes.crbegin(); it != volumes.crend(); ++it) {
        if (!sameUuid(*it)) continue;
        const QString candidate = QDir::cleanPath(it->mountPoint + u'/' + QString::fromStdString(*query.rel));
        const auto candidateHolder = holderOf(candidate);
        if (!QFileInfo(candidate).isDir() || !candidateHolder || !sameUuid(*candidateHolder)) continue;
        answer.movedTo = candidate.toStdString();
        break;
    }
    return answer;
}

}  // namespace quivane::app::test
