#include "app/reports/exiftool_runner.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/reports/fake_exiftool.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::app;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> pathsBelow(const fs::path& folder, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back((folder / ("clip" + std::to_string(i) + ".wav")).string());
    return paths;
}

std::vector<std::string> sourceFiles(const std::string& output) {
    std::vector<std::string> out;
    for (const auto& element : nlohmann::json::parse(output))
        out.push_back(element.at("SourceFile"));
    return out;
}

}  // namespace

TEST(ExiftoolResolver, OwnCopyThroughPerlThenInstalledCopiesInOrder) {
    test::TempDir dir("quivane-exiftool");
    const std::string own = (dir / "Resources/exiftool/exiftool").string();
    const std::string first = (dir / "opt/exiftool").string();
    const std::string second = (dir / "usr/exiftool").string();
    test::write_file(second, "#!/bin/sh\n");

    EXPECT_EQ(resolveExiftoolInvocation({own, {first, second}}), (ReportExiftoolInvocation{second, {}}));
    test::write_file(first, "#!/bin/sh\n");
    EXPECT_EQ(resolveExiftoolInvocation({own, {first, second}}), (ReportExiftoolInvocation{first, {}}));
    test::write_file(own, "#!/usr/bin/perl\n");
    EXPECT_EQ(resolveExiftoolInvocation({own, {first, second}}), (ReportExiftoolInvocation{"/usr/bin/perl", {own}}));
    EXPECT_EQ(resolveExiftoolInvocation({std::nullopt, {(dir / "none").string()}}), std::nullopt);
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(resolveExiftoolInvocation({(dir / "dangling").string(), {}}), std::nullopt);

    // The application's own list: beside the program's folder, then the three installed places; no bare name.
    const auto app = ExiftoolLocations::application();
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(app.ownCopy, (exe.parent_path().parent_path() / "Resources/exiftool/exiftool").string());
    EXPECT_EQ(app.installed,
              (std::vector<std::string>{"/opt/homebrew/bin/exiftool", "/usr/local/bin/exiftool", "/usr/bin/exiftool"}));
}

TEST(ExiftoolRunner, PassesAnArgumentVectorAndReturnsTheOutputOfStatusZero) {
    test::TempDir dir("quivane-exiftool");
    const test::FakeExiftool fake(dir / "bin");
    const auto paths = pathsBelow(dir.path(), 3);
    std::vector<std::string> withSpaces = paths;
    withSpaces.push_back((dir / "a name with 'quotes' $HOME; and spaces.wav").string());

    const auto output = runExiftool(fake.invocation(), withSpaces, {"-j", "-n"});
    ASSERT_TRUE(output);
    EXPECT_EQ(sourceFiles(*output), withSpaces) << "standard error never mixes in";
    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    std::vector<std::string> expected{"-j", "-n"};
    expected.insert(expected.end(), withSpaces.begin(), withSpaces.end());
    EXPECT_EQ(runs[0], expected);

    EXPECT_EQ(runExiftool(fake.invocation(), {}, {"-j"}), std::nullopt) << "nothing to run";
    EXPECT_EQ(runExiftool({(dir / "missing").string(), {}}, paths, {"-j"}), std::nullopt);
    EXPECT_EQ(runExiftool({"sh", {fake.script().string()}}, paths, {"-j"}), std::nullopt) << "never through PATH";
    fake.failWith(1);
    EXPECT_EQ(runExiftool(fake.invocation(), paths, {"-j"}), std::nullopt);
}

TEST(ExiftoolRunner, SplitsABatchTooLongForOneCommandLineIntoTheFewestRuns) {
    test::TempDir dir("quivane-exiftool");
    const test::FakeExiftool fake(dir / "bin");
    const auto paths = pathsBelow(dir.path(), 10);  // paths of one length
    const std::vector<std::string> arguments{"-j"};

    // Room for exactly three paths beyond the fixed part of the command line.
    std::size_t low = 1, high = 1 << 20;  // the least room that holds one path
    ASSERT_TRUE(exiftoolRuns(fake.invocation(), {paths[0]}, arguments, high));
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (exiftoolRuns(fake.invocation(), {paths[0]}, arguments, middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    const std::size_t fixedRoom = low;
    const std::size_t perPath = paths[0].size() + 1 + sizeof(char*);
    const std::size_t room = fixedRoom + 2 * perPath;
    const auto runs = exiftoolRuns(fake.invocation(), paths, arguments, room);
    ASSERT_TRUE(runs);
    EXPECT_EQ(*runs, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
    EXPECT_EQ(exiftoolRuns(fake.invocation(), paths, arguments, fixedRoom - 1), std::nullopt);

    const auto output = runExiftool(fake.invocation(), paths, arguments, {.argumentRoom = room});
    ASSERT_TRUE(output);
    EXPECT_EQ(sourceFiles(*output), paths) << "the runs' arrays joined in order";
    EXPECT_EQ(fake.runs().size(), 4u);

    // The system's own limit: ten thousand long paths still go in the fewest runs.
    std::vector<std::string> many;
    for (int i = 0; i < 10'000; ++i)
        many.push_back("/" + std::string(300, 'x') + std::to_string(i));
    const auto systemRuns = exiftoolRuns(fake.invocation(), many, arguments, systemArgumentRoom());
    ASSERT_TRUE(systemRuns);
    EXPECT_GE(systemRuns->size(), 2u);
    EXPECT_LE(systemRuns->size(), 3u);

    // One failed run fails the whole batch.
    fake.failWhenGiven(paths[7]);
    EXPECT_EQ(runExiftool(fake.invocation(), paths, arguments, {.argumentRoom = room}), std::nullopt);
}

TEST(ExiftoolRunner, KillsARunPastItsDeadlineOrItsOutputCap) {
    test::TempDir dir("quivane-exiftool");
    const test::FakeExiftool fake(dir / "bin");
    const auto paths = pathsBelow(dir.path(), 2);

    fake.hang();
    EXPECT_EQ(runExiftool(fake.invocation(), paths, {"-j"}, {.base = std::chrono::milliseconds(300)}), std::nullopt);
    const int pid = fake.lastPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1) << "the hanging child was killed and reaped";
    EXPECT_EQ(errno, ESRCH);

    fake.writeBytes(1'000'000);
    EXPECT_EQ(runExiftool(fake.invocation(), paths, {"-j"}, {.outputCap = 100'000}), std::nullopt);
    EXPECT_TRUE(runExiftool(fake.invocation(), paths, {"-j"}, {.outputCap = 2'000'000}));
}
