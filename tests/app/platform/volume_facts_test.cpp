#include <gtest/gtest.h>

#include "app/platform/volume_facts.hpp"
#include "tests/app/support/fake_mount_table.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::app::platform {
namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

class VolumeFactsOnFolders : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "media/CARD/DCIM");
        std::filesystem::create_directories(dir / "media/DRIVE");
        std::filesystem::create_directories(dir / "elsewhere");
        std::filesystem::create_directory_symlink(dir / "media/CARD/DCIM", dir / "elsewhere/link-to-dcim");
        table.mount(root, "ROOT-UUID");
        table.mount(root + "/media/CARD", "1234-ABCD");
        table.mount(root + "/media/DRIVE", "");
    }

    quivane::test::TempDir dir;
    const QString root = qpath(dir.path());
    quivane::app::test::FakeMountTable table;
    LinuxVolumeFacts facts{table};
};

TEST_F(VolumeFactsOnFolders, FindsTheVolumeOfAPathThroughLinksAndMissingFolders) {
    const struct {
        QString path;
        QString mountPoint;
        QString uuid;
        QString relative;
    } cases[] = {
        {root + "/media/CARD", root + "/media/CARD", "1234-ABCD", ""},
        {root + "/media/CARD/DCIM/", root + "/media/CARD", "1234-ABCD", "DCIM"},
        {root + "/elsewhere/link-to-dcim", root + "/media/CARD", "1234-ABCD", "DCIM"},
        {root + "/elsewhere/link-to-dcim/100/new", root + "/media/CARD", "1234-ABCD", "DCIM/100/new"},
        {root + "/media/CARD/not/yet/made", root + "/media/CARD", "1234-ABCD", "not/yet/made"},
        {root + "/media/DRIVE/../CARD/x", root + "/media/CARD", "1234-ABCD", "x"},
        {root + "/media/DRIVE/Shoot", root + "/media/DRIVE", "", "Shoot"},
        {root + "/elsewhere", root, "ROOT-UUID", "elsewhere"},
    };
    for (const auto& c : cases) {
        std::optional<VolumeOfPath> volume = facts.volumeOfPath(c.path);
        ASSERT_TRUE(volume) << c.path.toStdString();
        EXPECT_EQ(volume->mountPoint, c.mountPoint) << c.path.toStdString();
        EXPECT_EQ(volume->volumeUuid, c.uuid) << c.path.toStdString();
        EXPECT_EQ(volume->relativePath, c.relative) << c.path.toStdString();
    }
    EXPECT_FALSE(facts.volumeOfPath(""));
    EXPECT_FALSE(facts.volumeOfPath("media/CARD"));
    EXPECT_FALSE(facts.volumeOfPath("/proc"));  // the table holds no mount above it
}

TEST_F(VolumeFactsOnFolders, NamesAVolumeByItsMountPointWithoutALabel) {
    EXPECT_EQ(facts.volumeDisplayName(root + "/media/CARD/DCIM"), "CARD");
    EXPECT_EQ(facts.volumeDisplayName(root + "/elsewhere/link-to-dcim"), "CARD");
    EXPECT_EQ(facts.volumeDisplayName(root + "/media/DRIVE/new"), "DRIVE");
    EXPECT_EQ(facts.volumeDisplayName(""), "");
    EXPECT_EQ(facts.volumeDisplayName("/proc"), "");
    EXPECT_EQ(mountPointName("/"), "");
}

TEST_F(VolumeFactsOnFolders, FindsAVolumeByUuidWhereverItIsMountedNow) {
    EXPECT_EQ(facts.mountPointOfVolume(" 1234-abcd "), root + "/media/CARD");
    table.unmount(root + "/media/CARD");
    EXPECT_EQ(facts.mountPointOfVolume("1234-ABCD"), "");
    table.mount(root + "/media/DRIVE/again", "1234-ABCD");
    EXPECT_EQ(facts.mountPointOfVolume("1234-ABCD"), root + "/media/DRIVE/again");
    EXPECT_EQ(facts.mountPointOfVolume(""), "");  // a blank UUID matches no volume without one
}

TEST(LinuxVolumeFacts, AnswersForTheSystemsOwnMounts) {
    // The real table and QStorageInfo: the test's folder lies on some volume, named or not, and "/" has a mount.
    const LinuxVolumeFacts facts;
    quivane::test::TempDir dir;
    std::optional<VolumeOfPath> volume = facts.volumeOfPath(qpath(dir.path()));
    ASSERT_TRUE(volume);
    EXPECT_TRUE(qpath(dir.path()).startsWith(volume->mountPoint));
    EXPECT_EQ(facts.volumeOfPath("/")->mountPoint, "/");
}

}  // namespace
}  // namespace quivane::app::platform
