// Which drive a root was chosen on, and the making of a safety backup's root on it: the volume a root really lies
// in, and a backup folder made only inside a folder that exists, so a drive that is gone never turns into a folder
// on the system disk.
#include "core/offload/drive_record.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/base/file_issues.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;

// Which volume a destination was chosen on: the first folder under the volumes root the root lies in, also when the
// root reaches it through a link (its nearest existing folder resolved, a trailing separator or missing names after
// it); none for a root elsewhere or a relative one.
TEST(ChosenDrive, IsTheVolumeTheRootReallyLiesIn) {
    test::TempDir tmp;
    const fs::path volumes = tmp / "vols";
    fs::create_directories(volumes / "RAID");
    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(volumes / "RAID", tmp / "lnk");
    const fs::path real_raid = fs::canonical(volumes) / "RAID";
    const std::pair<fs::path, std::optional<fs::path>> cases[] = {
        {volumes / "RAID" / "Job", volumes / "RAID"},
        {tmp / "lnk" / "Job" / "Day 1", real_raid},
        {(tmp / "lnk").native() + "/", real_raid},
        {tmp / "elsewhere" / "Job", std::nullopt},
        {"relative/Job", std::nullopt},
    };
    for (const auto& [root, mount_point] : cases) {
        EXPECT_EQ(chosen_drive_for(root, volumes, std::nullopt).mount_point, mount_point) << root;
    }
    EXPECT_EQ(chosen_drive_for(tmp / "lnk", volumes, " U-1 ").volume_uuid, "U-1");
    EXPECT_FALSE(chosen_drive_for(tmp / "lnk", volumes, " \t").volume_uuid);
}

// The safety backup's folder is made as the primary's is, every missing folder of it; a file where it would go, or a
// drive that is gone, leaves the backup out with the reason, and nothing is made.
TEST(BackupRoot, IsMadeAsThePrimarysIsUnlessItsDriveIsGone) {
    test::TempDir tmp;
    fs::create_directory(tmp / "backup-drive");
    test::write_file(tmp / "a-file", "x");

    EXPECT_TRUE(make_backup_root_and_record_drive(tmp / "backup-drive"));  // there already
    auto made = make_backup_root_and_record_drive(tmp / "backup-drive" / "Mirror");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_FALSE(made->gone());
    EXPECT_TRUE(fs::is_directory(tmp / "backup-drive" / "Mirror"));
    EXPECT_TRUE(make_backup_root_and_record_drive((tmp / "backup-drive" / "Trailing/").native()));
    EXPECT_TRUE(fs::is_directory(tmp / "backup-drive" / "Trailing"));

    auto deep = make_backup_root_and_record_drive(tmp / "backup-drive" / "Shoot" / "Day 1" / "Mirror");
    ASSERT_TRUE(deep) << deep.error().message;
    EXPECT_TRUE(fs::is_directory(tmp / "backup-drive" / "Shoot" / "Day 1" / "Mirror"));

    // Chosen on a volume that is not there: nothing is made.
    fs::create_directories(tmp / "vols");
    const fs::path unplugged = tmp / "vols" / "UNPLUGGED" / "Mirror";
    auto gone = make_backup_root_and_record_drive(unplugged, chosen_drive_for(unplugged, tmp / "vols", std::nullopt));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().reason, FileIssueReason::DestDisconnected);
    EXPECT_FALSE(fs::exists(tmp / "vols" / "UNPLUGGED"));

    auto file = make_backup_root_and_record_drive(tmp / "a-file");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "the safety backup path is not a folder");
    EXPECT_EQ(file.error().reason, FileIssueReason::DestWriteError);
    auto below_file = make_backup_root_and_record_drive(tmp / "a-file" / "Mirror");
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error().reason, FileIssueReason::DestWriteError);

    // Chosen on a volume whose folder is no mount point: the folder an unmount leaves behind gets nothing.
    fs::create_directories(tmp / "vols" / "SPARE");
    auto unmounted = make_backup_root_and_record_drive(
        tmp / "vols" / "SPARE" / "Mirror",
        chosen_drive_for(tmp / "vols" / "SPARE" / "Mirror", tmp / "vols", std::nullopt));
    ASSERT_FALSE(unmounted);
    EXPECT_EQ(unmounted.error().reason, FileIssueReason::DestDisconnected);
    EXPECT_TRUE(fs::is_empty(tmp / "vols" / "SPARE"));
}

}  // namespace
}  // namespace quivane
