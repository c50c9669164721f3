/*
 * Repeats flock until it succeeds or fails with something other than EINTR, returning that errno.
 */
#include "core/platform/file_lock.hpp"

#include <sys/file.h>

#include <cerrno>

namespace quivane::platform {

int flock_retrying(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace quivane::platform
