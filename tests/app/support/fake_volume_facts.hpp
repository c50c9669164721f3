// Volume facts a test scripts: volumes are mount points with a UUID and a name; a path belongs to the volume with the
// longest mount point above it, compared by text (no links are resolved, nothing on disk is read).
#pragma once

#include <QList>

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
        volumes_.append(Volume{mountPoint, volumeUuid, name});
    }
    void removeVolume(const QString& mountPoint) {
        volumes_.removeIf([&](const Volume& v) { return v.mountPoint == mountPoint; });
    }

    QString volumeDisplayName(const QString& path) const override {
        const Volume* volume = find(path);
        return volume == nullptr ? QString() : volume->name;
    }

    std::optional<platform::VolumeOfPath> volumeOfPath(const QString& path) const override {
        const Volume* volume = find(path);
        if (volume == nullptr) return std::nullopt;
        QString relative = path.sliced(volume->mountPoint.size());
        while (relative.startsWith(u'/'))
            relative.remove(0, 1);
        return platform::VolumeOfPath{volume->mountPoint, volume->volumeUuid, relative};
    }

    QString mountPointOfVolume(const QString& uuid) const override {
        if (uuid.trimmed().isEmpty()) return {};
        for (const Volume& v : volumes_) {
            if (v.volumeUuid.compare(uuid.trimmed(), Qt::CaseInsensitive) == 0) return v.mountPoint;
        }
        return {};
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

    QList<Volume> volumes_;
};

}  // namespace quivane::app::test
