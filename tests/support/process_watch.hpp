// Watching processes from outside: whether one ends, and which hold a folder's files open.
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quivane::test {

// Waits, at most `patience`, for the process `pid` to end (a zombie counts as ended); whether it did. The wait is on
// the process itself (its pidfd), so it returns as soon as the process ends.
inline bool process_ends(pid_t pid, std::chrono::milliseconds patience) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    pollfd ended{fd, POLLIN, 0};
    const bool done = ::poll(&ended, 1, static_cast<int>(patience.count())) == 1;
    ::close(fd);
    return done;
}

// The ids of the processes that hold a file under `folder` open.
inline std::vector<std::string> processes_holding(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const fs::path canonical = fs::canonical(folder);
    std::vector<std::string> holders;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().native();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code listed;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", listed)) {
            std::error_code read;
            const fs::path target = fs::read_symlink(fd.path(), read);
            if (read) continue;
            const auto [at, in] = std::mismatch(canonical.begin(), canonical.end(), target.begin(), target.end());
            if (at == canonical.end()) {
                holders.push_back(pid);
                break;
            }
        }
    }
    return holders;
}

}  // namespace quivane::test
