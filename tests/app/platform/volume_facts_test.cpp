/*
 * Checks how LinuxVolumeFacts names the volume a path lies on, using a temporary folder tree whose
 * subfolders are entered as mounts in a fake mount table. The fixture builds the folders, a
 * directory symlink into one mount and the mounts in SetUp. The test then asks for display names
 * of paths inside a mount, reached through that link, not yet existing, or outside every listed
 * mount.
 */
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

TEST_F(VolumeFactsOnFolders, NamesAVolumeByItsMountPointWithoutALabel) {
    EXPECT_EQ(facts.volumeDisplayName(root + "/media/CARD/DCIM"), "CARD");
    EXPECT_EQ(facts.volumeDisplayName(root + "/elsewhere/link-to-dcim"), "CARD");
    EXPECT_EQ(facts.volumeDisplayName(root + "/media/DRIVE/new"), "DRIVE");
    EXPECT_EQ(facts.volumeDisplayName(""), "");
    // The temporary root, not "/", is the outermost mount in the fake table, so "/proc" lies on no
    // listed volume and gets an empty name.
    EXPECT_EQ(facts.volumeDisplayName("/proc"), "");
    EXPECT_EQ(mountPointName("/"), "");
}

}  // namespace
}  // namespace quivane::app::platform
