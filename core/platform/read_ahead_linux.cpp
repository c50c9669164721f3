/*
 * Implements the read-ahead hint on Linux: the file is opened non-blocking without following a
 * link, anything but a regular file or a file on tmpfs or ramfs is skipped, sequential access is
 * advised, and then the file is read from its start in 1 MiB blocks into a buffer that is then
 * discarded.
 */
#include "core/platform/read_ahead.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace quivane::platform {

namespace {

// Closes the descriptor on every return after a successful open.
struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

class LinuxReadAhead final : public ReadAhead {
public:
    std::uint64_t read_into_cache(const std::filesystem::path& path, std::uint64_t at_most,
                                  const std::function<bool()>& stop) override {
        // O_NONBLOCK: a pipe put under the name is never waited on; it is not a regular file and is left alone.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return 0;
        const Closer closer{fd};
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
        struct statfs fs {};
        if (::fstatfs(fd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)) return 0;
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // Thread-local, so concurrent callers never share a buffer; each thread allocates it once.
        thread_local std::vector<char> buffer(kBlock);
        std::uint64_t done = 0;
        while (done < at_most) {
            if (stop && stop()) break;
            // For example, at_most of 2.5 MiB reads 1 MiB, 1 MiB, then 0.5 MiB.
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, at_most - done));
            const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
            // An interrupted read retries at the same offset; end of file or any other error stops
            // with the bytes counted so far.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::uint64_t>(n);
        }
        return done;
    }

private:
    static constexpr std::size_t kBlock = 1024 * 1024;
};

}  // namespace

template <>
ReadAhead& default_instance<ReadAhead>() {
    // Created on first use and never deleted.
    static ReadAhead* instance = new LinuxReadAhead();
    return *instance;
}

}  // namespace quivane::platform
