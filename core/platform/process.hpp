// Child processes, started from an argument vector and never through a shell.
//
// `spawn_process` runs `argv[0]` as given (no search through PATH) with `argv` as its arguments and the parent's
// environment. The child's standard input is /dev/null; its standard output and error are either captured through
// pipes whose read ends the parent owns, or sent to /dev/null. Every descriptor the parent opens here is close-on-exec,
// so no other child inherits them. Signal dispositions and the signal mask are reset to their defaults in the child.
//
// No child outlives what started it: each leads a process group of its own, which is killed whole when the child is
// killed and when it is reaped (whatever it left running goes with it), and the child itself is killed by the kernel
// when the thread that started it ends, so also when the engine's process ends, however it ends.
#pragma once

#include "core/base/errors.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quivane::platform {

struct SpawnOptions {
    bool capture_stdout = false;
    bool capture_stderr = false;
    // The child is killed (SIGKILL) when the thread that started it ends: Linux sends the parent's death signal when
    // that thread exits, not only when the process does. A child that must outlive its starting thread says false
    // and is ended some other way.
    bool dies_with_starting_thread = true;
};

// A started child. Movable, not copyable. The destructor closes the captured descriptors and does not wait: a caller
// that starts a child waits for it (or kills and then waits).
class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    // Read ends of the captured outputs; -1 when not captured (or after a move).
    int stdout_fd() const { return stdout_fd_; }
    int stderr_fd() const { return stderr_fd_; }

    // Sends SIGKILL to the child's process group; errors are ignored. Does nothing once the child has been reaped, so a
    // reused process id is never signalled.
    void kill();
    // Blocks until the child ends and returns its exit status: the exit code when it exited, 128 + the signal number
    // when a signal ended it. Calling again returns the same status. nullopt on error. What the child's process group
    // still holds once the child has ended is killed before the child is reaped.
    std::optional<int> wait();
    // The exit status (as for wait) when the child has ended, reaping it; nullopt while it still runs or on error.
    std::optional<int> try_wait();

private:
    friend Result<ChildProcess> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options);
    ChildProcess(pid_t pid, int stdout_fd, int stderr_fd) : pid_(pid), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd) {}
    void close_fds();
    // Reaps the child once it has ended (blocking until then when `block`), its group killed first.
    std::optional<int> reap(bool block);

    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::optional<int> status_;  // set once reaped
};

// Starts `argv[0]` with `argv`. Errors: an empty vector, an argument holding a NUL byte, or the operating system's
// refusal (a missing or non-executable program is reported with the program path and its errno).
Result<ChildProcess> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& options);

struct RunOptions {
    // The child is killed when it has not ended by then.
    std::chrono::milliseconds timeout{30'000};
    // Each captured stream keeps at most this many bytes; a child writing more is killed, so a runaway child cannot
    // exhaust memory.
    std::size_t output_limit = 16 * 1024 * 1024;
    // When false the child's standard error goes to /dev/null and stderr_text stays empty.
    bool capture_stderr = true;
    // Asked about every kStopPollInterval while the child runs (from the calling thread); true kills the child at
    // once, as at the deadline, and the output is reported `stopped`.
    std::function<bool()> stop{};
};

inline constexpr std::chrono::milliseconds kStopPollInterval{50};

struct ProcessOutput {
    std::optional<int> exit_status;  // as ChildProcess::wait; nullopt when the child was killed here or not reaped
    std::string stdout_text;
    std::string stderr_text;
    bool timed_out = false;
    bool output_overflow = false;
    bool stopped = false;

    bool succeeded() const { return exit_status == 0 && !timed_out && !output_overflow && !stopped; }
};

// Runs a child to completion with its outputs captured, killing it at the deadline or when an output exceeds the
// limit. Errors only when the child cannot be started or its pipes cannot be read.
Result<ProcessOutput> run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace quivane::platform
