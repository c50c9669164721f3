#include "core/platform/eject.hpp"
#include "core/platform/free_space.hpp"
#include "core/platform/mount_table.hpp"
#include "core/platform/volumes.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace fs = std::filesystem;
using namespace quivane::platform;
using quivane::test::TempDir;
using quivane::test::write_file;

TEST(MountTable, ParsesEscapesOptionalFieldsAndStackedMounts) {
    const std::string text =
        "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard\n"
        "garbage line\n"
        "101 28 8:17 / /media/u/NO\\040NAME rw,nosuid,nodev shared:301 master:2 - vfat /dev/sdb1 rw,uid=1000\n"
        "102 28 0:45 / /media/u/NO\\040NAME ro,relatime - tmpfs tmpfs ro\n"
        "103 28 0:46 / /media/u/back\\134slash\\011tab rw - fuse.sshfs host:/x rw\n";
    auto table = parse_mountinfo(text);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[1].major, 8u);
    EXPECT_EQ(table[1].minor, 17u);
    EXPECT_EQ(table[1].mount_point, fs::path("/media/u/NO NAME"));
    EXPECT_EQ(table[1].filesystem, "vfat");
    EXPECT_EQ(table[1].source, "/dev/sdb1");
    EXPECT_EQ(table[1].super_options, "rw,uid=1000");
    EXPECT_EQ(table[3].mount_point, fs::path("/media/u/back\\slash\ttab"));

    // A mount on top of another hides it: the last one wins.
    auto visible = find_mount(table, "/media/u/NO NAME");
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->filesystem, "tmpfs");
    EXPECT_FALSE(find_mount(table, "/media/u"));

    EXPECT_TRUE(has_mount_option("rw,ro,relatime", "ro"));
    EXPECT_FALSE(has_mount_option("rw,errors=remount-ro", "ro"));
}

namespace {

// Device nodes that exist only in the test: the machine's own /dev is never looked at.
class FakeBlockDevices final : public BlockDevices {
public:
    std::optional<dev_t> device_number(const fs::path& node) override {
        asked.insert(node);
        const auto it = numbers.find(node);
        if (it == numbers.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> superblock_uuid(const fs::path& node) override {
        asked.insert(node);
        const auto it = uuids.find(node);
        if (it == uuids.end()) return std::nullopt;
        return it->second;
    }

    std::map<fs::path, dev_t> numbers;
    std::map<fs::path, std::string> uuids;
    std::set<fs::path> asked;
};

// A fake /sys, /dev, /dev/disk/by-uuid and mount table in a temporary folder, laid out the way the kernel and udev
// lay out the real ones.
class FakeSystem {
public:
    FakeSystem() {
        fs::create_directories(tmp_ / "sys" / "dev" / "block");
        fs::create_directories(tmp_ / "by-uuid");
        fs::create_directories(tmp_ / "media");
    }

    // Adds a block device at `device_path` (below sys/devices) with the disk's attributes; `partition` adds a
    // partition folder inside it and mounts that, else the whole disk is mounted. Returns the mount point.
    fs::path add(const std::string& volume, const std::string& device_path, const std::string& disk_removable,
                 const std::string& partition, const std::string& number, const std::string& fstype,
                 const std::string& options = "rw,nosuid", const std::string& uuid = {}) {
        fs::path disk = tmp_ / "sys" / "devices" / device_path;
        write_file(disk / "removable", disk_removable + "\n");
        write_file(disk / "ro", "0\n");
        fs::path dev = disk;
        if (!partition.empty()) {
            dev = disk / partition;
            write_file(dev / "partition", "1\n");
            write_file(dev / "ro", "0\n");
        }
        fs::create_directory_symlink(dev, tmp_ / "sys" / "dev" / "block" / number);
        const std::string kernel_name = dev.filename().native();
        if (!uuid.empty()) fs::create_symlink("../../" + kernel_name, tmp_ / "by-uuid" / uuid);
        return mount_at(volume, number, fstype, "/dev/" + kernel_name, options);
    }

    // Mounts `source` with device number `number` at the volume folder `volume`.
    fs::path mount_at(const std::string& volume, const std::string& number, const std::string& fstype,
                      const std::string& source, const std::string& options = "rw,nosuid") {
        fs::path mount = tmp_ / "media" / volume;
        fs::create_directories(mount);
        std::string escaped;
        for (char ch : mount.native())
            escaped += ch == ' ' ? std::string("\\040") : std::string(1, ch);
        mountinfo_ += "200 28 " + number + " / " + escaped + " " + options + " shared:9 - " + fstype + " " + source +
                      " " + options + "\n";
        write_file(tmp_ / "mountinfo", mountinfo_);
        return mount;
    }

    fs::path sys_devices() const { return tmp_ / "sys" / "devices"; }
    LinuxVolumes volumes() const {
        return LinuxVolumes({tmp_ / "mountinfo", tmp_ / "sys" / "dev" / "block", tmp_ / "by-uuid"}, devices);
    }

    std::shared_ptr<FakeBlockDevices> devices = std::make_shared<FakeBlockDevices>();
    fs::path operator/(const fs::path& rel) const { return tmp_ / rel; }

private:
    TempDir tmp_;
    std::string mountinfo_;
};

}  // namespace

// Every fact comes from what the test sets up: the mount table, sysfs, the by-uuid links and the device nodes with
// their superblocks. A device of the machine that happens to carry a fake's device number (a disk image attached
// at /dev/loop3) is never read.
TEST(LinuxVolumes, FactsComeFromTheMountTableSysfsUuidLinksAndSuperblocks) {
    FakeSystem sys;
    const std::string usb = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
    const std::string mmc = "pci0000:00/0000:00:1c.0/0000:02:00.0/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0";
    const std::string sata = "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
    const std::string tb = "pci0000:00/0000:00:07.0/0000:05:00.0/nvme/nvme0/nvme0n1";

    fs::path reader = sys.add("NO NAME", usb, "1", "sdb1", "8:17", "exfat", "rw,nosuid", "1234-ABCD");
    fs::path sd = sys.add("EOS_DIGITAL", mmc, "0", "mmcblk0p1", "179:1", "vfat");
    write_file(sys.sys_devices() / "pci0000:00/0000:00:1c.0/0000:02:00.0/mmc_host/mmc0/mmc0:aaaa/type", "SD\n");
    fs::create_directory_symlink("../../../mmc0:aaaa", sys.sys_devices() / mmc / "device");
    fs::path image = sys.add("Installer", "virtual/block/loop3", "0", "", "7:3", "hfsplus", "ro,nodev");
    fs::path internal = sys.add("Data", sata, "0", "sda2", "8:2", "ext4", "rw", "0f1e2d3c-aaaa-bbbb-cccc-123456789abc");
    fs::path ssd = sys.add("T7", "pci0000:00/0000:00:14.0/usb3/3-2/3-2:1.0/host7/target7:0:0/7:0:0:0/block/sdc", "0",
                           "sdc1", "8:33", "exfat");
    fs::path thunderbolt = sys.add("Raid", tb, "0", "nvme0n1p1", "259:1", "ext4");
    write_file(sys.sys_devices() / "pci0000:00/0000:00:07.0/0000:05:00.0/removable", "removable\n");
    fs::path locked = sys.add("LOCKED", "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host8/target8:0:0/8:0:0:0/block/sdd",
                              "1", "sdd1", "8:49", "vfat");
    write_file(sys.sys_devices() / "pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host8/target8:0:0/8:0:0:0/block/sdd/ro",
               "1\n");
    // Without a by-uuid link the superblock names the file system.
    sys.devices->uuids["/dev/mmcblk0p1"] = "3031-3233";
    // A file system with an anonymous device number (btrfs): its mount source names the device node.
    sys.add("pool-device", "pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host9/target9:0:0/9:0:0:0/block/sde", "0", "sde1",
            "8:65", "btrfs");
    fs::path pool = sys.mount_at("Pool", "0:55", "btrfs", "/dev/sde1");
    sys.devices->numbers["/dev/sde1"] = makedev(8, 65);
    sys.devices->uuids["/dev/sde1"] = "6a2c5d3e-1111-2222-3333-444455556666";

    struct Case {
        fs::path mount;
        VolumeFacts expected;
    };
    const Case cases[] = {
        {reader, {.filesystem = "exfat", .volume_uuid = "1234-ABCD", .removable_media = true, .external = true}},
        // A built-in SD reader calls its disk fixed; the SD card in it is removable all the same.
        {sd, {.filesystem = "vfat", .volume_uuid = "3031-3233", .removable_media = true, .external = false}},
        {image, {.filesystem = "hfsplus", .removable_media = false, .disk_image = true, .volume_read_only = true}},
        {internal,
         {.filesystem = "ext4",
          .volume_uuid = "0f1e2d3c-aaaa-bbbb-cccc-123456789abc",
          .removable_media = false,
          .external = false}},
        {ssd, {.filesystem = "exfat", .removable_media = false, .external = true}},
        {thunderbolt, {.filesystem = "ext4", .removable_media = false, .external = true}},
        {locked, {.filesystem = "vfat", .removable_media = true, .external = true, .media_read_only = true}},
        {pool,
         {.filesystem = "btrfs",
          .volume_uuid = "6a2c5d3e-1111-2222-3333-444455556666",
          .removable_media = false,
          .external = true}},
    };
    LinuxVolumes volumes = sys.volumes();
    for (const Case& c : cases) {
        auto facts = volumes.facts(c.mount);
        ASSERT_TRUE(facts) << c.mount;
        EXPECT_EQ(*facts, c.expected) << c.mount;
    }
    // The image's superblock was asked for through the fake, which knows none.
    EXPECT_TRUE(sys.devices->asked.contains("/dev/loop3"));

    // A link to a mount point reaches it; folders that are not mount points, and mounts with no block device
    // behind them, have no facts.
    fs::create_directory_symlink(reader, sys / "link");
    EXPECT_EQ(volumes.facts(sys / "link"), volumes.facts(reader));
    fs::create_directories(reader / "DCIM");
    EXPECT_FALSE(volumes.facts(reader / "DCIM"));
    EXPECT_FALSE(volumes.facts(sys / "missing"));
    fs::create_directories(sys / "media" / "share");
    write_file(sys / "mountinfo",
               "300 28 0:77 / " + (sys / "media" / "share").native() + " rw - cifs //nas/share rw\n");
    EXPECT_FALSE(volumes.facts(sys / "media" / "share"));
}

TEST(LinuxVolumes, AFoldersFileSystemUuidComesFromTheSameSources) {
    FakeSystem sys;
    struct stat st {};
    ASSERT_EQ(::stat((sys / "media").c_str(), &st), 0);
    const std::string number = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const fs::path drive = sys.add("Shuttle", "virtual/block/loop7", "0", "", number, "exfat");
    fs::create_directories(drive / "Job" / "A001");

    EXPECT_EQ(sys.volumes().file_system_uuid(drive / "Job" / "A001"), std::nullopt);
    sys.devices->uuids["/dev/loop7"] = "FB23-EC02";
    EXPECT_EQ(sys.volumes().file_system_uuid(drive / "Job" / "A001"), "FB23-EC02");
    fs::create_symlink("../../loop7", sys / "by-uuid" / "0123-4567");
    EXPECT_EQ(sys.volumes().file_system_uuid(drive / "Job" / "A001"), "0123-4567") << "the by-uuid name comes first";
}

TEST(LinuxVolumes, DefaultVolumesRootIsTheUsersMediaFolder) {
    quivane::test::ScopedEnv user("USER", "quivane-nobody");
    EXPECT_EQ(default_volumes_root(), fs::path("/run/media/quivane-nobody"));
}

TEST(LinuxFreeSpace, AnswersForExistingPathsOnly) {
    TempDir tmp;
    LinuxFreeSpace free_space;
    auto here = free_space.available_bytes(tmp.path());
    ASSERT_TRUE(here);
    ASSERT_TRUE(here->has_value());
    EXPECT_GT(**here, 0u);
    auto missing = free_space.available_bytes(tmp / "missing");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

TEST(LinuxEject, RefusesWhatTheMountTableDoesNotListWithoutRunningAnything) {
    TempDir tmp;
    fs::create_directories(tmp / "CARD");
    write_file(tmp / "mountinfo", "28 1 254:0 / / rw - ext4 /dev/vda rw\n");
    LinuxEject eject(tmp / "mountinfo");
    auto result = eject.eject(tmp / "CARD");
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().start_error);
    EXPECT_EQ(result.error().error_output, "not a mount point");
}

TEST(LinuxEject, AFailedUnmountNamesTheToolThatRanAndItsReason) {
    TempDir tmp;
    const fs::path point = tmp / "CARD";
    fs::create_directories(point);
    if (::mount("quivane-test", point.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path point;
        ~Unmount() { (void)::umount2(point.c_str(), MNT_DETACH); }
    } unmount{point};
    write_file(point / "open.txt", "held");
    const int held = ::open((point / "open.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    LinuxEject eject;
    auto busy = eject.eject(point);
    ::close(held);
    ASSERT_FALSE(busy);
    EXPECT_FALSE(busy.error().start_error);
    // A tmpfs has no block device: umount ran, and refused because a file is open on the volume.
    EXPECT_EQ(busy.error().command, "umount");
    EXPECT_NE(busy.error().error_output.find("busy"), std::string::npos) << busy.error().error_output;

    ASSERT_TRUE(eject.eject(point)) << "the volume is free now";
    EXPECT_FALSE(fs::exists(point / "open.txt"));
}
