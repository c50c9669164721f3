// The unmount watcher reports the mount points that left the mount table.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/platform/unmount_watcher.hpp"
#include "tests/app/support/fake_mount_table.hpp"
#include "tests/app/support/tmpfs_mount.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::platform {
namespace {

QStringList announced(const QSignalSpy& spy) {
    QStringList points;
    for (const QList<QVariant>& arguments : spy)
        points << arguments.at(0).toString();
    return points;
}

TEST(UnmountWatcher, AnnouncesEveryMountPointThatWentAwayInTableOrder) {
    test::FakeMountTable table;
    table.mount("/", "ROOT");
    table.mount("/media/u/CARD_A", "A");
    table.mount("/media/u/CARD_B", "B");
    table.mount("/media/u/CARD_C", "C");
    LinuxUnmountWatcher watcher(table, QStringLiteral("/proc/self/mountinfo"));
    QSignalSpy spy(&watcher, &UnmountWatcher::volumeUnmounted);

    watcher.rescan();
    EXPECT_TRUE(spy.isEmpty());

    table.unmount("/media/u/CARD_C");
    table.unmount("/media/u/CARD_A");
    table.mount("/media/u/CARD_D", "D");
    watcher.rescan();
    EXPECT_EQ(announced(spy), (QStringList{"/media/u/CARD_A", "/media/u/CARD_C"}));

    // A card mounted after the first reading is announced when it goes.
    spy.clear();
    table.unmount("/media/u/CARD_D");
    watcher.rescan();
    EXPECT_EQ(announced(spy), QStringList{"/media/u/CARD_D"});
}

TEST(UnmountWatcher, AStackedFileSystemLeavingAnnouncesNothingNorDoesAnUnreadableTable) {
    test::FakeMountTable table;
    table.mount("/", "ROOT");
    table.mount("/media/u/CARD", "A");
    table.mount("/media/u/CARD", "A2");
    LinuxUnmountWatcher watcher(table, QStringLiteral("/proc/self/mountinfo"));
    QSignalSpy spy(&watcher, &UnmountWatcher::volumeUnmounted);

    table.mounted.removeLast();  // the upper of the two at one mount point
    watcher.rescan();
    EXPECT_TRUE(spy.isEmpty());

    const QList<MountedVolume> everything = table.mounted;
    table.mounted.clear();  // the table could not be read
    watcher.rescan();
    EXPECT_TRUE(spy.isEmpty());
    table.mounted = everything;
    watcher.rescan();
    EXPECT_TRUE(spy.isEmpty());
}

TEST(UnmountWatcher, ListensToTheKernelsNoticesWhenTheFileOpens) {
    test::FakeMountTable table;
    LinuxUnmountWatcher system(table, QStringLiteral("/proc/self/mountinfo"));
    EXPECT_TRUE(system.isWatching());
    LinuxUnmountWatcher missing(table, QStringLiteral("/nonexistent/mountinfo"));
    EXPECT_FALSE(missing.isWatching());
}

TEST(UnmountWatcher, HearsTheKernelWhenAFileSystemIsUnmounted) {
    quivane::test::TempDir dir;
    test::ScopedTmpfs volume(dir / "volume");
    if (!volume.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << volume.failure;
    const QString point = QString::fromStdString(volume.point.string());
    LinuxUnmountWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    QSignalSpy spy(&watcher, &UnmountWatcher::volumeUnmounted);
    // Nothing changed here (other processes may mount meanwhile, but not dozens of times): turns of the event loop
    // cost no readings. A notice left standing would be read again on every turn.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    EXPECT_LT(watcher.readings(), 5);
    ASSERT_TRUE(volume.unmount());
    // The kernel's notice covers every mount of the machine: tests running beside this one may unmount their own
    // drives first, and each of those is heard too.
    const auto heard = [&] {
        return std::ranges::any_of(spy, [&](const QList<QVariant>& args) { return args.at(0).toString() == point; });
    };
    EXPECT_TRUE(QTest::qWaitFor(heard, 5000));
}

}  // namespace
}  // namespace quivane::app::platform
