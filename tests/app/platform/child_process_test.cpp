#include "app/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

using quivane::app::platform::ChildProcess;

namespace {

TEST(ChildProcess, RunsAnArgumentVectorAndGivesItsOutputAndStatus) {
    // Arguments reach the program as they are, without a shell between; standard error is dropped unless asked for,
    // and the environment changes reach the child only.
    const std::string script = R"(printf '%s|' "$@"; printf '%s|' "$QUIVANE_PROBE_VALUE"; echo noise >&2; exit 3)";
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
    EXPECT_EQ(::getenv("QUIVANE_PROBE_VALUE"), nullptr);
}

TEST(ChildProcess, RefusesWhatCannotRun) {
    const quivane::test::TempDir dir("quivane-child-process");
    quivane::test::write_file(dir / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::string program;
        std::vector<std::string> arguments;
    };
    for (const auto& [program, arguments] : std::vector<Case>{{"sh", {"-c", "true"}},
                                                              {(dir / "missing").string(), {}},
                                                              {dir.path().string(), {}},
                                                              {(dir / "not-executable").string(), {}},
                                                              {"/bin/sh", {"-c", std::string("tr\0ue", 5)}}}) {
        errno = 0;
        EXPECT_FALSE(ChildProcess::start(program, arguments)) << program;
        EXPECT_NE(errno, 0) << program;
    }
}

TEST(ChildProcess, AKilledChildIsReapedAndHasNoExitCode) {
    auto child = ChildProcess::start("/bin/sh", {"-c", "echo started; exec sleep 60"});
    ASSERT_TRUE(child);
    std::string output;
    while (output.empty())
        ASSERT_FALSE(child->readFor(std::chrono::seconds(30), output));
    EXPECT_EQ(output, "started\n");
    EXPECT_EQ(child->exitCode(), std::nullopt);  // still running
    const pid_t pid = child->pid();
    child->kill();
    EXPECT_EQ(child->exitCode(), std::nullopt);
    EXPECT_EQ(::kill(pid, 0), -1) << "the killed child was reaped";
    EXPECT_TRUE(child->readFor(std::chrono::milliseconds(0), output));
}

}  // namespace
