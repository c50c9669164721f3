/*
 * Answers free-space questions on Linux through statvfs, retrying calls cut short by a signal and
 * turning block counts and block sizes into bytes; default_instance hands out one LinuxFreeSpace.
 */
#include "core/platform/free_space.hpp"

#include "core/base/errors.hpp"
#include "core/platform/facility.hpp"

#include <cerrno>
#include <sys/statvfs.h>

namespace quivane::platform {

template <>
FreeSpace& default_instance<FreeSpace>() {
    // Allocated once and never deleted, so the instance stays usable even while other statics are
    // being destroyed.
    static LinuxFreeSpace* const instance = new LinuxFreeSpace;
    return *instance;
}

Result<std::optional<std::uint64_t>> LinuxFreeSpace::available_bytes(const std::filesystem::path& path) {
    struct statvfs st {};
    int rc;
    do {
        rc = ::statvfs(path.c_str(), &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        switch (errno) {
            // The path cannot be looked up: there is no file system to ask, which is not a failure to ask.
            case ENOENT:
            case ENOTDIR:
            case EACCES:
            case ELOOP:
            case ENAMETOOLONG:
            case EOVERFLOW:
                return std::optional<std::uint64_t>{};
            default:
                return std::unexpected(QuivaneError::io_errno(path, errno));
        }
    }
    // When f_frsize reads zero, f_bsize is used as the block size instead.
    std::uint64_t block = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    std::uint64_t bytes;
    // An overflowing product gives nullopt rather than a wrapped figure: 2^60 blocks of 32 bytes
    // would need 65 bits.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(st.f_bavail), block, &bytes)) {
        return std::optional<std::uint64_t>{};
    }
    return std::optional<std::uint64_t>{bytes};
}

std::optional<std::uint64_t> LinuxFreeSpace::allocation_unit_bytes(const std::filesystem::path& path) {
    struct statvfs st {};
    int rc;
    do {
        rc = ::statvfs(path.c_str(), &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::nullopt;
    const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    if (unit == 0) return std::nullopt;
    return unit;
}

}  // namespace quivane::platform
