#include "app/platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

extern char** environ;

namespace quivane::app::platform {

namespace {

void closeQuietly(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// What posix_spawn needs, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool actionsReady = false;
    bool attrReady = false;
    int pipe[2] = {-1, -1};

    ~SpawnSetup() {
        if (actionsReady) posix_spawn_file_actions_destroy(&actions);
        if (attrReady) posix_spawnattr_destroy(&attr);
        closeQuietly(pipe[0]);
        closeQuietly(pipe[1]);
    }
};

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// This process's environment with `changes` ("NAME=value") in place of the entries of the same name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const bool replaced = std::any_of(changes.begin(), changes.end(),
                                          [&](const std::string& change) { return nameOf(change) == nameOf(text); });
        if (!replaced) entries.emplace_back(text);
    }
    entries.insert(entries.end(), changes.begin(), changes.end());
    return entries;
}

std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& text : texts)
        out.push_back(const_cast<char*>(text.c_str()));
    out.push_back(nullptr);
    return out;
}

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

// The program that starts a child with a death signal and then becomes it.
constexpr const char* kDeathSignalStarter = "/usr/bin/setpriv";

// Whether `program` is a file this process may run: what posix_spawn would refuse with a reason, asked before the
// program is started through the death-signal starter (which would only exit with a status).
bool runnable(const std::string& program) {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EACCES;
        return false;
    }
    return ::access(program.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                                                const Options& options) {
    if (!program.starts_with('/') || holdsNul(program) || std::any_of(arguments.begin(), arguments.end(), holdsNul) ||
        std::any_of(options.environment.begin(), options.environment.end(), holdsNul)) {
        errno = EINVAL;
        return std::nullopt;
    }
    SpawnSetup setup;
    if (::pipe2(setup.pipe, O_CLOEXEC) != 0) return std::nullopt;
    int rc = posix_spawn_file_actions_init(&setup.actions);
    setup.actionsReady = rc == 0;
    if (rc == 0) rc = posix_spawnattr_init(&setup.attr);
    setup.attrReady = setup.actionsReady && rc == 0;
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 onto a standard descriptor clears close-on-exec on that copy only; the pipe's own ends still close.
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, setup.pipe[1], STDOUT_FILENO);
    if (rc == 0) {
        rc = options.errors == Errors::withOutput
                 ? posix_spawn_file_actions_adddup2(&setup.actions, setup.pipe[1], STDERR_FILENO)
                 : posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The application may ignore SIGPIPE or block signals on this thread; the child starts from the defaults.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
    // A process group of its own (its id the child's), so kill() ends whatever it started too.
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
    if (rc == 0) {
        rc = posix_spawnattr_setflags(&setup.attr,
                                      POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    }
    if (rc != 0) {
        errno = rc;
        return std::nullopt;
    }

    // Killed by the kernel when the starting thread ends (the application killed or crashed): the starter asks for
    // the signal and then runs the program in its place.
    const bool throughStarter = ::access(kDeathSignalStarter, X_OK) == 0;
    if (throughStarter && !runnable(program)) return std::nullopt;
    std::vector<std::string> argv;
    if (throughStarter) argv = {kDeathSignalStarter, "--pdeathsig", "SIGKILL", "--"};
    argv.push_back(program);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string& started = throughStarter ? argv.front() : program;
    const auto argvPointers = pointers(argv);
    std::vector<std::string> environment;
    if (!options.environment.empty()) environment = childEnvironment(options.environment);
    const auto environmentPointers = pointers(environment);

    pid_t pid = -1;
    // The C library reports a program that could not be loaded here, with the reason.
    rc = posix_spawn(&pid, started.c_str(), &setup.actions, &setup.attr, argvPointers.data(),
                     options.environment.empty() ? environ : environmentPointers.data());
    if (rc != 0) {
        errno = rc;
        return std::nullopt;
    }
    // The write end is the child's now: closing ours lets the reader see end of file once the child is done.
    closeQuietly(setup.pipe[1]);
    const int output = std::exchange(setup.pipe[0], -1);
    ::fcntl(output, F_SETFL, ::fcntl(output, F_GETFL) | O_NONBLOCK);
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (ended >= 0) ::fcntl(ended, F_SETFD, FD_CLOEXEC);
    return ChildProcess(pid, output, ended);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::exchange(other.output_, -1)),
      ended_(std::exchange(other.ended_, -1)),
      rawStatus_(std::exchange(other.rawStatus_, std::nullopt)) {}

ChildProcess::~ChildProcess() {
    kill();
    closeOutput();
}

void ChildProcess::closeOutput() { closeQuietly(output_); }

bool ChildProcess::reap(bool block) {
    if (rawStatus_) return true;
    if (pid_ <= 0) return false;
    int raw = 0;
    pid_t result = -1;
    do {
        result = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result != pid_) return false;
    rawStatus_ = raw;
    closeQuietly(ended_);
    return true;
}

void ChildProcess::kill() {
    if (pid_ <= 0 || rawStatus_) return;
    // The group bears the child's id while the child is not reaped, so it is never another's.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    reap(true);
}

bool ChildProcess::readFor(std::chrono::milliseconds timeout, std::string& output) {
    // Whatever the pipe holds now, without waiting; false once it reached end of file.
    auto drain = [&] {
        char buffer[64 * 1024];
        while (output_ >= 0) {
            const ssize_t count = ::read(output_, buffer, sizeof buffer);
            if (count > 0) {
                output.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0) {
                closeOutput();
            } else if (errno != EINTR) {
                if (errno != EAGAIN && errno != EWOULDBLOCK) closeOutput();
                return;
            }
        }
    };
    // Once the child has ended, what it wrote is all in the pipe: a descendant that keeps the pipe open does not keep
    // the run going.
    auto finished = [&] {
        if (!reap(false)) return false;
        drain();
        closeOutput();
        return true;
    };
    if (finished()) return true;

    pollfd fds[2];
    nfds_t count = 0;
    if (output_ >= 0) fds[count++] = {output_, POLLIN, 0};
    if (ended_ >= 0) fds[count++] = {ended_, POLLIN, 0};
    const int wait = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1 << 30));
    if (count == 0) {
        // Output closed and no process descriptor to wait on: the end is looked for again after a short pause.
        ::poll(nullptr, 0, std::min(wait, 10));
    } else if (::poll(fds, count, wait) < 0 && errno != EINTR) {
        return false;
    }
    drain();
    return finished();
}

std::string ChildProcess::readToEnd() {
    std::string output;
    while (!readFor(std::chrono::hours(1), output)) {
    }
    return output;
}

std::optional<int> ChildProcess::exitCode() const {
    if (!rawStatus_ || !WIFEXITED(*rawStatus_)) return std::nullopt;
    return WEXITSTATUS(*rawStatus_);
}

}  // namespace quivane::app::platform
