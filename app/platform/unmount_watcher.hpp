// Tells the application which mount points went away, whoever unmounted them (the desktop, a terminal, a pulled
// card), apart from the engine's device watch, which only looks at the volumes folder.
//
// Linux: LinuxUnmountWatcher below. Test double: FakeUnmountWatcher (tests/app/support/fake_unmount_watcher.hpp),
// which announces whatever path a test names.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "app/platform/mount_table.hpp"

class QSocketNotifier;

namespace quivane::app::platform {

class UnmountWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // One signal per mount point that went away, on the watcher's thread.
    void volumeUnmounted(const QString& mountPoint);
    // One signal per mount point that appeared (a drive mounted, or mounted again).
    void volumeMounted(const QString& mountPoint);
};

// Keeps the mount points of the last reading of `table`. The kernel marks the mountinfo file with an exceptional
// condition whenever the mount table changes; on each such notice the table is read again and every mount point it
// no longer holds is announced, in the order the earlier reading listed them, then every new one, in table order. A
// mount point still present (another file system stacked there went away) is not announced. Without a readable
// mountinfo file the watcher stays quiet; nothing fails. Main thread.
class LinuxUnmountWatcher final : public UnmountWatcher {
    Q_OBJECT
public:
    // `table` must outlive the watcher; `mountinfoPath` is the file whose notices start a new reading.
    explicit LinuxUnmountWatcher(const MountTable& table = systemMountTable(),
                                 const QString& mountinfoPath = QStringLiteral("/proc/self/mountinfo"),
                                 QObject* parent = nullptr);
    ~LinuxUnmountWatcher() override;

    // Whether the kernel's change notices are being listened to.
    bool isWatching() const { return notifier_ != nullptr; }

    // How many times the table was read again: a quiet system costs no readings at all.
    int readings() const { return readings_; }

    // Reads the table again and announces what went away since the last reading. Runs on every notice; public so
    // tests can drive a table of their own.
    void rescan();

private:
    const MountTable& table_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QStringList known_;
    int readings_ = 0;
};

}  // namespace quivane::app::platform
