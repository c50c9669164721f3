/*
 * Tests spawn_process and run_process against real programs. spawn_process gives a ChildProcess:
 * its captured outputs are read from file descriptors, and then wait() reaps the child.
 * run_process collects both outputs and the status itself, and reports a deadline, a stop request
 * or an output limit through flags on its result. The checks cover arguments passed without a
 * shell, what the child's descriptors lead to, start failures, children ending along with whoever
 * started them, and the moved-from state.
 */
#include "core/base/errors.hpp"
#include "core/platform/process.hpp"
#include "tests/support/process_watch.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

using namespace quivane;
using namespace quivane::platform;
using namespace std::chrono_literals;

namespace {

// Reads until end of file or a read error, so it returns only once every writing end is closed,
// for instance when the child exits.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Names a pipe by its inode as /proc/<pid>/fd links show it, so the probe's listing can be
// compared with the first child's pipes.
std::string pipe_name(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    return "pipe:[" + std::to_string(st.st_ino) + "]";
}

}  // namespace

TEST(SpawnProcess, ArgumentsReachTheChildVerbatimWithoutAShell) {
    test::TempDir dir;
    const std::string marker = (dir / "touched").string();
    // A shell would run both command substitutions here and create the marker file; /bin/echo
    // prints the text unchanged instead.
    const std::string tricky = "$(touch " + marker + "); `touch " + marker + "` * -n";
    auto child = spawn_process({"/bin/echo", tricky, "two words"}, {.capture_stdout = true});
    ASSERT_TRUE(child) << child.error().display();
    EXPECT_EQ(read_all(child->stdout_fd()), tricky + " two words\n");
    // Standard error was not asked to be captured, so there is no descriptor for it.
    EXPECT_EQ(child->stderr_fd(), -1);
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(child->wait(), 0) << "a second wait returns the same status";
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(SpawnProcess, StandardInputAndUncapturedOutputsAreDevNullAndNoPipeLeaks) {
    // A second child started while the first one's pipes are open must not inherit them.
    auto first = spawn_process({"/bin/sleep", "5"}, {.capture_stdout = true, .capture_stderr = true});
    ASSERT_TRUE(first);
    const std::string first_pipes[2] = {pipe_name(first->stdout_fd()), pipe_name(first->stderr_fd())};
    // find prints each of its own open descriptors as its number and its link target, for example
    // "0 /dev/null".
    auto probe = spawn_process({"/usr/bin/find", "/proc/self/fd/", "-mindepth", "1", "-printf", "%f %l\n"},
                               {.capture_stdout = true});
    ASSERT_TRUE(probe) << probe.error().display();
    const std::string listing = read_all(probe->stdout_fd());
    EXPECT_EQ(probe->wait(), 0);
    first->kill();
    // A child ended by a signal reports 128 plus the signal number, here 128 + 9 = 137.
    EXPECT_EQ(first->wait(), 128 + SIGKILL);

    std::map<std::string, std::string> fds;
    std::istringstream lines(listing);
    std::string fd, target;
    while (lines >> fd >> target)
        fds[fd] = target;
    EXPECT_EQ(fds["0"], "/dev/null");
    EXPECT_EQ(fds["2"], "/dev/null");
    EXPECT_TRUE(fds["1"].starts_with("pipe:"));
    for (const auto& [number, pipe] : fds) {
        // Descriptor 1 is the probe's own capture pipe, so only the others are compared with the
        // first child's pipes.
        if (number == "1") continue;
        EXPECT_NE(pipe, first_pipes[0]) << "fd " << number << " leaked:\n" << listing;
        EXPECT_NE(pipe, first_pipes[1]) << "fd " << number << " leaked:\n" << listing;
    }
}

TEST(SpawnProcess, ReportsExitCodesAndStartFailures) {
    auto fails = spawn_process({"/bin/false"}, {});
    ASSERT_TRUE(fails);
    EXPECT_EQ(fails->wait(), 1);

    auto missing = spawn_process({"/nonexistent/program"}, {});
    ASSERT_FALSE(missing);
    ASSERT_NE(missing.error().as<error::Io>(), nullptr);
    EXPECT_EQ(missing.error().as<error::Io>()->error.os_code, ENOENT);

    // The program name is a path, never looked up through PATH.
    EXPECT_FALSE(spawn_process({"echo", "x"}, {}));
    EXPECT_FALSE(spawn_process({}, {}));
    // An argument holding a NUL byte cannot be passed on as a C string, so the start is refused.
    EXPECT_FALSE(spawn_process({"/bin/echo", std::string("a\0b", 3)}, {}));
}

// No child outlives what started it: one started on a thread that then ends without waiting for it is killed (so is
// one whose engine process is killed), and what a child leaves running in its process group ends when it is reaped.
TEST(SpawnProcess, NoChildOutlivesWhatStartedIt) {
    pid_t orphan = -1;
    // The ChildProcess goes out of scope inside the thread without being waited for; only its pid
    // is kept.
    std::thread([&] {
        auto child = spawn_process({"/bin/sleep", "600"}, {});
        if (child) orphan = child->pid();
    }).join();
    ASSERT_GT(orphan, 0);
    const bool orphan_ended = test::process_ends(orphan, 10s);
    if (!orphan_ended) ::kill(orphan, SIGKILL);
    int status = 0;
    // The test reaps the orphan itself, and its status must show that it was killed with SIGKILL.
    ASSERT_EQ(::waitpid(orphan, &status, 0), orphan);
    EXPECT_TRUE(orphan_ended) << "the child outlived the thread that started it";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    // The shell starts a sleep in the background, prints its pid and exits, leaving the sleep
    // running.
    auto shell = spawn_process({"/bin/sh", "-c", "sleep 600 >/dev/null 2>&1 & echo $!"}, {.capture_stdout = true});
    ASSERT_TRUE(shell) << shell.error().display();
    const pid_t left = static_cast<pid_t>(std::stol(read_all(shell->stdout_fd())));
    EXPECT_EQ(shell->wait(), 0);
    const bool left_ended = test::process_ends(left, 10s);
    if (!left_ended) ::kill(left, SIGKILL);
    EXPECT_TRUE(left_ended) << "what the child left running outlived it";
}

TEST(SpawnProcess, MovedFromChildOwnsNothing) {
    auto spawned = spawn_process({"/bin/echo", "hi"}, {.capture_stdout = true});
    ASSERT_TRUE(spawned);
    ChildProcess moved = std::move(*spawned);
    EXPECT_EQ(spawned->stdout_fd(), -1);
    // A moved-from child has nothing left to reap, so wait gives no status.
    EXPECT_EQ(spawned->wait(), std::nullopt);
    EXPECT_EQ(read_all(moved.stdout_fd()), "hi\n");
    EXPECT_EQ(moved.wait(), 0);
    moved.kill();  // after reaping: must not signal a reused id
}

TEST(RunProcess, CollectsBothOutputsAndTheStatus) {
    auto out = run_process({"/bin/ls", "/nonexistent-quivane-path", "/"});
    ASSERT_TRUE(out) << out.error().display();
    // ls exits with 2 when a named path cannot be reached, while it still lists the root folder on
    // standard output.
    EXPECT_EQ(out->exit_status, 2);
    EXPECT_FALSE(out->succeeded());
    EXPECT_NE(out->stdout_text.find("proc"), std::string::npos);
    EXPECT_NE(out->stderr_text.find("nonexistent-quivane-path"), std::string::npos);
}

TEST(RunProcess, KillsAChildAtTheDeadlineOrWhenItsOutputRunsAway) {
    auto slow = run_process({"/bin/sleep", "30"}, {.timeout = 200ms});
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->timed_out);
    // A child killed at its deadline has no exit status.
    EXPECT_EQ(slow->exit_status, std::nullopt);

    // Outputs closed early, process lingering: still bound by the deadline.
    auto lingering = run_process({"/bin/sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, {.timeout = 200ms});
    ASSERT_TRUE(lingering);
    EXPECT_TRUE(lingering->timed_out);

    // Asked to stop: killed then, not at its deadline.
    bool stop = false;
    auto stopped =
        run_process({"/bin/sleep", "30"}, {.timeout = 30s, .stop = [&] { return std::exchange(stop, true); }});
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->stopped);
    EXPECT_FALSE(stopped->timed_out);
    EXPECT_FALSE(stopped->succeeded());

    // yes never stops writing, so the 256 KiB limit, 262144 bytes, ends it well before the 10 s
    // deadline.
    auto flood = run_process({"/usr/bin/yes"}, {.timeout = 10s, .output_limit = 256 * 1024});
    ASSERT_TRUE(flood);
    EXPECT_TRUE(flood->output_overflow);
    EXPECT_FALSE(flood->timed_out);
    EXPECT_LE(flood->stdout_text.size(), 256u * 1024u);
    EXPECT_FALSE(flood->succeeded());
}
