// A program run as a child process with an argument vector (never a shell), its standard output read through a pipe.
//
// The child is started with posix_spawn, which the C library runs entirely inside itself. QProcess starts its child
// through a clone that shares this process's memory until the program is loaded and runs library code there first;
// under the thread sanitizer that code changes the sanitizer's own record of the starting thread, which from then on
// goes unchecked and drops every hand-off it marks (and threads started later go unchecked too). Children started
// here leave the sanitizer's view of this process as it was.
//
// No child outlives the application: each leads a process group of its own (killed whole by kill()), and is killed by
// the kernel when the thread that started it ends, the application's end by a crash or a kill included. posix_spawn
// cannot ask for that death signal itself, so the program is started through util-linux's setpriv, which asks for it
// and then becomes the program (the same process); where setpriv is not installed the program is started directly.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quivane::app::platform {

class ChildProcess {
public:
    // What the child's standard error goes to.
    enum class Errors {
        discarded,   // /dev/null
        withOutput,  // the same pipe as its standard output
    };
    struct Options {
        Errors errors = Errors::discarded;
        // "NAME=value" entries that replace or add to this process's environment for the child.
        std::vector<std::string> environment;
    };

    // Starts `program` (an absolute path, never looked up through PATH) with `arguments` after its name; standard
    // input reads /dev/null. Nothing, with errno set, when the program cannot be started (missing, not executable,
    // a NUL byte in an argument, no pipe or process to be had). The thread that starts it must outlive it (a blocking
    // call that reads it to its end does).
    static std::optional<ChildProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                             const Options& options);
    static std::optional<ChildProcess> start(const std::string& program, const std::vector<std::string>& arguments) {
        return start(program, arguments, Options{});
    }

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is killed and reaped.
    ~ChildProcess();

    // Waits up to `timeout` for output or the child's end and appends the output that is there to `output`. True
    // once the child has ended and all of its output was read.
    bool readFor(std::chrono::milliseconds timeout, std::string& output);

    // Reads until the child ends (no deadline); its whole output.
    std::string readToEnd();

    // Kills the child's process group (SIGKILL) if the child still runs, and reaps it.
    void kill();

    // Once ended: its exit status when it exited, nothing when a signal ended it (or it still runs).
    std::optional<int> exitCode() const;

    pid_t pid() const { return pid_; }

private:
    ChildProcess(pid_t pid, int output, int ended) : pid_(pid), output_(output), ended_(ended) {}
    bool reap(bool block);
    void closeOutput();

    pid_t pid_ = -1;
    int output_ = -1;  // read end of the standard output pipe; -1 once it reached end of file
    int ended_ = -1;   // the child's pidfd (readable once it ended); -1 when the kernel offers none
    std::optional<int> rawStatus_;
};

}  // namespace quivane::app::platform
