// Shared by the copy path's own files (core/ingest/copy*.cpp) and nothing else: the temporary file of one attempt,
// the hash state and page-aligned buffers, the written copy's state that passes from the writer to the placing, and
// the few helpers more than one of those files calls. Each piece is defined once, here or in the file named beside
// its declaration.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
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

// The temporary file of one attempt, created new and held under an exclusive flock while it is written and read
// back.
class TempFile {
public:
    // Creates `path`; with a `root`, the file made must be the one reached from it without following a link
    // (ELOOP otherwise, and the file is removed again).
    static std::expected<TempFile, int> create(const fs::path& path, const fs::path& root = {}) {
        auto& io = file_io();
        // A clean-up in another session may lock and remove the fresh file between its creation and our lock;
        // then the name no longer leads to our file and we create it again.
        for (int tries = 0; tries < 3; ++tries) {
            // Read and write: the copy is read back through this same descriptor.
            auto fd = io.open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
            if (!fd) return std::unexpected(fd.error());
            UniqueFd owned(*fd);
            if (int err = flock_retrying(owned.get(), LOCK_EX); err != 0 && err != ENOLCK && err != EOPNOTSUPP) {
                return std::unexpected(err);
            }
            auto mine = io.fstat(owned.get());
            if (!mine) return std::unexpected(mine.error());
            auto named = root.empty() ? io.lstat(path) : platform::lstat_beneath(root, path);
            if (named && same_file(*mine, *named)) return TempFile(path, std::move(owned), *mine);
            if (!named && named.error() != ENOENT) {
                TempFile(path, std::move(owned), *mine).discard();
                return std::unexpected(named.error());
            }
        }
        return std::unexpected(EEXIST);
    }

    int fd() const { return fd_.get(); }
    dev_t device() const { return st_.st_dev; }
    const struct stat& identity() const { return st_; }
    void renamed() { renamed_ = true; }

    // Removes the file while its name still leads to it; errors are ignored.
    void discard() {
        if (renamed_ || !fd_) return;
        auto& io = file_io();
        auto named = io.lstat(path_);
        if (named && same_file(*named, st_)) (void)io.unlink(path_);
        fd_.reset();
    }

private:
    TempFile(fs::path path, UniqueFd fd, const struct stat& st) : path_(std::move(path)), fd_(std::move(fd)), st_(st) {}
    fs::path path_;
    UniqueFd fd_;
    struct stat st_ {};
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

    ~State() {
        if (temp) temp->discard();
    }
};

}  // namespace quivane
