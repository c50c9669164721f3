// A real drive in an image file, attached to a loop device and mounted: ext4, so a test can change a file's bytes on
// the medium while the file system still holds its old pages in memory (what a failing block or a drive written
// behind the cache's back gives), or exFAT through its FUSE driver, a file system that folds letter case as the
// usual shuttle drives do, or btrfs, whose subvolumes a drive mounts apart (each with a device number of its own).
// Needs root and loop devices (and for exFAT mkfs.exfat and mount.exfat-fuse, for btrfs mkfs.btrfs); `mounted()`
// is false (with the reason in `why()`) where they cannot be had, and the test skips. Unmounted and detached when it
// goes, also when the test failed. ext4 keeps no blocks for root alone: the tests run as root, and what a drive
// has free is then what any user may write.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quivane::test {

class LoopDrive {
public:
    enum class Format { Ext4, Exfat, Btrfs };

    // Makes a `mib` MiB image of `format` at `image` and mounts it at `mount_point` (made when missing); exFAT with
    // clusters of `cluster_kib` KiB where given (a large drive's 128 KiB), else mkfs's own for its size. For exFAT,
    // `fuse_options` go to its driver ("allow_other,uid=65534": a drive another user may use, as a desktop mounts it).
    LoopDrive(std::filesystem::path image, std::filesystem::path mount_point, unsigned mib, Format format,
              std::string fuse_options)
        : LoopDrive(std::move(image), std::move(mount_point), mib, format, 0, std::move(fuse_options)) {}
    LoopDrive(std::filesystem::path image, std::filesystem::path mount_point, unsigned mib = 32,
              Format format = Format::Ext4, unsigned cluster_kib = 0, std::string fuse_options = {})
        : image_(std::move(image)),
          mount_point_(std::move(mount_point)),
          format_(format),
          fuse_options_(std::move(fuse_options)) {
        std::filesystem::create_directories(mount_point_);
        { std::ofstream out(image_, std::ios::binary); }
        if (::truncate(image_.c_str(), static_cast<off_t>(mib) * 1024 * 1024) != 0) {
            why_ = "cannot size the image: " + std::string(std::strerror(errno));
            return;
        }
        const char* const tool = format == Format::Exfat   ? "mkfs.exfat"
                                 : format == Format::Btrfs ? "mkfs.btrfs"
                                                           : "mkfs.ext4";
        const std::string cluster = std::to_string(cluster_kib) + "K";
        if (format == Format::Exfat   ? cluster_kib != 0 ? !run({tool, "-c", cluster.c_str(), image_.string()})
                                                         : !run({tool, image_.string()})
              : format == Format::Btrfs ? !run({tool, "-q", "-f", image_.string()})
                                      : !run({tool, "-q", "-F", "-b", "4096", "-m", "0", image_.string()})) {
            why_ = std::string(tool) + " failed or is missing";
            return;
        }
        image_fd_ = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (image_fd_ < 0 || control < 0) {
            why_ = "no loop devices: " + std::string(std::strerror(errno));
            if (control >= 0) ::close(control);
            return;
        }
        // Another test may take the free device between asking for it and attaching to it: ask again.
        for (int tries = 0; tries < 8 && loop_fd_ < 0; ++tries) {
            const int n = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (n < 0) break;
            device_ = "/dev/loop" + std::to_string(n);
            const int fd = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) continue;
            if (::ioctl(fd, LOOP_SET_FD, image_fd_) == 0) {
                loop_fd_ = fd;
            } else {
                ::close(fd);
            }
        }
        ::close(control);
        if (loop_fd_ < 0) {
            why_ = "cannot attach a loop device: " + std::string(std::strerror(errno));
            return;
        }
        mounted_ = mount_device();
    }

    ~LoopDrive() {
        for (auto at = also_mounted_.rbegin(); at != also_mounted_.rend(); ++at)
            ::umount2(at->c_str(), MNT_DETACH);
        if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
        if (loop_fd_ >= 0) {
            ::ioctl(loop_fd_, LOOP_CLR_FD, 0);
            ::close(loop_fd_);
        }
        if (image_fd_ >= 0) ::close(image_fd_);
    }
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    bool mounted() const { return mounted_; }

    // Takes the drive away and mounts it again at `mount_point` (made when missing), as a drive plugged in again
    // that the desktop mounts at another folder: the same file system, the old folder left behind empty. False
    // (with the reason in `why()`) when it cannot be mounted there.
    bool remount_at(std::filesystem::path mount_point) {
        if (mounted_ && ::umount2(mount_point_.c_str(), 0) != 0) {
            why_ = "cannot unmount " + mount_point_.string() + ": " + std::string(std::strerror(errno));
            return false;
        }
        mounted_ = false;
        mount_point_ = std::move(mount_point);
        std::filesystem::create_directories(mount_point_);
        mounted_ = mount_device();
        return mounted_;
    }
    // Takes the drive away, as a drive unplugged: its folder is left behind empty. False (with the reason in `why()`)
    // when it cannot be unmounted.
    bool unmount() {
        if (mounted_ && ::umount2(mount_point_.c_str(), 0) != 0) {
            why_ = "cannot unmount " + mount_point_.string() + ": " + std::string(std::strerror(errno));
            return false;
        }
        mounted_ = false;
        return true;
    }
    const std::string& why() const { return why_; }

    // btrfs: makes the subvolume `name` at the top of the drive (mounted whole at its mount point). False when it
    // cannot be made.
    bool make_subvolume(const std::string& name) const {
        return format_ == Format::Btrfs && run({"btrfs", "-q", "subvolume", "create", (mount_point_ / name).string()});
    }
    // Mounts the drive once more at `at` (made when missing) with the mount's `options` ("subvol=raid"), unmounted
    // when the drive goes. False (with the reason in `why()`) when it cannot be mounted there.
    bool mount_also(const std::filesystem::path& at, const std::string& options) {
        std::filesystem::create_directories(at);
        const char* type = format_ == Format::Btrfs ? "btrfs" : "ext4";
        if (::mount(device_.c_str(), at.c_str(), type, 0, options.c_str()) != 0) {
            why_ = "cannot mount " + device_ + " at " + at.string() + ": " + std::string(std::strerror(errno));
            return false;
        }
        also_mounted_.push_back(at);
        return true;
    }
    // The loop device the drive is attached to ("/dev/loop7").
    const std::string& device() const { return device_; }

    // Changes `count` bytes at `offset` of the file whose first 4 KiB are `first_block`, on the medium only: the
    // image is written through its own descriptor, past the mounted file system's cache. False when the block is
    // not found in the image (the file is not yet on the medium, or shares its first block with another file).
    bool change_on_medium(const std::string& first_block, std::size_t offset, std::size_t count) {
        if (first_block.size() < kBlock || offset + count > kBlock) return false;
        std::vector<char> image(static_cast<std::size_t>(std::filesystem::file_size(image_)));
        if (::pread(image_fd_, image.data(), image.size(), 0) != static_cast<ssize_t>(image.size())) return false;
        std::size_t found = image.size();
        for (std::size_t at = 0; at + kBlock <= image.size(); at += kBlock) {
            if (std::memcmp(image.data() + at, first_block.data(), kBlock) != 0) continue;
            if (found != image.size()) return false;
            found = at;
        }
        if (found == image.size()) return false;
        std::string changed(first_block, offset, count);
        for (char& c : changed)
            c = static_cast<char>(~c);
        if (::pwrite(image_fd_, changed.data(), count, static_cast<off_t>(found + offset)) !=
            static_cast<ssize_t>(count)) {
            return false;
        }
        return ::fsync(image_fd_) == 0;
    }

    // Kills the user-space driver this drive's FUSE mount was made with (the exFAT driver's own process, found by
    // the device it serves), as a driver that crashes: the mount stays, and every call on it fails with "Transport
    // endpoint is not connected" from then on. False when there is no such process.
    bool kill_driver() const {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().native();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            std::vector<std::string> args;
            for (std::size_t at = 0; at < cmdline.size();) {
                const std::size_t end = std::min(cmdline.find('\0', at), cmdline.size());
                args.push_back(cmdline.substr(at, end - at));
                at = end + 1;
            }
            if (args.empty() || args[0].find("exfat") == std::string::npos) continue;
            if (std::find(args.begin(), args.end(), device_) == args.end()) continue;
            return ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL) == 0;
        }
        return false;
    }

private:
    static constexpr std::size_t kBlock = 4096;

    bool mount_device() {
        if (format_ == Format::Exfat) {
            // The FUSE driver mounts and then serves the drive from a process of its own.
            if (fuse_options_.empty()
                    ? run({"mount.exfat-fuse", device_, mount_point_.string()})
                    : run({"mount.exfat-fuse", "-o", fuse_options_, device_, mount_point_.string()})) {
                return true;
            }
            why_ = "mount.exfat-fuse failed or is missing (no FUSE here?)";
            return false;
        }
        const char* type = format_ == Format::Btrfs ? "btrfs" : "ext4";
        if (::mount(device_.c_str(), mount_point_.c_str(), type, 0, nullptr) == 0) return true;
        why_ = "cannot mount " + device_ + ": " + std::string(std::strerror(errno));
        return false;
    }

    static bool run(const std::vector<std::string>& argv) {
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::filesystem::path image_;
    std::filesystem::path mount_point_;
    Format format_;
    std::string fuse_options_;
    std::string device_;
    std::string why_;
    int image_fd_ = -1;
    int loop_fd_ = -1;
    bool mounted_ = false;
    std::vector<std::filesystem::path> also_mounted_;
};

}  // namespace quivane::test
