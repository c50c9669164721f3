/*
 * Checks the --wait-for-exit argument and the process liveness calls. waitForExitArgument takes
 * the value after the first occurrence of the flag, and only a plain positive decimal id of
 * another process. processIsRunning treats an ended but unreaped child as gone, and
 * waitForProcessExit returns for it.
 */
#include "app/platform/process_wait.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

using namespace quivane::app::platform;

TEST(ProcessWait, TakesOnlyAPlainPositiveProcessIdOfAnotherProcess) {
    const std::string own = std::to_string(::getpid());
    // Other arguments before the flag are skipped, and when the flag appears twice only the first
    // value counts (17, not 18).
    const std::vector<std::pair<std::vector<std::string>, std::optional<long>>> cases{
        {{"quivane"}, std::nullopt},
        {{"quivane", "--wait-for-exit"}, std::nullopt},
        {{"quivane", "--wait-for-exit", "4242"}, 4242},
        {{"quivane", "-AppleLanguages", "(en)", "--wait-for-exit", "17", "--wait-for-exit", "18"}, 17},
        // A group (0, negative), a number with more after it, a sign, an overflow or this process: no wait.
        {{"quivane", "--wait-for-exit", "0"}, std::nullopt},
        {{"quivane", "--wait-for-exit", "-1"}, std::nullopt},
        {{"quivane", "--wait-for-exit", "+12"}, std::nullopt},
        {{"quivane", "--wait-for-exit", "12abc"}, std::nullopt},
        {{"quivane", "--wait-for-exit", " 12"}, std::nullopt},
        {{"quivane", "--wait-for-exit", "99999999999999999999"}, std::nullopt},
        {{"quivane", "--wait-for-exit", own}, std::nullopt},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(waitForExitArgument(arguments), expected) << arguments.back();
    }
}

TEST(ProcessWait, AnEndedChildNotYetReapedCountsAsGone) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child sleeps in pause() until a signal arrives, so it is still running at the first
    // check.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_TRUE(processIsRunning(child));
    ::kill(child, SIGKILL);
    // Ended but not reaped (WNOWAIT leaves it a zombie), which kill(pid, 0) still reaches.
    siginfo_t ended{};
    // WEXITED with WNOWAIT waits for the SIGKILL to take effect without reaping the child.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(ended.si_pid, child);
    // kill(pid, 0) still succeeds on this zombie, so processIsRunning must see the ended state
    // some other way.
    EXPECT_FALSE(processIsRunning(child));
    // Returns for the already ended child even though it has not been reaped yet.
    waitForProcessExit(child);
    ::waitpid(child, nullptr, 0);
    // After waitpid reaps the child, its id no longer names any process.
    EXPECT_FALSE(processIsRunning(child));
}
