#include "core/platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// Owns the resources posix_spawn needs and releases them on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool actions_ready = false;
    bool attr_ready = false;
    int pipes[2][2] = {{-1, -1}, {-1, -1}};  // [stdout|stderr][read|write]

    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attr_ready) posix_spawnattr_destroy(&attr);
        for (auto& p : pipes) {
            close_quietly(p[0]);
            close_quietly(p[1]);
        }
    }
};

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
    if (pid_ > 0 && !status_) ::kill(pid_, SIGKILL);
}

std::optional<int> ChildProcess::wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return std::nullopt;
    status_ = status_from_wait(raw);
    return status_;
}

std::optional<int> ChildProcess::try_wait() {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return std::nullopt;
    status_ = status_from_wait(raw);
    return status_;
}

Result<ChildProcess> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return std::unexpected(QuivaneError::io_message({}, "no program to run"));
    for (const auto& arg : argv) {
        if (arg.find('\0') != std::string::npos) {
            return std::unexpected(QuivaneError::io_message(argv[0], "argument contains a NUL byte"));
        }
    }
    const std::filesystem::path program = argv[0];

    SpawnSetup setup;
    const bool capture[2] = {options.capture_stdout, options.capture_stderr};
    for (int i = 0; i < 2; ++i) {
        if (capture[i] && ::pipe2(setup.pipes[i], O_CLOEXEC) != 0) {
            return std::unexpected(QuivaneError::io_errno(program, errno));
        }
    }

    if (int rc = posix_spawn_file_actions_init(&setup.actions); rc != 0) {
        return std::unexpected(QuivaneError::io_errno(program, rc));
    }
    setup.actions_ready = true;
    if (int rc = posix_spawnattr_init(&setup.attr); rc != 0) {
        return std::unexpected(QuivaneError::io_errno(program, rc));
    }
    setup.attr_ready = true;

    int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    for (int i = 0; i < 2 && rc == 0; ++i) {
        const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
        // dup2 onto the standard descriptor clears close-on-exec on the copy only; the pipe ends themselves close.
        rc = capture[i] ? posix_spawn_file_actions_adddup2(&setup.actions, setup.pipes[i][1], target)
                        : posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    }
    if (rc != 0) return std::unexpected(QuivaneError::io_errno(program, rc));

    // A GUI parent may ignore SIGPIPE or block signals; the child starts from the defaults instead.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc != 0) return std::unexpected(QuivaneError::io_errno(program, rc));

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    rc = posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attr, args.data(), environ);
    if (rc != 0) return std::unexpected(QuivaneError::io_errno(program, rc));

    // The write ends belong to the child now; closing ours lets the reader see end of file when the child exits.
    close_quietly(setup.pipes[0][1]);
    close_quietly(setup.pipes[1][1]);
    ChildProcess child(pid, std::exchange(setup.pipes[0][0], -1), std::exchange(setup.pipes[1][0], -1));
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
