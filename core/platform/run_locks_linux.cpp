#include "core/platform/run_locks.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quivane::platform {

namespace fs = std::filesystem;

namespace {

class FlockHold final : public RunLockHold {
public:
    FlockHold(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    ~FlockHold() override {
        // Removed while still held, so nobody takes a lock on a file about to go; whoever opens the name later
        // makes a new file.
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    FlockHold(const FlockHold&) = delete;
    FlockHold& operator=(const FlockHold&) = delete;

private:
    fs::path path_;
    int fd_;
};

class LinuxRunLocks final : public RunLocks {
public:
    std::expected<std::unique_ptr<RunLockHold>, int> try_hold(const fs::path& path) override {
        int fd = -1;
        // The open never waits on what lies under the name (a pipe, a device), and only a regular file is a lock.
        do {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return std::unexpected(errno);
        if (struct stat opened{}; ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return std::unexpected(EINVAL);
        }
        int rc = -1;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) return std::unique_ptr<RunLockHold>();
            return std::unexpected(error);
        }
        // The file opened may be one its last holder removed as it let go: a lock on it holds nothing, since the
        // next holder makes a new file under the name. Only the file the name leads to counts.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            ::close(fd);
            return std::unique_ptr<RunLockHold>();
        }
        return std::make_unique<FlockHold>(path, fd);
    }
};

}  // namespace

template <>
RunLocks& default_instance<RunLocks>() {
    static RunLocks* instance = new LinuxRunLocks();  // never destroyed: see facility.hpp
    return *instance;
}

}  // namespace quivane::platform
