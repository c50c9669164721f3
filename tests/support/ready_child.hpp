// A child process forked to reach a point and stay there until the test kills it: a process that holds something
// (a lock, a run under way) and then dies as a killed one does.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace quivane::test {

struct ReadyChild {
    pid_t pid = -1;
    bool reached = false;  // the child called `ready` before it ended

    // Kills the child outright and reaps it; its wait status.
    int kill() const {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
        }
        return status;
    }
};

// Forks a child that runs `body` and ends; `body` calls `ready` at its point, which tells the parent and waits there
// for ever. Returns once the child is at that point, or has ended without reaching it.
inline ReadyChild fork_until_ready(const std::function<void(const std::function<void()>& ready)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return {};
    if (pid == 0) {
        ::close(fds[0]);
        body([fd = fds[1]] {
            const char byte = 1;
            if (::write(fd, &byte, 1) != 1) ::_exit(3);
            for (;;)
                ::pause();
        });
        ::_exit(2);
    }
    ::close(fds[1]);
    char byte = 0;
    const bool reached = ::read(fds[0], &byte, 1) == 1;
    ::close(fds[0]);
    return {pid, reached};
}

}  // namespace quivane::test
