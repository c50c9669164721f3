// Destination bookmarks: their rules on temporary folders standing for drives, with a mount table the test controls
// telling the engine's answers; then on real drives through the engine itself.
#include "app/projects/engine_destination_bookmarks.hpp"
#include "app/settings/application_bridge.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_engine_drives.hpp"
#include "tests/app/support/fake_mount_table.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

#include <gtest/gtest.h>
#include <sys/statfs.h>

namespace quivane::app {
namespace {

using platform::maxBookmarkBytes;
using platform::ResolvedDestinationBookmark;

class Bookmarks : public ::testing::Test {
protected:
    Bookmarks() {
        mounts.mount(QStringLiteral("/"), QStringLiteral("ROOT-UUID"));
        std::filesystem::create_directories(dir / "media" / "DRIVE" / "Shoot" / "Day 1");
        mounts.mount(q(dir / "media" / "DRIVE"), QStringLiteral("AAAA-1111"));
    }
    static QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
    QString folder() const { return q(dir / "media" / "DRIVE" / "Shoot" / "Day 1"); }

    quivane::test::TempDir dir{"quivane-bookmarks"};
    test::FakeMountTable mounts;
    EngineDestinationBookmarks bookmarks{[this](const DestinationDriveQuery& query) {
        return BridgeResult<DestinationDrive>(test::engineDriveAnswer(mounts, query));
    }};
};

TEST_F(Bookmarks, AFolderOnItsVolumeResolvesAsItWasRecorded) {
    const auto data = bookmarks.create(folder() + QStringLiteral("/../Day 1/."));
    ASSERT_TRUE(data) << data.error().toStdString();
    EXPECT_EQ(*data,
              QByteArray(R"({"path":")") + folder().toUtf8() + R"(","volumeUuid":"AAAA-1111","rel":"Shoot/Day 1"})");
    EXPECT_EQ(bookmarks.recordedPath(*data), folder());
    const auto resolved = bookmarks.resolve(*data);
    ASSERT_TRUE(resolved) << resolved.error().toStdString();
    EXPECT_EQ(*resolved, (ResolvedDestinationBookmark{folder(), *data, false}));
}

TEST_F(Bookmarks, AFolderIsStandardisedByItsTextAndWhatIsNoFolderGivesTheSystemsReason) {
    // A link to the drive stays in the recorded path; "rel" is where the folder lies on the drive.
    std::filesystem::create_directory_symlink(dir / "media" / "DRIVE", dir / "link");
    const auto linked = bookmarks.create(q(dir / "link") + QStringLiteral("/./Shoot//Day 1/"));
    ASSERT_TRUE(linked);
    EXPECT_EQ(*linked, QByteArray(R"({"path":")") + q(dir / "link" / "Shoot" / "Day 1").toUtf8() +
                           R"(","volumeUuid":"AAAA-1111","rel":"Shoot/Day 1"})");

    quivane::test::write_file(dir / "file", "x");
    const std::pair<QString, QString> failures[] = {
        {q(dir / "media" / "nowhere"), QStringLiteral("No such file or directory")},
        {q(dir / "file"), QStringLiteral("Not a directory")},
        {q(dir / "file" / "below"), QStringLiteral("Not a directory")},
    };
    for (const auto& [path, reason] : failures) {
        const auto data = bookmarks.create(path);
        ASSERT_FALSE(data) << path.toStdString();
        EXPECT_EQ(data.error(), reason) << path.toStdString();
    }
}

TEST_F(Bookmarks, AFolderThatIsGoneOrOnAnotherVolumeFailsNamingThePath) {
    const QByteArray data = *bookmarks.create(folder());
    std::filesystem::remove(dir / "media" / "DRIVE" / "Shoot" / "Day 1");
    auto resolved = bookmarks.resolve(data);
    ASSERT_FALSE(resolved);
    EXPECT_TRUE(resolved.error().contains(folder())) << resolved.error().toStdString();

    // The drive goes away and a folder of the same name is left at its old mount point, on the root volume.
    std::filesystem::create_directories(dir / "media" / "DRIVE" / "Shoot" / "Day 1");
    mounts.unmount(q(dir / "media" / "DRIVE"));
    resolved = bookmarks.resolve(data);
    ASSERT_FALSE(resolved);
    EXPECT_TRUE(resolved.error().contains(folder()));
    EXPECT_EQ(bookmarks.recordedPath(data), folder()) << "the path reads without resolving";
}

TEST_F(Bookmarks, TheVolumeAtANewMountPointResolvesStaleWithNewBytes) {
    const QByteArray data = *bookmarks.create(folder());
    // Unmounted, an empty folder stays behind; the drive comes back as DRIVE1.
    mounts.unmount(q(dir / "media" / "DRIVE"));
    std::filesystem::create_directories(dir / "media" / "DRIVE1" / "Shoot" / "Day 1");
    mounts.mount(q(dir / "media" / "DRIVE1"), QStringLiteral("AAAA-1111"));

    const auto resolved = bookmarks.resolve(data);
    ASSERT_TRUE(resolved) << resolved.error().toStdString();
    const QString moved = q(dir / "media" / "DRIVE1" / "Shoot" / "Day 1");
    EXPECT_TRUE(resolved->wasStale);
    EXPECT_EQ(resolved->url, moved);
    EXPECT_EQ(bookmarks.recordedPath(resolved->bookmarkData), moved);
    const auto again = bookmarks.resolve(resolved->bookmarkData);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->wasStale);

    // On the drive, a link where the recorded folder was leads off the drive: that is not the folder.
    std::filesystem::remove_all(dir / "media" / "DRIVE1" / "Shoot");
    std::filesystem::create_directory_symlink(dir / "media" / "DRIVE" / "Shoot", dir / "media" / "DRIVE1" / "Shoot");
    EXPECT_FALSE(bookmarks.resolve(data));
}

// A drive without a volume UUID (a tmpfs, a network share) is known by where the folder lies below its mount point:
// its root, or a folder on it, resolves while the drive is mounted there; once it is unmounted, the empty folder it
// leaves behind lies on the system disk, elsewhere below its mount point, and does not resolve.
TEST_F(Bookmarks, WithoutAVolumeUuidAFolderResolvesOnlyWhereItLiesBelowItsMount) {
    const std::filesystem::path drive = dir / "media" / "RAID_A";
    std::filesystem::create_directories(drive / "Job");
    mounts.mount(q(drive), QString());
    const QByteArray root = *bookmarks.create(q(drive));
    const QByteArray job = *bookmarks.create(q(drive / "Job"));
    EXPECT_EQ(root, QByteArray(R"({"path":")") + q(drive).toUtf8() + R"(","volumeUuid":"","rel":""})");
    for (const QByteArray& data : {root, job}) {
        const auto resolved = bookmarks.resolve(data);
        ASSERT_TRUE(resolved) << resolved.error().toStdString();
        EXPECT_FALSE(resolved->wasStale);
        EXPECT_EQ(resolved->url, *bookmarks.recordedPath(data));
    }

    // Unmounted: the folders stay behind on the system disk.
    mounts.unmount(q(drive));
    for (const QByteArray& data : {root, job}) {
        const auto resolved = bookmarks.resolve(data);
        ASSERT_FALSE(resolved) << data.toStdString();
        EXPECT_TRUE(resolved.error().contains(*bookmarks.recordedPath(data)));
    }
}

TEST_F(Bookmarks, BytesThatAreNoBookmarkNeitherResolveNorGiveAPath) {
    // The drive is mounted elsewhere, so a "rel" that escaped its mount point would reach a real folder.
    mounts.unmount(q(dir / "media" / "DRIVE"));
    mounts.mount(q(dir / "media" / "DRIVE" / "Shoot"), QStringLiteral("AAAA-1111"));
    const QByteArray good = R"({"path":"/gone","volumeUuid":"AAAA-1111","rel":"Day 1"})";
    ASSERT_TRUE(bookmarks.resolve(good)) << "the control case resolves through the volume";

    const QByteArray foreign = QByteArray("book\0\0\0\0mark\x04\x10\0\0", 16) + QByteArray(40, '\x7f');
    const QByteArray cases[] = {
        QByteArray(),
        foreign,
        R"(["/gone","AAAA-1111","Day 1"])",
        R"({"path":"/gone","volumeUuid":"AAAA-1111","rel":"../Shoot/Day 1"})",
        R"({"path":"/gone","volumeUuid":"AAAA-1111","rel":"x/./../Day 1"})",
        R"({"path":"/gone","volumeUuid":"AAAA-1111","rel":"/Day 1"})",
        R"({"path":"gone","volumeUuid":"AAAA-1111","rel":"Day 1"})",
        R"({"path":"/gone\u0000/x","volumeUuid":"AAAA-1111","rel":"Day 1"})",
        R"({"path":"/gone","volumeUuid":"AAAA-1111","rel":"Day 1","extra":1})",
        R"({"path":"/gone","rel":"Day 1"})",
        R"({"path":"/gone","volumeUuid":7,"rel":"Day 1"})",
        QByteArray(R"({"path":"/gone)") + '\xff' + R"(","volumeUuid":"AAAA-1111","rel":"Day 1"})",
        good + QByteArray(maxBookmarkBytes, ' '),
    };
    for (const QByteArray& data : cases) {
        EXPECT_FALSE(bookmarks.resolve(data)) << data.left(80).toStdString();
        EXPECT_EQ(bookmarks.recordedPath(data), std::nullopt) << data.left(80).toStdString();
    }
}

// Real ext4 drives through the engine, where udev keeps no by-uuid names (a container, a minimal system): the
// bookmark keeps the UUID the engine reads from the superblock. Another drive mounted at the same folder with the same
// folders on it is not the project's drive, and the project's drive mounted again at a folder outside the volumes
// folder (as fstab mounts one under /mnt) is found there, with new bytes for where it is now.
TEST(BookmarksOnRealDrives, ADriveIsItsFileSystemWhereverItIsMounted) {
    quivane::test::TempDir temp("quivane-bookmark-drives");
    quivane::test::ScopedEnv dataHome("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    const auto q = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };
    quivane::test::LoopDrive a(temp / "a.img", volumes / "SHUTTLE");
    if (!a.mounted()) GTEST_SKIP() << a.why();
    std::filesystem::create_directories(volumes / "SHUTTLE" / "Shoot" / "Day 1");
    test::FakeDefaultsStore defaults({{"QuivaneVolumesRoot", q(volumes)}});
    const EngineDestinationBookmarks bookmarks(engineDestinationDriveCheck(applicationBridgeFactory(defaults)));

    const QString folder = q(volumes / "SHUTTLE" / "Shoot" / "Day 1");
    const auto data = bookmarks.create(folder);
    ASSERT_TRUE(data) << data.error().toStdString();
    const auto record = platform::parseDestinationBookmark(*data);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->rel, "Shoot/Day 1");
    ASSERT_FALSE(record->volumeUuid.isEmpty()) << "the file system's own UUID: " << data->toStdString();
    auto resolved = bookmarks.resolve(*data);
    ASSERT_TRUE(resolved) << resolved.error().toStdString();
    EXPECT_EQ(*resolved, (ResolvedDestinationBookmark{folder, *data, false}));

    // A is unplugged; B, another drive with the same folders, is mounted at the same folder.
    ASSERT_TRUE(a.unmount()) << a.why();
    quivane::test::LoopDrive b(temp / "b.img", volumes / "SHUTTLE");
    ASSERT_TRUE(b.mounted()) << b.why();
    std::filesystem::create_directories(volumes / "SHUTTLE" / "Shoot" / "Day 1");
    resolved = bookmarks.resolve(*data);
    ASSERT_FALSE(resolved) << "B's folder was taken for A's: " << resolved->url.toStdString();
    EXPECT_EQ(resolved.error(), QStringLiteral("The destination folder “%1” could not be found.").arg(folder));

    // A comes back at a folder outside the volumes folder, B still at A's old folder.
    ASSERT_TRUE(a.remount_at(temp / "mnt" / "shuttle")) << a.why();
    const QString moved = q(temp / "mnt" / "shuttle" / "Shoot" / "Day 1");
    resolved = bookmarks.resolve(*data);
    ASSERT_TRUE(resolved) << resolved.error().toStdString();
    EXPECT_TRUE(resolved->wasStale);
    EXPECT_EQ(resolved->url, moved);
    EXPECT_EQ(platform::parseDestinationBookmark(resolved->bookmarkData),
              (platform::DestinationBookmarkRecord{moved, record->volumeUuid, "Shoot/Day 1"}));
    const auto again = bookmarks.resolve(resolved->bookmarkData);
    ASSERT_TRUE(again) << again.error().toStdString();
    EXPECT_EQ(*again, (ResolvedDestinationBookmark{moved, resolved->bookmarkData, false}));

    // On A, a link where the folder was leads off A, to B's folder: that is no folder of A's.
    std::filesystem::rename(temp / "mnt" / "shuttle" / "Shoot", temp / "mnt" / "shuttle" / "Shoot.old");
    std::filesystem::create_directory_symlink(volumes / "SHUTTLE" / "Shoot", temp / "mnt" / "shuttle" / "Shoot");
    for (const QByteArray& bytes : {*data, resolved->bookmarkData}) {
        const auto linked = bookmarks.resolve(bytes);
        EXPECT_FALSE(linked) << linked->url.toStdString();
    }

    // Only one of A's folders is in view, bound at another folder: what lies at "rel" below it is another folder of
    // A's, not the project's.
    std::filesystem::create_directories(temp / "mnt" / "shuttle" / "Inner" / "Shoot" / "Day 1");
    quivane::test::TestMount inner(temp / "inner", temp / "mnt" / "shuttle" / "Inner");
    ASSERT_TRUE(inner.mounted()) << inner.why();
    ASSERT_TRUE(a.unmount()) << a.why();
    const auto bound = bookmarks.resolve(*data);
    EXPECT_FALSE(bound) << bound->url.toStdString();
}

// A bookmark saved by another user, who reads the same ext4 drive by the id the kernel folds its UUID to: the engine
// finds that drive by its one rule, so the folder resolves where it is.
TEST(BookmarksOnRealDrives, ADriveSavedByTheIdAnotherUserReadsIsTheSameDrive) {
    quivane::test::TempDir temp("quivane-bookmark-users");
    quivane::test::ScopedEnv dataHome("XDG_DATA_HOME", (temp / "data").string());
    const std::filesystem::path volumes = temp / "volumes";
    quivane::test::LoopDrive drive(temp / "a.img", volumes / "SHUTTLE");
    if (!drive.mounted()) GTEST_SKIP() << drive.why();
    std::filesystem::create_directories(volumes / "SHUTTLE" / "Shoot");
    test::FakeDefaultsStore defaults({{"QuivaneVolumesRoot", QString::fromStdString(volumes.string())}});
    const EngineDestinationBookmarks bookmarks(engineDestinationDriveCheck(applicationBridgeFactory(defaults)));
    const QString folder = QString::fromStdString((volumes / "SHUTTLE" / "Shoot").string());
    const auto data = bookmarks.create(folder);
    ASSERT_TRUE(data) << data.error().toStdString();
    const auto record = platform::parseDestinationBookmark(*data);
    ASSERT_TRUE(record);
    if (record->volumeUuid.startsWith(u"fsid:")) GTEST_SKIP() << "this user reads no UUID of the drive";

    struct statfs fs {};
    ASSERT_EQ(::statfs(folder.toUtf8().constData(), &fs), 0);
    const std::uint64_t id = static_cast<std::uint32_t>(fs.f_fsid.__val[0]) |
                             static_cast<std::uint64_t>(static_cast<std::uint32_t>(fs.f_fsid.__val[1])) << 32;
    const QString otherUsers = QStringLiteral("fsid:%1").arg(id, 16, 16, QLatin1Char('0'));
    const QByteArray saved = platform::encodeDestinationBookmark({folder, otherUsers, record->rel});
    const auto resolved = bookmarks.resolve(saved);
    ASSERT_TRUE(resolved) << resolved.error().toStdString();
    EXPECT_EQ(resolved->url, folder);
}

}  // namespace
}  // namespace quivane::app
