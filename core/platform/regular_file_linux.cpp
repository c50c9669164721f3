#include "core/platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/platform/beneath.hpp"

namespace quivane::platform {

namespace {

// Keeps `opened` (a descriptor opened with O_NONBLOCK) when it is a regular file, then made blocking again.
std::expected<UniqueFd, IoError> regular_or_closed(SysResult<int> opened) {
    if (!opened) return std::unexpected(IoError::from_errno(opened.error()));
    UniqueFd fd(*opened);
    auto st = file_io().fstat(fd.get());
    if (!st) return std::unexpected(IoError::from_errno(st.error()));
    if (!S_ISREG(st->st_mode)) return std::unexpected(IoError::custom(std::string(kNotRegularFileText)));
    // Reads of a regular file never wait anyway; the flag is cleared so no file system sees a non-blocking reader.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(IoError::from_errno(errno));
    }
    return fd;
}

}  // namespace

std::expected<UniqueFd, IoError> open_regular_for_reading(const std::filesystem::path& path, int extra_flags) {
    return regular_or_closed(file_io().open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | extra_flags));
}

std::expected<UniqueFd, IoError> open_regular_beneath_for_reading(const std::filesystem::path& root,
                                                                  const std::filesystem::path& path) {
    return regular_or_closed(open_beneath(root, path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
}

bool is_not_regular_file(const IoError& error) { return error.os_code == 0 && error.message == kNotRegularFileText; }

}  // namespace quivane::platform
