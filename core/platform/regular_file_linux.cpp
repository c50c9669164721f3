#include "core/platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/platform/beneath.hpp"

namespace quivane::platform {

namespace {

// Keeps `opened` (a descriptor opened with `flags`, O_NONBLOCK among them) when it is a regular file, then made
// blocking again; `st` receives its metadata.
std::expected<UniqueFd, IoError> regular_or_closed(SysResult<int> opened, int flags, struct stat& st) {
    if (!opened) return std::unexpected(IoError::from_errno(opened.error()));
    UniqueFd fd(*opened);
    auto own = file_io().fstat(fd.get());
    if (!own) return std::unexpected(IoError::from_errno(own.error()));
    if (!S_ISREG(own->st_mode)) return std::unexpected(IoError::custom(std::string(kNotRegularFileText)));
    // Reads of a regular file never wait anyway; the flag is cleared so no file system sees a non-blocking reader.
    // The status flags are the ones it was opened with, so they need not be asked for.
    if (::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(IoError::from_errno(errno));
    st = *own;
    return fd;
}

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

}  // namespace

std::expected<UniqueFd, IoError> open_regular_for_reading(const std::filesystem::path& path, int extra_flags) {
    struct stat st {};
    return open_regular_for_reading(path, extra_flags, st);
}

std::expected<UniqueFd, IoError> open_regular_for_reading(const std::filesystem::path& path, int extra_flags,
                                                          struct stat& st) {
    return regular_or_closed(file_io().open(path, kReadFlags | extra_flags), kReadFlags | extra_flags, st);
}

std::expected<UniqueFd, IoError> open_regular_beneath_for_reading(const std::filesystem::path& root,
                                                                  const std::filesystem::path& path) {
    // open_beneath adds O_NOFOLLOW, which the status flags ignore.
    struct stat st {};
    return regular_or_closed(open_beneath(root, path, kReadFlags), kReadFlags, st);
}

}  // namespace quivane::platform
