// Shared by the copy path's own files (core/ingest/copy*.cpp) and nothing else: the temporary file of one attempt,
// the hash state and page-aligned buffers, the written copy's state that passes from the writer to the placing, and
// the few helpers more than one of those files calls. Each piece is defined once, here or in the file named beside
// its declaration.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>

#include "core/ingest/copy.hpp"
#include "core/platform/beneath.hpp"
#include "core/platform/file_io.hpp"
#include "core/platform/file_lock.hpp"
#include "core/platform/file_systems.hpp"

namespace quivane {

namespace copy_detail {

namespace fs = std::filesystem;
using platform::file_io;
using platform::UniqueFd;

constexpr std::string_view kTempSuffix = ".qvpart";
// Hashing reads in blocks this large; the digest does not depend on it.
constexpr std::size_t kHashBlock = 1024 * 1024;

struct XxhStateDeleter {
    void operator()(XXH64_state_t* s) const { XXH64_freeState(s); }
};
using XxhState = std::unique_ptr<XXH64_state_t, XxhStateDeleter>;

inline XxhState new_xxh_state() {
    XxhState state(XXH64_createState());
    if (!state) throw std::bad_alloc();
    XXH64_reset(state.get(), 0);
    return state;
}

struct AlignedFree {
    void operator()(std::byte* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<std::byte[], AlignedFree>;

// Page-aligned memory: reads into it suit the kernel's page cache, and one allocation serves a whole session.
inline AlignedBytes aligned_bytes(std::size_t size) {
    constexpr std::size_t kAlign = 4096;
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + kAlign - 1) / kAlign * kAlign;
    auto* p = static_cast<std::byte*>(std::aligned_alloc(kAlign, rounded));
    if (p == nullptr) throw std::bad_alloc();
    return AlignedBytes(p);
}

inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

using platform::flock_retrying;

// A raw descriptor (opened outside the file seam, as the walks beneath a root open theirs), closed when it goes.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// A destination folder a writer holds open (O_PATH), reached from the destination root without a link when it was
// opened, with the root held open beside it. Temporary files are made, renamed and removed in it relative to its
// descriptor, so their names are not looked up along the whole path again for each copy. Whether the folder is
// still the one the root leads to is proven again from the held root after each rename, or once for a batch of
// copies synced together (copy_place.cpp); a folder that failed that proof is marked stale and opened anew by its
// writer.
struct HeldFolder {
    fs::path root;
    std::shared_ptr<const OwnedFd> root_fd;
    fs::path path;
    OwnedFd fd;
    std::atomic<bool> stale{false};

    HeldFolder(fs::path root_path, std::shared_ptr<const OwnedFd> held_root, fs::path folder, int folder_fd)
        : root(std::move(root_path)), root_fd(std::move(held_root)), path(std::move(folder)), fd(folder_fd) {}
    platform::FolderAt at() const { return {fd.get(), path}; }
};

// The temporary file of one attempt, created new and held under an exclusive flock while it is written and read
// back.
class TempFile {
public:
    // Creates `path`; with a `root`, the file made must be the one reached from it without following a link
    // (ELOOP otherwise, and the file is removed again). With a held folder (the folder of `path`, reached from
    // `root` when it was opened), the file is made and looked up in it.
    static std::expected<TempFile, int> create(const fs::path& path, const fs::path& root = {},
                                               std::shared_ptr<HeldFolder> held = nullptr) {
        auto& io = file_io();
        const std::string name = path.filename().native();
        // A clean-up in another session may lock and remove the fresh file between its creation and our lock;
        // then the name no longer leads to our file and we create it again.
        for (int tries = 0; tries < 3; ++tries) {
            // Read and write: the copy is read back through this same descriptor.
            constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
            auto fd = held ? io.open_at(held->at(), name, kFlags, 0666) : io.open(path, kFlags, 0666);
            if (!fd) return std::unexpected(fd.error());
            UniqueFd owned(*fd);
            if (int err = flock_retrying(owned.get(), LOCK_EX); err != 0 && err != ENOLCK && err != EOPNOTSUPP) {
                return std::unexpected(err);
            }
            auto mine = io.fstat(owned.get());
            if (!mine) return std::unexpected(mine.error());
            auto named = held           ? io.lstat_at(held->at(), name)
                         : root.empty() ? io.lstat(path)
                                        : platform::lstat_beneath(root, path);
            if (named && same_file(*mine, *named)) return TempFile(path, std::move(owned), *mine, held);
            if (!named && named.error() != ENOENT) {
                TempFile(path, std::move(owned), *mine, held).discard();
                return std::unexpected(named.error());
            }
        }
        return std::unexpected(EEXIST);
    }

    int fd() const { return fd_.get(); }
    dev_t device() const { return st_.st_dev; }
    const struct stat& identity() const { return st_; }
    // The folder held open that the file was made in; null when it was made through its path.
    const std::shared_ptr<HeldFolder>& held() const { return held_; }
    void renamed() { renamed_ = true; }

    // Removes the file while its name still leads to it; errors are ignored.
    void discard() {
        if (renamed_ || !fd_) return;
        auto& io = file_io();
        if (held_) {
            const std::string name = path_.filename().native();
            auto named = io.lstat_at(held_->at(), name);
            if (named && same_file(*named, st_)) (void)io.unlink_at(held_->at(), name);
        } else {
            auto named = io.lstat(path_);
            if (named && same_file(*named, st_)) (void)io.unlink(path_);
        }
        fd_.reset();
    }

private:
    TempFile(fs::path path, UniqueFd fd, const struct stat& st, std::shared_ptr<HeldFolder> held)
        : path_(std::move(path)), fd_(std::move(fd)), st_(st), held_(std::move(held)) {}
    fs::path path_;
    UniqueFd fd_;
    struct stat st_ {};
    std::shared_ptr<HeldFolder> held_;
    bool renamed_ = false;
};

enum class PartialRemoval : std::uint8_t { Absent, Removed, InUse };

// Removes a leftover temporary file unless a running copy holds its lock. Returns the errno of a failed step
// (copy_temp.cpp).
std::expected<PartialRemoval, int> remove_partial_if_unused(const fs::path& path);

// The longest file name, in bytes, the file system holding `folder` accepts; 255 when it cannot be asked
// (copy_temp.cpp).
std::size_t name_max_of(const fs::path& folder);

// The error of a name the destination's file system refuses, or nothing when `error` is not that (copy.cpp).
std::optional<CopyError> refused_name_error(const fs::path& path, int error, CopyProgress& progress);

// Hashes the `size` bytes written to the copy open as `fd` from its start, from the medium (copy_hash.cpp).
std::expected<std::uint64_t, CopyError> hash_copy(int fd, const fs::path& path, dev_t device, std::uint64_t size,
                                                  std::span<std::byte> buffer);

}  // namespace copy_detail

struct WrittenCopy::State {
    CopyRequest request;
    std::filesystem::path temp_path;
    std::filesystem::path parent;
    platform::ReadBackRoute route;  // how the copy is read back from the medium
    std::optional<copy_detail::TempFile> temp;
    SourceMetadata source_meta;
    std::uint64_t hash = 0;
    std::uint64_t copied = 0;
    std::optional<FileWarning> warning;
    // The XXH64 of the copy read back from the medium (or why it could not be read), once it was read back, and
    // whether that read went through a user-space driver's cache.
    std::optional<std::expected<std::uint64_t, CopyError>> read_back;
    bool read_back_through_cache = false;
    bool source_read_through_cache = false;  // a source to be read from the medium was read through its driver's cache

    ~State() {
        if (temp) temp->discard();
    }
};

}  // namespace quivane
