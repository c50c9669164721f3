#include "core/platform/file_flags.hpp"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace quivane::platform {

namespace {

constexpr long kMsdosSuperMagic = 0x4d44;

bool on_fat(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == kMsdosSuperMagic;
}

// An open descriptor when `path` lies on a FAT file system, else -1.
int open_on_fat(const std::filesystem::path& path) {
    // A name with a NUL byte cannot reach the system; it has no attributes to read or set.
    if (path.native().find('\0') != std::string::npos) return -1;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    if (!on_fat(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the FAT file open as `fd` carries the hidden attribute.
bool fat_hidden(int fd) {
    std::uint32_t attributes = 0;
    return ::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0 && (attributes & ATTR_HIDDEN) != 0;
}

class FatFileFlags final : public FileFlags {
public:
    bool hidden(const std::filesystem::path& path) override;
    bool hidden(const std::filesystem::path& path, int fd) override;
    bool keeps_hidden(int fd) override { return on_fat(fd); }
    void set_hidden(const std::filesystem::path& path) override;
};

}  // namespace

bool FatFileFlags::hidden(const std::filesystem::path& path) {
    int fd = open_on_fat(path);
    if (fd < 0) return false;
    const bool hidden = fat_hidden(fd);
    ::close(fd);
    return hidden;
}

bool FatFileFlags::hidden(const std::filesystem::path& /*path*/, int fd) { return on_fat(fd) && fat_hidden(fd); }

void FatFileFlags::set_hidden(const std::filesystem::path& path) {
    int fd = open_on_fat(path);
    if (fd < 0) return;
    std::uint32_t attributes = 0;
    if (::ioctl(fd, FAT_IOCTL_GET_ATTRIBUTES, &attributes) == 0 && (attributes & ATTR_HIDDEN) == 0) {
        attributes |= ATTR_HIDDEN;
        (void)::ioctl(fd, FAT_IOCTL_SET_ATTRIBUTES, &attributes);
    }
    ::close(fd);
}

template <>
FileFlags& default_instance<FileFlags>() {
    static FatFileFlags* const flags = new FatFileFlags;
    return *flags;
}

}  // namespace quivane::platform
