#include "core/platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace quivane::platform {

std::expected<UniqueFd, IoError> open_regular_for_reading(const std::filesystem::path& path, int extra_flags) {
    FileIo& io = file_io();
    auto opened = io.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | extra_flags);
    if (!opened) return std::unexpected(IoError::from_errno(opened.error()));
    UniqueFd fd(*opened);
    auto st = io.fstat(fd.get());
    if (!st) return std::unexpected(IoError::from_errno(st.error()));
    if (!S_ISREG(st->st_mode)) return std::unexpected(IoError::custom(std::string(kNotRegularFileText)));
    // Reads of a regular file never wait anyway; the flag is cleared so no file system sees a non-blocking reader.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(IoError::from_errno(errno));
    }
    return fd;
}

bool is_not_regular_file(const IoError& error) { return error.os_code == 0 && error.message == kNotRegularFileText; }

}  // namespace quivane::platform
