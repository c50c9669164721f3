// Volume facts a test scripts: volumes are mount points with a UUID and a name; a path belongs to the volume with the
// longest mount point above it, compared by text (no links are resolved, nothing on disk is read). The same volumes
// give the engine's answer about a destination's drive (driveAnswer), for a fake bridge to reply with. Safe to use
// from several threads.
#pragma once

#include <QList>

#include <mutex>

#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/requests.hpp"
#include "app/platform/volume_facts.hpp"

namespace quivane::app::test {

class FakeVolumeFacts final : public platform::VolumeFacts {
public:
    struct Volume {
        QString mountPoint;
        QString volumeUuid;
        QString name;  // what volumeDisplayName gives for paths on it
    };

    void addVolume(const QString& mountPoint, const QString& volumeUuid = {}, const QString& name = {}) {
        std::lock_guard lock(mutex_);
        volumes_.append(Volume{mountPoint, volumeUuid, name});
    }
    void removeVolume(const QString& mountPoint) {
        std::lock_guard lock(mutex_);
        volumes_.removeIf([&](const Volume& v) { return v.mountPoint == mountPoint; });
    }

    QString volumeDisplayName(const QString& path) const override {
        std::lock_guard lock(mutex_);
        const Volume* volume = find(path);
        return volume == nullptr ? QString() : volume->name;
    }

    // What the engine answers about the drive holding `query.rootPath` (qv_destination_drive_json), told from these
    // volumes: the folder is on its drive unless the query names a drive that does not hold it now (another mount
    // point, or a volume with another UUID there); the answer names the volume holding it.
    app::DestinationDrive driveAnswer(const app::DestinationDriveQuery& query) const {
        std::lock_guard lock(mutex_);
        const Volume* holder = find(QString::fromStdString(query.rootPath));
        app::DestinationDrive answer;
        const bool otherMount =
            query.mountPoint && (holder == nullptr || holder->mountPoint.toStdString() != *query.mountPoint);
        const bool otherUuid =
            query.volumeUuid && holder != nullptr && !holder->volumeUuid.isEmpty() &&
            holder->volumeUuid.compare(QString::fromStdString(*query.volumeUuid), Qt::CaseInsensitive) != 0;
        if (otherMount || otherUuid) {
            answer.driveMounted = false;
            answer.message = "the drive is not mounted";
            return answer;
        }
        if (holder != nullptr) {
            answer.mountPoint = holder->mountPoint.toStdString();
            if (!holder->volumeUuid.isEmpty()) answer.volumeUuid = holder->volumeUuid.toStdString();
        }
        return answer;
    }

private:
    const Volume* find(const QString& path) const {
        const Volume* best = nullptr;
        for (const Volume& v : volumes_) {
            const bool holds = v.mountPoint == QLatin1String("/") || path == v.mountPoint ||
                               (path.startsWith(v.mountPoint) && path.at(v.mountPoint.size()) == u'/');
            if (holds && (best == nullptr || v.mountPoint.size() >= best->mountPoint.size())) best = &v;
        }
        return best;
    }

    mutable std::mutex mutex_;
    QList<Volume> volumes_;
};

}  // namespace quivane::app::test
