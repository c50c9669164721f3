// Runs part of a test as an ordinary user (uid and gid 65534, no supplementary groups), in a child process of its
// own, as the application is run on a desk: what depends on rights (reading a device node, a root-owned folder)
// answers as it would there. The child's result comes back as text; the test asserts on it in its own process.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace quivane::test {

inline constexpr uid_t kOrdinaryUser = 65534;

// The text `step` returns, run as the ordinary user; nothing when the child could not become that user or failed.
// Fork only where the test runs no threads of its own (the child has none of them).
inline std::optional<std::string> as_ordinary_user(const std::function<std::string()>& step) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0 ||
            ::setresuid(kOrdinaryUser, kOrdinaryUser, kOrdinaryUser) != 0) {
            ::_exit(2);
        }
        std::string out;
        try {
            out = step();
        } catch (const std::exception&) {
            ::_exit(3);
        }
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
            if (n <= 0) ::_exit(4);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

}  // namespace quivane::test
