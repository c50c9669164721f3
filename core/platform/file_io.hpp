// The file operations through which the engine copies, hashes and renames files, behind one seam so that tests
// can make them fail the way a pulled card or a full drive does, and can count what was read.
//
// Every call reports failure as the operating system's errno. Every descriptor is opened close-on-exec, and calls
// interrupted by a signal are repeated. The Linux implementation is `LinuxFileIo`; `FaultyFileIo` is the test double.
// Implementations are safe to call from several threads at once.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/platform/facility.hpp"

namespace quivane::platform {

// A value or the errno of the failed call.
template <class T>
using SysResult = std::expected<T, int>;

enum class Advice : std::uint8_t {
    Sequential,  // the file will be read from start to end
    DontNeed,    // drop the file's clean cached pages, so the next read comes from the medium
};

class FileIo {
public:
    virtual ~FileIo() = default;

    // open(2); O_CLOEXEC is always added.
    virtual SysResult<int> open(const std::filesystem::path& path, int flags, mode_t mode = 0) = 0;
    virtual SysResult<void> close(int fd) = 0;
    // One read(2): the number of bytes read, 0 at end of file.
    virtual SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) = 0;
    virtual SysResult<std::size_t> pread(int fd, void* buffer, std::size_t size, std::uint64_t offset) = 0;
    // One write(2): may write fewer bytes than asked.
    virtual SysResult<std::size_t> write(int fd, const void* buffer, std::size_t size) = 0;
    // Data and metadata.
    virtual SysResult<void> fsync(int fd) = 0;
    // Hints about caching; they change no result and their failures do not matter.
    virtual void advise(int fd, Advice advice) = 0;
    // Starts writing a written range back to the medium without waiting for it (a hint, like `advise`).
    virtual void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) = 0;

    virtual SysResult<struct stat> fstat(int fd) = 0;
    virtual SysResult<struct stat> stat(const std::filesystem::path& path) = 0;
    virtual SysResult<struct stat> lstat(const std::filesystem::path& path) = 0;

    // Renames only when nothing exists at `to` (EEXIST otherwise). EINVAL when the file system cannot promise that.
    virtual SysResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual SysResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual SysResult<void> unlink(const std::filesystem::path& path) = 0;

    // Whether the storage device behind a file system (its st_dev) is still attached. A device whose removal
    // cannot be told counts as attached.
    virtual bool device_attached(dev_t device) = 0;
};

class LinuxFileIo : public FileIo {
public:
    SysResult<int> open(const std::filesystem::path& path, int flags, mode_t mode = 0) override;
    SysResult<void> close(int fd) override;
    SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override;
    SysResult<std::size_t> pread(int fd, void* buffer, std::size_t size, std::uint64_t offset) override;
    SysResult<std::size_t> write(int fd, const void* buffer, std::size_t size) override;
    SysResult<void> fsync(int fd) override;
    void advise(int fd, Advice advice) override;
    void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) override;
    SysResult<struct stat> fstat(int fd) override;
    SysResult<struct stat> stat(const std::filesystem::path& path) override;
    SysResult<struct stat> lstat(const std::filesystem::path& path) override;
    SysResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    SysResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    SysResult<void> unlink(const std::filesystem::path& path) override;
    // A block device that has left /sys/dev/block is detached; anything else counts as attached.
    bool device_attached(dev_t device) override;
};

// Test double: the real file operations, with faults a test arms and counters it reads. Paths are matched by
// prefix ("under" a folder means the folder itself or anything below it); use the same spelling the engine is given.
class FaultyFileIo final : public LinuxFileIo {
public:
    enum class Detach : std::uint8_t {
        None,
        Vanish,   // the folder and everything under it can no longer be looked up (ENOENT)
        Unmount,  // lookups still work, but the device behind the folder is reported detached
    };

    // Reads of a file under `prefix` fail with `error` once `after_bytes` of that file have been read; when the
    // fault fires, `detach` is applied to `prefix`.
    void fail_reads(const std::filesystem::path& prefix, std::uint64_t after_bytes, int error,
                    Detach detach = Detach::None);
    // Writes to a file under `prefix` fail with `error` once `after_bytes` have been written to that file.
    void fail_writes(const std::filesystem::path& prefix, std::uint64_t after_bytes, int error,
                     Detach detach = Detach::None);
    // Opens of a file under `prefix` fail with `error`.
    void fail_opens(const std::filesystem::path& prefix, int error);
    // rename_noreplace fails with `error` (EINVAL: the file system refuses the flag).
    void fail_rename_noreplace(int error);
    // Applies a detachment now.
    void detach(const std::filesystem::path& prefix, Detach how);

    // Totals for files under `prefix` since the double was made.
    std::uint64_t bytes_read_under(const std::filesystem::path& prefix) const;
    std::uint64_t opens_under(const std::filesystem::path& prefix) const;

    SysResult<int> open(const std::filesystem::path& path, int flags, mode_t mode = 0) override;
    SysResult<void> close(int fd) override;
    SysResult<std::size_t> read(int fd, void* buffer, std::size_t size) override;
    SysResult<std::size_t> pread(int fd, void* buffer, std::size_t size, std::uint64_t offset) override;
    SysResult<std::size_t> write(int fd, const void* buffer, std::size_t size) override;
    SysResult<struct stat> stat(const std::filesystem::path& path) override;
    SysResult<struct stat> lstat(const std::filesystem::path& path) override;
    SysResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool device_attached(dev_t device) override;

private:
    struct Fault {
        std::string prefix;
        std::uint64_t after_bytes;
        int error;
        Detach detach;
    };
    struct OpenFile {
        std::string path;
        std::uint64_t read = 0;
        std::uint64_t written = 0;
    };

    static bool under(const std::string& path, const std::string& prefix);
    bool vanished_locked(const std::string& path) const;
    void detach_locked(const std::string& prefix, Detach how);
    const Fault* fault_for_locked(const std::vector<Fault>& faults, const std::string& path) const;

    mutable std::mutex mutex_;
    std::vector<Fault> read_faults_;
    std::vector<Fault> write_faults_;
    std::vector<std::pair<std::string, int>> open_faults_;
    int rename_noreplace_error_ = 0;
    std::vector<std::string> vanished_;
    std::set<dev_t> detached_devices_;
    std::map<int, OpenFile> open_files_;
    std::map<std::string, std::uint64_t> bytes_read_;
    std::map<std::string, std::uint64_t> opens_;
};

template <>
FileIo& default_instance<FileIo>();

// The seam in use.
inline FileIo& file_io() { return Facility<FileIo>::get(); }

// Owns one descriptor opened through the seam and closes it there.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) (void)file_io().close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace quivane::platform
