/*
 * Tests ChildProcess::start, which runs a program from an argument vector and returns a handle
 * that is false on failure, with errno set. The handle gives the child's output, exit code, pid
 * and a kill. The tests cover argument passing without shell expansion, dropping or merging
 * standard error, and an environment change that reaches only the child. They also cover refusal
 * of programs that cannot run, reaping after a kill, and a child ending when the process that
 * started it is killed, while leading its own process group.
 */
#include "app/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process_watch.hpp"
#include "tests/support/temp_dir.hpp"

using quivane::app::platform::ChildProcess;

namespace {

TEST(ChildProcess, RunsAnArgumentVectorAndGivesItsOutputAndStatus) {
    // Arguments reach the program as they are, without a shell between; standard error is dropped unless asked for,
    // and the environment changes reach the child only.
    const std::string script = R"(printf '%s|' "$@"; printf '%s|' "$QUIVANE_PROBE_VALUE"; echo noise >&2; exit 3)";
    // "sh" becomes $0, so $@ is "a b", "$HOME" and "*" passed literally. Each is printed with a
    // '|', then the unset probe gives an empty field; "noise" on standard error is dropped.
    auto plain = ChildProcess::start("/bin/sh", {"-c", script, "sh", "a b", "$HOME", "*"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->readToEnd(), "a b|$HOME|*||");
    EXPECT_EQ(plain->exitCode(), 3);

    auto merged = ChildProcess::start(
        "/bin/sh", {"-c", script, "sh", "x"},
        {.errors = ChildProcess::Errors::withOutput, .environment = {"QUIVANE_PROBE_VALUE=given", "LANG=C"}});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->readToEnd(), "x|given|noise\n");
    EXPECT_EQ(merged->exitCode(), 3);
    // The parent's own environment is unchanged.
    EXPECT_EQ(::getenv("QUIVANE_PROBE_VALUE"), nullptr);
}

TEST(ChildProcess, RefusesWhatCannotRun) {
    const quivane::test::TempDir dir("quivane-child-process");
    quivane::test::write_file(dir / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
    };
    // Refused cases: a bare name with no path, a missing file, a folder, a file without execute
    // permission, and an argument holding an embedded NUL (the 5 bytes "tr\0ue").
    for (const auto& [program, arguments] : std::vector<Case>{{"sh", {"-c", "true"}},
                                                              {(dir / "missing").string(), {}},
                                                              {dir.path().string(), {}},
                                                              {(dir / "not-executable").string(), {}},
                                                              {"/bin/sh", {"-c", std::string("tr\0ue", 5)}}}) {
        // errno is cleared so the check below sees only what start set.
        errno = 0;
        EXPECT_FALSE(ChildProcess::start(program, arguments)) << program;
        EXPECT_NE(errno, 0) << program;
    }
}

TEST(ChildProcess, AKilledChildIsReapedAndHasNoExitCode) {
    auto child = ChildProcess::start("/bin/sh", {"-c", "echo started; exec sleep 60"});
    ASSERT_TRUE(child);
    std::string output;
    // readFor returns false while the child's output is still open; the loop waits up to 30 s per
    // read until the first line arrives.
    while (output.empty())
        ASSERT_FALSE(child->readFor(std::chrono::seconds(30), output));
    EXPECT_EQ(output, "started\n");
    EXPECT_EQ(child->exitCode(), std::nullopt);  // still running
    const pid_t pid = child->pid();
    child->kill();
    // A killed child ended by a signal, so it has no exit code.
    EXPECT_EQ(child->exitCode(), std::nullopt);
    // kill with signal 0 fails once the pid is gone, which shows kill() also reaped the child.
    EXPECT_EQ(::kill(pid, 0), -1) << "the killed child was reaped";
    // With no wait, readFor returns true at once because the output has ended.
    EXPECT_TRUE(child->readFor(std::chrono::milliseconds(0), output));
}

// The window killed outright while a child it started runs (a report's ExifTool reading a destination): the child
// ends with it, and leads a process group of its own, so nothing the child started is left either.
TEST(ChildProcess, AChildEndsWithTheProcessThatStartedIt) {
    // A pipe over which the forked process reports the pid of the child it started.
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    // Flushing stdio before fork keeps buffered output from being written by both processes.
    std::fflush(nullptr);
    const pid_t window = ::fork();
    // The forked process starts the child and waits for its first line. It sends the pid, or -1 if
    // the child never started, then pauses until killed.
    if (window == 0) {
        ::close(told[0]);
        auto child = ChildProcess::start("/bin/sh", {"-c", "echo started; exec sleep 600"});
        // Told once the program runs: whatever started it is done by then.
        std::string output;
        while (child && output.empty() && !child->readFor(std::chrono::seconds(30), output)) {
        }
        const pid_t pid = child && !output.empty() ? child->pid() : -1;
        if (::write(told[1], &pid, sizeof pid) != sizeof pid) ::_exit(3);
        for (;;)
            ::pause();
    }
    ASSERT_GT(window, 0);
    ::close(told[1]);
    pid_t child = -1;
    // Blocks until the forked process writes the pid or exits.
    const bool heard = ::read(told[0], &child, sizeof child) == sizeof child;
    ::close(told[0]);
    // The child's process group is read before the kill, while the child is known to be running.
    const pid_t group = heard && child > 0 ? ::getpgid(child) : -1;
    ::kill(window, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(window, &status, 0), window);
    ASSERT_TRUE(heard);
    ASSERT_GT(child, 0) << "the child could not be started";
    EXPECT_EQ(group, child) << "the child leads no process group of its own";
    // Waits up to 10 s for the child to end; if it does not, it is killed so the test leaves no
    // process behind.
    const bool ended = quivane::test::process_ends(child, std::chrono::seconds(10));
    if (!ended) ::kill(child, SIGKILL);
    EXPECT_TRUE(ended) << "the child outlived the process that started it";
}

}  // namespace
