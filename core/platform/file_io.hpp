// The file operations through which the engine copies, hashes and renames files, behind one seam so that tests
// can make them fail the way a pulled card or a full drive does, and can count what was read.
//
// Every call reports failure as the operating system's errno. Every descriptor is opened close-on-exec, and calls
// interrupted by a signal are repeated. Implementations are safe to call from several threads at once. Test double:
// tests/support/faulty_file_io.hpp.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/facility.hpp"

namespace quivane::platform {

// A value or the errno of the failed call.
template <class T>
using SysResult = std::expected<T, int>;

// A folder held open (an O_PATH descriptor is enough) and the path it was reached by: names in it are looked up from
// the descriptor, so a folder moved or swapped for a link meanwhile is not followed to another place; the path only
// names the file in errors and lets a test double match it.
struct FolderAt {
    int fd = -1;
    const std::filesystem::path& path;
};

enum class Advice : std::uint8_t {
    Sequential,  // the file will be read from start to end
    DontNeed,    // drop the file's clean cached pages, so the next read comes from the medium
    WillNeed,    // start reading the file into the cache now, for a read that comes soon
};

// An entry of a folder's listing and its kind as the listing tells it, without a lookup of its own.
struct ListedEntry {
    enum class Kind : std::uint8_t { Folder, Other, Unknown };
    std::string name;
    Kind kind = Kind::Unknown;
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
    // The names in a folder, "." and ".." left out, in the order the file system lists them. A failure part way
    // through fails the whole listing.
    virtual SysResult<std::vector<std::string>> list_directory(const std::filesystem::path& path) = 0;
    // The same, with what the listing itself says of each entry's kind (a link is Other, never followed): a walk
    // looks up only the entries it is not told of. The default tells of none.
    virtual SysResult<std::vector<ListedEntry>> list_directory_kinds(const std::filesystem::path& path);
    // chmod(2), following symbolic links.
    virtual SysResult<void> chmod(const std::filesystem::path& path, mode_t mode) = 0;

    // Renames only when nothing exists at `to` (EEXIST otherwise). EINVAL when the file system cannot promise that.
    virtual SysResult<void> rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual SysResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual SysResult<void> unlink(const std::filesystem::path& path) = 0;

    // The same calls for a name in a folder held open (openat, fstatat without following a link, renameat2 within
    // the folder, unlinkat). `name` is one path component.
    virtual SysResult<int> open_at(const FolderAt& folder, const std::string& name, int flags, mode_t mode = 0) = 0;
    virtual SysResult<struct stat> lstat_at(const FolderAt& folder, const std::string& name) = 0;
    virtual SysResult<void> rename_noreplace_at(const FolderAt& folder, const std::string& from,
                                                const std::string& to) = 0;
    virtual SysResult<void> rename_at(const FolderAt& folder, const std::string& from, const std::string& to) = 0;
    virtual SysResult<void> unlink_at(const FolderAt& folder, const std::string& name) = 0;

    // Whether the storage device behind a file system (its st_dev) is still attached. A device whose removal
    // cannot be told counts as attached.
    virtual bool device_attached(dev_t device) = 0;
};

template <>
FileIo& default_instance<FileIo>();

// The seam in use.
inline FileIo& file_io() { return Facility<FileIo>::get(); }

// Renames `from` to `to` without ever replacing what is at `to` (EEXIST then). Where the file system cannot rename
// exclusively, the name is looked up right before a plain rename.
SysResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The same within a folder held open.
SysResult<void> rename_no_replace_at(const FolderAt& folder, const std::string& from, const std::string& to);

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
