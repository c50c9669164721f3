/*
 * Implements FileIo with direct Linux system calls and installs it as the default seam. Path calls
 * and calls relative to a FolderAt descriptor map one to one onto open/openat, lstat/fstatat,
 * renameat2 and unlinkat, with EINTR retried for opens, reads, writes, fsync and chmod. Both
 * folder listings share one reader that hands each entry to a callback. rename_no_replace and
 * rename_no_replace_at go through file_io(), so whatever seam is installed sees their calls, and
 * fall back to a lookup and a plain rename where the file system cannot rename exclusively.
 */
#include "core/platform/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace quivane::platform {

namespace fs = std::filesystem;

namespace {

// Repeats the call while it fails with EINTR, returning any other result.
template <class F>
auto retry_eintr(F&& call) {
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

SysResult<void> status_of(int rc) {
    if (rc == 0) return {};
    return std::unexpected(errno);
}

// Lives in an unnamed namespace, so other code reaches it only through default_instance and the
// FileIo interface.
class LinuxFileIo final : public FileIo {
public:
    SysResult<int> open(const fs::path& path, int flags, mode_t mode = 0) override;
    SysResult<void> close(int fd) override;
    SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override;
    SysResult<std::size_t> pread(int fd, void* buffer, std::size_t size, std::uint64_t offset) override;
    SysResult<std::size_t> write(int fd, const void* buffer, std::size_t size) override;
    SysResult<void> fsync(int fd) override;
    void advise(int fd, Advice advice) override;
    void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) override;
    SysResult<struct stat> fstat(int fd) override;
    SysResult<struct stat> stat(const fs::path& path) override;
    SysResult<struct stat> lstat(const fs::path& path) override;
    SysResult<std::vector<std::string>> list_directory(const fs::path& path) override;
    SysResult<std::vector<ListedEntry>> list_directory_kinds(const fs::path& path) override;
    SysResult<void> chmod(const fs::path& path, mode_t mode) override;
    SysResult<void> rename_noreplace(const fs::path& from, const fs::path& to) override;
    SysResult<void> rename(const fs::path& from, const fs::path& to) override;
    SysResult<void> unlink(const fs::path& path) override;
    SysResult<int> open_at(const FolderAt& folder, const std::string& name, int flags, mode_t mode = 0) override;
    SysResult<struct stat> lstat_at(const FolderAt& folder, const std::string& name) override;
    SysResult<void> rename_noreplace_at(const FolderAt& folder, const std::string& from,
                                        const std::string& to) override;
    SysResult<void> rename_at(const FolderAt& folder, const std::string& from, const std::string& to) override;
    SysResult<void> unlink_at(const FolderAt& folder, const std::string& name) override;
    // A block device that has left /sys/dev/block is detached; anything else counts as attached.
    bool device_attached(dev_t device) override;
};

}  // namespace

SysResult<int> LinuxFileIo::open(const fs::path& path, int flags, mode_t mode) {
    int fd = retry_eintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

SysResult<void> LinuxFileIo::close(int fd) {
    // Linux releases the descriptor even when close reports EINTR, so it must not be retried.
    return status_of(::close(fd));
}

SysResult<std::size_t> LinuxFileIo::read(int fd, void* buffer, std::size_t size) {
    ssize_t n = retry_eintr([&] { return ::read(fd, buffer, size); });
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
}

SysResult<std::size_t> LinuxFileIo::pread(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    ssize_t n = retry_eintr([&] { return ::pread(fd, buffer, size, static_cast<off_t>(offset)); });
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
}

SysResult<std::size_t> LinuxFileIo::write(int fd, const void* buffer, std::size_t size) {
    ssize_t n = retry_eintr([&] { return ::write(fd, buffer, size); });
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
}

SysResult<void> LinuxFileIo::fsync(int fd) {
    return status_of(retry_eintr([&] { return ::fsync(fd); }));
}

void LinuxFileIo::advise(int fd, Advice advice) {
    // Sequential is the starting code; DontNeed and WillNeed each replace it, and offset 0 with
    // length 0 covers the whole file.
    int code = POSIX_FADV_SEQUENTIAL;
    if (advice == Advice::DontNeed) code = POSIX_FADV_DONTNEED;
    if (advice == Advice::WillNeed) code = POSIX_FADV_WILLNEED;
    (void)::posix_fadvise(fd, 0, 0, code);
}

// Queues the range's dirty pages for writing and returns at once; length 0 reaches to the end of
// the file.
void LinuxFileIo::start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

SysResult<struct stat> LinuxFileIo::fstat(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno);
    return st;
}

SysResult<struct stat> LinuxFileIo::stat(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return st;
}

SysResult<struct stat> LinuxFileIo::lstat(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
    return st;
}

namespace {

// Each entry of the folder at `path` but "." and "..", handed to `take` in the order the file system lists them.
template <class Take>
SysResult<void> read_folder(const fs::path& path, Take take) {
    // O_DIRECTORY makes a path that is not a folder fail here with ENOTDIR rather than at the
    // first read.
    const int fd = retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return std::unexpected(errno);
    struct DirCloser {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    // On success the DIR owns fd and closedir closes it; on failure fd is still ours, so it is
    // closed by hand, with errno saved before that close.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(err);
    }
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first to tell
        // them apart: still 0 means the listing is complete.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            // The entries handed out so far are dropped with this error: both callers return their
            // vector only on success, so a partial listing never escapes.
            if (errno != 0) return std::unexpected(errno);
            return {};
        }
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") take(*entry, name);
    }
}

}  // namespace

// The fallback for implementations whose listing tells no kinds: every name is marked Unknown, so
// a walk looks each one up itself.
SysResult<std::vector<ListedEntry>> FileIo::list_directory_kinds(const fs::path& path) {
    auto names = list_directory(path);
    if (!names) return std::unexpected(names.error());
    std::vector<ListedEntry> entries;
    entries.reserve(names->size());
    for (std::string& name : *names)
        entries.push_back(ListedEntry{std::move(name), ListedEntry::Kind::Unknown});
    return entries;
}

SysResult<std::vector<std::string>> LinuxFileIo::list_directory(const fs::path& path) {
    std::vector<std::string> names;
    auto read = read_folder(path, [&](const dirent&, std::string_view name) { names.emplace_back(name); });
    if (!read) return std::unexpected(read.error());
    return names;
}

SysResult<std::vector<ListedEntry>> LinuxFileIo::list_directory_kinds(const fs::path& path) {
    std::vector<ListedEntry> entries;
    auto read = read_folder(path, [&](const dirent& entry, std::string_view name) {
        // DT_DIR becomes Folder and DT_UNKNOWN, which some file systems report for every entry,
        // stays Unknown; every other type, a symbolic link included, is Other.
        const ListedEntry::Kind kind = entry.d_type == DT_DIR       ? ListedEntry::Kind::Folder
                                       : entry.d_type == DT_UNKNOWN ? ListedEntry::Kind::Unknown
                                                                    : ListedEntry::Kind::Other;
        entries.push_back(ListedEntry{std::string(name), kind});
    });
    if (!read) return std::unexpected(read.error());
    return entries;
}

SysResult<void> LinuxFileIo::chmod(const fs::path& path, mode_t mode) {
    return status_of(retry_eintr([&] { return ::chmod(path.c_str(), mode); }));
}

SysResult<void> LinuxFileIo::rename_noreplace(const fs::path& from, const fs::path& to) {
    return status_of(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

SysResult<void> LinuxFileIo::rename(const fs::path& from, const fs::path& to) {
    return status_of(::rename(from.c_str(), to.c_str()));
}

SysResult<void> LinuxFileIo::unlink(const fs::path& path) { return status_of(::unlink(path.c_str())); }

SysResult<int> LinuxFileIo::open_at(const FolderAt& folder, const std::string& name, int flags, mode_t mode) {
    // Only the folder's descriptor takes part in the call; folder.path does not.
    int fd = retry_eintr([&] { return ::openat(folder.fd, name.c_str(), flags | O_CLOEXEC, mode); });
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

SysResult<struct stat> LinuxFileIo::lstat_at(const FolderAt& folder, const std::string& name) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW describes a link itself rather than its target.
    if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    return st;
}

SysResult<void> LinuxFileIo::rename_noreplace_at(const FolderAt& folder, const std::string& from,
                                                 const std::string& to) {
    return status_of(::renameat2(folder.fd, from.c_str(), folder.fd, to.c_str(), RENAME_NOREPLACE));
}

SysResult<void> LinuxFileIo::rename_at(const FolderAt& folder, const std::string& from, const std::string& to) {
    return status_of(::renameat(folder.fd, from.c_str(), folder.fd, to.c_str()));
}

SysResult<void> LinuxFileIo::unlink_at(const FolderAt& folder, const std::string& name) {
    // Flag 0 removes only non-folders; a folder answers EISDIR.
    return status_of(::unlinkat(folder.fd, name.c_str(), 0));
}

bool LinuxFileIo::device_attached(dev_t device) {
    // File systems without a block device (major 0: tmpfs, btrfs subvolumes, FUSE) cannot be told apart this way,
    // nor can any device when sysfs is not mounted.
    if (::major(device) == 0) return true;
    struct stat st {};
    // Whether sysfs is mounted is checked only on the first call and kept for the life of the
    // process.
    static const bool sysfs = ::stat("/sys/dev/block", &st) == 0;
    if (!sysfs) return true;
    char name[64];
    // A device 8:1, for instance, is looked for at /sys/dev/block/8:1; only ENOENT shows it gone,
    // and any other lookup error leaves it attached.
    std::snprintf(name, sizeof name, "/sys/dev/block/%u:%u", ::major(device), ::minor(device));
    if (::lstat(name, &st) == 0) return true;
    return errno != ENOENT;
}

template <>
FileIo& default_instance<FileIo>() {
    // Allocated once and never destroyed, so code running during static destruction can still
    // reach it.
    static LinuxFileIo* const io = new LinuxFileIo;
    return *io;
}

SysResult<void> rename_no_replace(const fs::path& from, const fs::path& to) {
    FileIo& io = file_io();
    auto renamed = io.rename_noreplace(from, to);
    // Success, and any error other than the three meaning the file system cannot rename
    // exclusively, such as EEXIST, is returned as it is.
    if (renamed || (renamed.error() != EINVAL && renamed.error() != ENOSYS && renamed.error() != ENOTSUP)) {
        return renamed;
    }
    // An existing name at `to`, even a link, yields EEXIST; a lookup error other than ENOENT is
    // returned; only a missing name goes on to the plain rename.
    auto existing = io.lstat(to);
    if (existing) return std::unexpected(EEXIST);
    if (existing.error() != ENOENT) return std::unexpected(existing.error());
    return io.rename(from, to);
}

SysResult<void> rename_no_replace_at(const FolderAt& folder, const std::string& from, const std::string& to) {
    FileIo& io = file_io();
    // The same decision as rename_no_replace, with the names looked up and renamed inside the open
    // folder.
    auto renamed = io.rename_noreplace_at(folder, from, to);
    if (renamed || (renamed.error() != EINVAL && renamed.error() != ENOSYS && renamed.error() != ENOTSUP)) {
        return renamed;
    }
    auto existing = io.lstat_at(folder, to);
    if (existing) return std::unexpected(EEXIST);
    if (existing.error() != ENOENT) return std::unexpected(existing.error());
    return io.rename_at(folder, from, to);
}

}  // namespace quivane::platform
