#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

#include "app/platform/unmount_watcher.hpp"

namespace quivane::app::platform {

namespace {

QStringList mountPointsOf(const MountTable& table) {
    QStringList points;
    for (const MountedVolume& volume : table.volumes()) {
        if (!points.contains(volume.mountPoint)) points.append(volume.mountPoint);
    }
    return points;
}

}  // namespace

LinuxUnmountWatcher::LinuxUnmountWatcher(const MountTable& table, const QString& mountinfoPath, QObject* parent)
    : UnmountWatcher(parent), table_(table), known_(mountPointsOf(table)) {
    fd_ = ::open(mountinfoPath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    // The change notice is POLLPRI | POLLERR on the open file; the kernel clears it once it has been reported.
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { rescan(); });
}

LinuxUnmountWatcher::~LinuxUnmountWatcher() {
    delete notifier_;
    if (fd_ >= 0) ::close(fd_);
}

void LinuxUnmountWatcher::rescan() {
    ++readings_;
    const QStringList now = mountPointsOf(table_);
    // An empty reading means the table could not be read, not that everything went away.
    if (now.isEmpty()) return;
    const QStringList before = std::exchange(known_, now);
    for (const QString& point : before) {
        if (!now.contains(point)) emit volumeUnmounted(point);
    }
    // The first reading only learns the table.
    if (before.isEmpty()) return;
    for (const QString& point : now) {
        if (!before.contains(point)) emit volumeMounted(point);
    }
}

}  // namespace quivane::app::platform
