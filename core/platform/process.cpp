#include "core/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace quivane::platform {

namespace {

int status_from_wait(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

void close_quietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The pipes a start makes, closed on every path but the ends handed on.
struct SpawnPipes {
    int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};  // [stdout|stderr|start error][read|write]

    ~SpawnPipes() {
        for (auto& p : fds) {
            close_quietly(p[0]);
            close_quietly(p[1]);
        }
    }
};

// What the child is to do between its fork and its exec, all prepared before the fork: after it, in a process of
// many threads, the child may only make system calls.
struct ChildPlan {
    const char* program;
    char* const* argv;
    int outputs[2];   // the write ends for standard output and error, -1 for /dev/null
    int start_error;  // where the child writes its errno when it cannot start
    pid_t parent;
    bool dies_with_starting_thread;
};

[[noreturn]] void child_fails(const ChildPlan& plan, int error) {
    while (::write(plan.start_error, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Puts `fd` (or /dev/null, opened with `flags`, when it is -1) at the standard descriptor `target`, open across the
// exec.
bool place_standard(int fd, int target, int flags) {
    const int source = fd >= 0 ? fd : ::open("/dev/null", flags);
    if (source < 0) return false;
    if (source == target) return ::fcntl(target, F_SETFD, 0) == 0;
    const bool placed = ::dup2(source, target) == target;
    if (fd < 0) ::close(source);
    return placed;
}

[[noreturn]] void run_child(const ChildPlan& plan) {
    // The parent's handlers mean nothing here: every signal back to its default (the kernel refuses SIGKILL and
    // SIGSTOP, and the C library's own, which is fine), all of them still blocked until the exec.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        (void)::sigaction(sig, &fallback, nullptr);
    // A group of its own, so that what it starts can be ended with it.
    if (::setpgid(0, 0) != 0) child_fails(plan, errno);
    if (plan.dies_with_starting_thread) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan, errno);
        // The parent may have ended before the signal was asked for: then nobody is left to end this child.
        if (::getppid() != plan.parent) ::_exit(127);
    }
    if (!place_standard(-1, STDIN_FILENO, O_RDONLY) || !place_standard(plan.outputs[0], STDOUT_FILENO, O_WRONLY) ||
        !place_standard(plan.outputs[1], STDERR_FILENO, O_WRONLY)) {
        child_fails(plan, errno);
    }
    sigset_t none;
    sigemptyset(&none);
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(plan.program, plan.argv, environ);
    child_fails(plan, errno);
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        close_fds();
        pid_ = std::exchange(other.pid_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stderr_fd_ = std::exchange(other.stderr_fd_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { close_fds(); }

void ChildProcess::close_fds() {
    close_quietly(stdout_fd_);
    close_quietly(stderr_fd_);
}

void ChildProcess::kill() {
    if (pid_ <= 0 || status_) return;
    // The group bears the child's id while the child is not reaped, so it is never another's.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

std::optional<int> ChildProcess::reap(bool block) {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    siginfo_t info{};
    int r;
    do {
        r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    } while (r < 0 && errno == EINTR);
    if (r != 0 || info.si_pid != pid_) return std::nullopt;
    // Ended, not reaped yet: what it left running in its group goes now, while the group's id is still its own.
    ::kill(-pid_, SIGKILL);
    int raw = 0;
    pid_t reaped;
    do {
        reaped = ::waitpid(pid_, &raw, 0);
    } while (reaped < 0 && errno == EINTR);
    if (reaped != pid_) return std::nullopt;
    status_ = status_from_wait(raw);
    return status_;
}

std::optional<int> ChildProcess::wait() { return reap(true); }

std::optional<int> ChildProcess::try_wait() { return reap(false); }

Result<ChildProcess> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return std::unexpected(QuivaneError::io_message({}, "no program to run"));
    for (const auto& arg : argv) {
        if (arg.find('\0') != std::string::npos) {
            return std::unexpected(QuivaneError::io_message(argv[0], "argument contains a NUL byte"));
        }
    }
    const std::filesystem::path program = argv[0];

    SpawnPipes pipes;
    const bool capture[2] = {options.capture_stdout, options.capture_stderr};
    for (int i = 0; i < 3; ++i) {
        if ((i == 2 || capture[i]) && ::pipe2(pipes.fds[i], O_CLOEXEC) != 0) {
            return std::unexpected(QuivaneError::io_errno(program, errno));
        }
    }

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const ChildPlan plan{argv[0].c_str(), args.data(), {pipes.fds[0][1], pipes.fds[1][1]},
                         pipes.fds[2][1], ::getpid(),  options.dies_with_starting_thread};

    // Every signal blocked across the fork, so that no handler of the parent runs in the child before it has put
    // them back to their defaults.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    if (int rc = ::pthread_sigmask(SIG_SETMASK, &all, &before); rc != 0) {
        return std::unexpected(QuivaneError::io_errno(program, rc));
    }
    const pid_t pid = ::fork();
    if (pid == 0) run_child(plan);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return std::unexpected(QuivaneError::io_errno(program, fork_error));

    // The write ends belong to the child now; closing ours lets the reader see end of file when the child exits, and
    // the start's error pipe end at the exec.
    for (auto& p : pipes.fds)
        close_quietly(p[1]);
    int start_error = 0;
    ssize_t got;
    do {
        got = ::read(pipes.fds[2][0], &start_error, sizeof start_error);
    } while (got < 0 && errno == EINTR);
    ChildProcess child(pid, std::exchange(pipes.fds[0][0], -1), std::exchange(pipes.fds[1][0], -1));
    if (got == static_cast<ssize_t>(sizeof start_error)) {
        (void)child.wait();
        return std::unexpected(QuivaneError::io_errno(program, start_error));
    }
    return child;
}

Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const RunOptions& options) {
    auto spawned = spawn_process(argv, SpawnOptions{.capture_stdout = true, .capture_stderr = options.capture_stderr});
    if (!spawned) return std::unexpected(std::move(spawned.error()));
    ChildProcess child = std::move(*spawned);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + options.timeout;
    ProcessOutput out;

    auto abandon = [&](bool& flag) {
        flag = true;
        child.kill();
        child.wait();
        out.exit_status.reset();
        return out;
    };

    struct Stream {
        int fd;
        std::string* text;
        bool open;
    } streams[2] = {{child.stdout_fd(), &out.stdout_text, true},
                    {child.stderr_fd(), &out.stderr_text, child.stderr_fd() >= 0}};
    char buffer[64 * 1024];

    const auto stop_asked = [&] { return options.stop && options.stop(); };
    // With a stop to ask, the child is never waited on for longer than the stop's poll interval at a time.
    const long long longest_wait = options.stop ? kStopPollInterval.count() : 60'000;
    while (streams[0].open || streams[1].open) {
        const auto now = Clock::now();
        if (now >= deadline) return abandon(out.timed_out);
        if (stop_asked()) return abandon(out.stopped);
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();

        pollfd fds[2];
        nfds_t count = 0;
        Stream* polled[2];
        for (auto& s : streams) {
            if (!s.open) continue;
            fds[count] = pollfd{s.fd, POLLIN, 0};
            polled[count++] = &s;
        }
        const int ready = ::poll(fds, count, static_cast<int>(std::min<long long>(remaining, longest_wait)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            child.kill();
            child.wait();
            return std::unexpected(QuivaneError::io_errno(argv[0], err));
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = ::read(polled[i]->fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                const int err = errno;
                child.kill();
                child.wait();
                return std::unexpected(QuivaneError::io_errno(argv[0], err));
            }
            if (n == 0) {
                polled[i]->open = false;
                continue;
            }
            if (polled[i]->text->size() + static_cast<std::size_t>(n) > options.output_limit) {
                return abandon(out.output_overflow);
            }
            polled[i]->text->append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Both outputs are closed; the child normally exits at once, but one that lingers is still bound by the deadline.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (auto status = child.try_wait()) {
            out.exit_status = status;
            return out;
        }
        if (Clock::now() >= deadline) return abandon(out.timed_out);
        if (stop_asked()) return abandon(out.stopped);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
}

}  // namespace quivane::platform
