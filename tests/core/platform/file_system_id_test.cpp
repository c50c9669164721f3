// The id the kernel gives a file system, read as any user can, and how it is compared with a UUID.
#include "core/platform/file_system_id.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/platform/volumes.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_mount.hpp"

namespace file_system_id_test {

namespace fs = std::filesystem;
using quivane::platform::same_drive_identity;

TEST(FileSystemId, IsComparedWithTheUuidItIsFoldedFrom) {
    // An ext4 UUID and the id the kernel reports for that file system.
    const std::string uuid = "99188dfd-e560-4502-aea7-f15f7802ae38";
    const std::string id = quivane::platform::file_system_id_text(0x3aeb629da27cbf37);
    EXPECT_EQ(id, "fsid:3aeb629da27cbf37");
    const struct {
        std::string first;
        std::string second;
        bool same;
    } cases[] = {
        {uuid, uuid, true},
        {uuid, " 99188DFD-E560-4502-AEA7-F15F7802AE38", true},
        {uuid, id, true},
        {"FSID:3AEB629DA27CBF37", uuid, true},
        {id, id, true},
        {uuid, "99188dfd-e560-4502-aea7-f15f7802ae39", false},
        {"99188dfd-e560-4502-aea7-f15f7802ae39", id, false},
        {"fsid:3aeb629da27cbf36", id, false},
        {"1234-ABCD", id, false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_drive_identity(c.first, c.second), c.same) << c.first << " / " << c.second;
    }
}

// On real mounts: an ext4 drive has the id its UUID folds to, another ext4 drive another one; a tmpfs, whose id is
// made anew at each mount, has none.
TEST(FileSystemId, TellsRealDrivesApart) {
    quivane::test::TempDir tmp{"quivane-fsid"};
    quivane::test::TestMount tmpfs(tmp / "tmpfs");
    if (!tmpfs.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << tmpfs.why();
    quivane::platform::LinuxFileSystemIds ids;
    EXPECT_EQ(ids.file_system_id(tmp / "tmpfs"), std::nullopt);

    quivane::test::LoopDrive a(tmp / "a.img", tmp / "a");
    if (!a.mounted()) GTEST_SKIP() << a.why();
    quivane::test::LoopDrive b(tmp / "b.img", tmp / "b");
    ASSERT_TRUE(b.mounted()) << b.why();
    const auto id = ids.file_system_id(tmp / "a");
    ASSERT_TRUE(id.has_value());
    EXPECT_NE(id, ids.file_system_id(tmp / "b"));
    // Root reads the UUID from the superblock.
    const auto uuid = quivane::platform::LinuxVolumes().file_system_uuid(tmp / "a");
    ASSERT_TRUE(uuid.has_value());
    EXPECT_TRUE(same_drive_identity(*uuid, quivane::platform::file_system_id_text(*id))) << *uuid;
}

}  // namespace file_system_id_test
