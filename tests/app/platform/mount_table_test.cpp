// The mount table reader against mountinfo text and a by-uuid folder of our own.
#include "app/platform/mount_table.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace quivane::app::platform {
namespace {

// The five lines cover a root ext4 mount, a tmpfs, a line without the fields of a mount, a mount
// point with an escaped space and two optional fields before the dash, and a device-mapper source.
constexpr const char* mountinfo =
    "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "35 22 0:30 / /run/user/0 rw - tmpfs tmpfs rw,size=1k\n"
    "garbage line\n"
    "40 22 8:17 / /media/u/CARD\\040A rw,nosuid shared:7 master:2 - exfat /dev/sdb1 rw,fmask=0022\n"
    "41 22 253:0 / /media/u/BACKUP rw - ext4 /dev/mapper/backup rw\n";

TEST(MountTable, ParsesEntriesSkippingMalformedLines) {
    const QList<MountedVolume> parsed = parseMountInfo(mountinfo);
    // Only the malformed third line is dropped, so indices 2 and 3 are the card and the backup.
    ASSERT_EQ(parsed.size(), 4);
    EXPECT_EQ(parsed[0].mountPoint, QStringLiteral("/"));
    // The mountinfo escape \040 is decoded to a space, and filesystem and source are read after
    // the " - " separator even when optional fields come before it.
    EXPECT_EQ(parsed[2].mountPoint, QStringLiteral("/media/u/CARD A"));
    EXPECT_EQ(parsed[2].filesystem, QStringLiteral("exfat"));
    EXPECT_EQ(parsed[2].source, QStringLiteral("/dev/sdb1"));
    // The field "8:17" splits into major 8 and minor 17.
    EXPECT_EQ(parsed[2].major, 8u);
    EXPECT_EQ(parsed[2].minor, 17u);
    EXPECT_EQ(parsed[3].source, QStringLiteral("/dev/mapper/backup"));
}

TEST(MountTable, LinuxReaderGivesEachMountTheUuidOfItsDevice) {
    quivane::test::TempDir dir{"quivane-mounts"};
    // Devices live below the test folder, so the links can be made as udev makes them: relative, two levels up.
    const std::string dev = (dir / "dev").string();
    // The sources are absolute paths under the test folder, so the by-uuid links below resolve to
    // exactly these strings.
    quivane::test::write_file(dir / "mountinfo", "22 1 8:2 / / rw - ext4 " + dev +
                                                     "/sda2 rw\n"
                                                     "35 22 0:30 / /run/user/0 rw - tmpfs tmpfs rw\n"
                                                     "40 22 8:17 / /media/u/CARD rw - exfat " +
                                                     dev +
                                                     "/sdb1 rw\n"
                                                     "41 22 253:0 / /media/u/BACKUP rw - ext4 " +
                                                     dev + "/mapper/backup rw\n");
    const auto byUuid = dir / "dev" / "disk" / "by-uuid";
    std::filesystem::create_directories(byUuid);
    // The link text is relative to the by-uuid folder: "../../sdb1" resolves to dev/sdb1, the
    // card's source, so the reader has to resolve each link against its folder before matching it
    // to a mount.
    std::filesystem::create_symlink("../../sdb1", byUuid / "1234-ABCD");
    std::filesystem::create_symlink("../../mapper/backup", byUuid / "5f0e7d1c-0000");
    // A link to a device that no mount uses must not attach a UUID to any volume.
    std::filesystem::create_symlink("../../sdz9", byUuid / "dead-beef");
    const LinuxMountTable table(QString::fromStdString((dir / "mountinfo").string()),
                                QString::fromStdString(byUuid.string()));
    const QList<MountedVolume> volumes = table.volumes();
    ASSERT_EQ(volumes.size(), 4);
    // The root's sda2 has no link, and the tmpfs source "tmpfs" is not a device path.
    EXPECT_EQ(volumes[0].uuid, QString()) << "a device without a link has no UUID";
    EXPECT_EQ(volumes[1].uuid, QString());
    EXPECT_EQ(volumes[2].uuid, QStringLiteral("1234-ABCD"));
    EXPECT_EQ(volumes[3].uuid, QStringLiteral("5f0e7d1c-0000"));

    // A mountinfo path that does not exist gives an empty list, not an error.
    const LinuxMountTable missing(QString::fromStdString((dir / "none").string()), QString());
    EXPECT_TRUE(missing.volumes().isEmpty());
}

TEST(MountTable, TheVolumeOfAPathIsItsLongestMountPoint) {
    const QList<MountedVolume> volumes = parseMountInfo(mountinfo);
    // "/media/u/CARD AB/x" shares a string prefix with "/media/u/CARD A" but not a whole path
    // component, so it falls back to "/"; a mount point also contains itself.
    const std::pair<QString, QString> cases[] = {
        {"/media/u/CARD A/DCIM", "/media/u/CARD A"},
        {"/media/u/CARD A", "/media/u/CARD A"},
        {"/media/u/CARD AB/x", "/"},
        {"/media/u/BACKUP", "/media/u/BACKUP"},
        {"/home/u", "/"},
    };
    for (const auto& [path, mount] : cases) {
        const auto volume = volumeContaining(volumes, path);
        ASSERT_TRUE(volume) << path.toStdString();
        EXPECT_EQ(volume->mountPoint, mount) << path.toStdString();
    }
    // mid(2) drops "/" and the tmpfs and keeps only the two media mounts, so a path outside them
    // finds no volume.
    EXPECT_FALSE(volumeContaining(volumes.mid(2), QStringLiteral("/home/u")));
}

}  // namespace
}  // namespace quivane::app::platform
