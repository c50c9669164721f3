/*
 * Issues the Linux system calls of LinuxFileIo, each failure returned as errno, and layers
 * FaultyFileIo over them for tests. FaultyFileIo records the path of each descriptor it opens,
 * then checks opens, reads, writes, stats and exclusive renames against faults matched by path
 * prefix before handing the call on. Only descriptors opened through FaultyFileIo::open carry a
 * path, so only they can be faulted or counted. One mutex guards every list, counter and record;
 * it is released during each real system call and taken again to record the result.
 */
#include "core/platform/file_io.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace quivane::platform {

namespace fs = std::filesystem;

namespace {

// Repeats the call while it fails with EINTR and returns any other result, with errno as that call
// left it.
template <class F>
auto retry_eintr(F&& call) {
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

// 0 becomes success; any other return code becomes the errno the failing call left.
SysResult<void> status_of(int rc) {
    if (rc == 0) return {};
    return std::unexpected(errno);
}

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

SysResult<void> LinuxFileIo::fsync(int fd) { return status_of(retry_eintr([&] { return ::fsync(fd); })); }

// Offset 0 with length 0 covers the whole file, and every advice other than Sequential is sent as
// POSIX_FADV_DONTNEED; the result is dropped, as for any hint.
void LinuxFileIo::advise(int fd, Advice advice) {
    (void)::posix_fadvise(fd, 0, 0, advice == Advice::Sequential ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_DONTNEED);
}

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

// RENAME_NOREPLACE makes the kernel refuse with EEXIST when `to` exists; file systems without it
// answer EINVAL.
SysResult<void> LinuxFileIo::rename_noreplace(const fs::path& from, const fs::path& to) {
    return status_of(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

SysResult<void> LinuxFileIo::rename(const fs::path& from, const fs::path& to) {
    return status_of(::rename(from.c_str(), to.c_str()));
}

SysResult<void> LinuxFileIo::unlink(const fs::path& path) { return status_of(::unlink(path.c_str())); }

bool LinuxFileIo::device_attached(dev_t device) {
    // File systems without a block device (major 0: tmpfs, btrfs subvolumes, FUSE) cannot be told apart this way,
    // nor can any device when sysfs is not mounted.
    if (::major(device) == 0) return true;
    // The sysfs check is repeated on every call rather than kept.
    struct stat st {};
    if (::stat("/sys/dev/block", &st) != 0) return true;
    char name[64];
    // A device 8:1, for instance, is looked for at /sys/dev/block/8:1; only ENOENT shows it gone,
    // and any other lookup error leaves it attached.
    std::snprintf(name, sizeof name, "/sys/dev/block/%u:%u", ::major(device), ::minor(device));
    if (::lstat(name, &st) == 0) return true;
    return errno != ENOENT;
}

template <>
FileIo& default_instance<FileIo>() {
    static LinuxFileIo io;
    return io;
}

// ---- FaultyFileIo ----

bool FaultyFileIo::under(const std::string& path, const std::string& prefix) {
    // A prefix matches a whole path or a leading run of its components: with prefix /a/b, the
    // paths /a/b and /a/b/c match but /a/bc does not; a prefix ending in / matches any path that
    // starts with it.
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || path[prefix.size()] == '/' || (!prefix.empty() && prefix.back() == '/');
}

bool FaultyFileIo::vanished_locked(const std::string& path) const {
    for (const auto& prefix : vanished_) {
        if (under(path, prefix)) return true;
    }
    return false;
}

// Detach::None changes nothing. Any other mode records the folder's device, so device_attached
// reports it gone, and Vanish also makes open, stat and lstat answer ENOENT under the folder.
void FaultyFileIo::detach_locked(const std::string& prefix, Detach how) {
    if (how == Detach::None) return;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) detached_devices_.insert(st.st_dev);
    if (how == Detach::Vanish) vanished_.push_back(prefix);
    // Descriptors already open under the folder fail from now on, as those of a pulled card do.
    read_faults_.push_back(Fault{prefix, 0, EIO, Detach::None});
    write_faults_.push_back(Fault{prefix, 0, EIO, Detach::None});
}

const FaultyFileIo::Fault* FaultyFileIo::fault_for_locked(const std::vector<Fault>& faults,
                                                         const std::string& path) const {
    // Faults are tried in the order they were added and the first whose prefix matches wins, so
    // the EIO faults a detach appends only reach paths that no earlier fault covers.
    for (const auto& f : faults) {
        if (under(path, f.prefix)) return &f;
    }
    return nullptr;
}

// after_bytes counts bytes taken through one descriptor by read, not pread; once that many are
// read, every further read fails with `error`, and each such failure performs `detach` again.
void FaultyFileIo::fail_reads(const fs::path& prefix, std::uint64_t after_bytes, int error, Detach detach) {
    std::lock_guard lock(mutex_);
    read_faults_.push_back(Fault{prefix.string(), after_bytes, error, detach});
}

void FaultyFileIo::fail_writes(const fs::path& prefix, std::uint64_t after_bytes, int error, Detach detach) {
    std::lock_guard lock(mutex_);
    write_faults_.push_back(Fault{prefix.string(), after_bytes, error, detach});
}

void FaultyFileIo::fail_opens(const fs::path& prefix, int error) {
    std::lock_guard lock(mutex_);
    open_faults_.emplace_back(prefix.string(), error);
}

// 0 turns the injection off; any other value makes every rename_noreplace fail with it.
void FaultyFileIo::fail_rename_noreplace(int error) {
    std::lock_guard lock(mutex_);
    rename_noreplace_error_ = error;
}

void FaultyFileIo::detach(const fs::path& prefix, Detach how) {
    std::lock_guard lock(mutex_);
    detach_locked(prefix.string(), how);
}

// Sums bytes from both read and pread, per path, including files that have since been closed.
std::uint64_t FaultyFileIo::bytes_read_under(const fs::path& prefix) const {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const auto& [path, n] : bytes_read_) {
        if (under(path, prefix.string())) total += n;
    }
    return total;
}

std::uint64_t FaultyFileIo::opens_under(const fs::path& prefix) const {
    std::lock_guard lock(mutex_);
    std::uint64_t total = 0;
    for (const auto& [path, n] : opens_) {
        if (under(path, prefix.string())) total += n;
    }
    return total;
}

SysResult<int> FaultyFileIo::open(const fs::path& path, int flags, mode_t mode) {
    const std::string p = path.string();
    {
        std::lock_guard lock(mutex_);
        // A vanished folder answers ENOENT first, then the first open fault covering the path,
        // before any real open is tried.
        if (vanished_locked(p)) return std::unexpected(ENOENT);
        for (const auto& [prefix, error] : open_faults_) {
            if (under(p, prefix)) return std::unexpected(error);
        }
    }
    auto fd = LinuxFileIo::open(path, flags, mode);
    if (fd) {
        std::lock_guard lock(mutex_);
        open_files_[*fd] = OpenFile{p};
        ++opens_[p];
    }
    return fd;
}

SysResult<void> FaultyFileIo::close(int fd) {
    {
        std::lock_guard lock(mutex_);
        // The record goes before the real close: once the number is released another open may
        // receive it, and an erase made after that would remove the new descriptor's record.
        open_files_.erase(fd);
    }
    return LinuxFileIo::close(fd);
}

SysResult<std::size_t> FaultyFileIo::read(int fd, void* buffer, std::size_t size) {
    bool tracked = false;
    {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) {
            if (const Fault* f = fault_for_locked(read_faults_, it->second.path)) {
                // With after_bytes 100 and 60 read so far, a 4096-byte request is cut to 40; the
                // next read sees 100 >= 100 and fails, as does each one after, since the count no
                // longer grows.
                if (it->second.read >= f->after_bytes) {
                    const Fault fired = *f;  // detaching adds faults, which may move this one
                    detach_locked(fired.prefix, fired.detach);
                    return std::unexpected(fired.error);
                }
                // Stop exactly at the fault's offset, so the failing read comes where the test put it.
                size = static_cast<std::size_t>(std::min<std::uint64_t>(size, f->after_bytes - it->second.read));
            }
            tracked = true;
        }
    }
    // The record is looked up again after the unlocked read, because a close on another thread may
    // have removed it meanwhile.
    auto n = LinuxFileIo::read(fd, buffer, size);
    if (n && tracked) {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) {
            it->second.read += *n;
            bytes_read_[it->second.path] += *n;
        }
    }
    return n;
}

SysResult<std::size_t> FaultyFileIo::pread(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        // pread only checks whether the folder vanished, answering EIO; read faults and the
        // per-descriptor read count do not apply to it.
        if (it != open_files_.end() && vanished_locked(it->second.path)) return std::unexpected(EIO);
    }
    auto n = LinuxFileIo::pread(fd, buffer, size, offset);
    if (n) {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) bytes_read_[it->second.path] += *n;
    }
    return n;
}

SysResult<std::size_t> FaultyFileIo::write(int fd, const void* buffer, std::size_t size) {
    {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) {
            if (const Fault* f = fault_for_locked(write_faults_, it->second.path)) {
                // Writes mirror reads: the fault fires once this descriptor has written
                // after_bytes bytes, and a write crossing that point is cut short there, which
                // callers see as an ordinary short write.
                if (it->second.written >= f->after_bytes) {
                    const Fault fired = *f;  // detaching adds faults, which may move this one
                    detach_locked(fired.prefix, fired.detach);
                    return std::unexpected(fired.error);
                }
                size = static_cast<std::size_t>(std::min<std::uint64_t>(size, f->after_bytes - it->second.written));
            }
        }
    }
    auto n = LinuxFileIo::write(fd, buffer, size);
    if (n) {
        std::lock_guard lock(mutex_);
        auto it = open_files_.find(fd);
        if (it != open_files_.end()) it->second.written += *n;
    }
    return n;
}

SysResult<struct stat> FaultyFileIo::stat(const fs::path& path) {
    {
        std::lock_guard lock(mutex_);
        if (vanished_locked(path.string())) return std::unexpected(ENOENT);
    }
    return LinuxFileIo::stat(path);
}

SysResult<struct stat> FaultyFileIo::lstat(const fs::path& path) {
    {
        std::lock_guard lock(mutex_);
        if (vanished_locked(path.string())) return std::unexpected(ENOENT);
    }
    return LinuxFileIo::lstat(path);
}

SysResult<void> FaultyFileIo::rename_noreplace(const fs::path& from, const fs::path& to) {
    {
        std::lock_guard lock(mutex_);
        if (rename_noreplace_error_ != 0) return std::unexpected(rename_noreplace_error_);
    }
    return LinuxFileIo::rename_noreplace(from, to);
}

bool FaultyFileIo::device_attached(dev_t device) {
    {
        std::lock_guard lock(mutex_);
        // A device recorded by a detach counts as gone without asking sysfs.
        if (detached_devices_.count(device) != 0) return false;
    }
    return LinuxFileIo::device_attached(device);
}

}  // namespace quivane::platform
