#include "app/reports/exiftool_runner.hpp"

#include <QThread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/base/thread_handoff.hpp"
#include "tests/app/reports/fake_exiftool.hpp"
#include "tests/app/support/sanitizer_probe.hpp"
#include "tests/support/process_watch.hpp"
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

// The least argument room in which `path` alone runs with `arguments`: the command line's fixed part and one path.
std::size_t leastRoomForOnePath(const ReportExiftoolInvocation& invocation, const std::string& path,
                                const std::vector<std::string>& arguments) {
    std::size_t low = 1, high = 1 << 20;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (exiftoolRuns(invocation, {path}, arguments, middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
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
    ASSERT_TRUE(exiftoolRuns(fake.invocation(), {paths[0]}, arguments, 1 << 20));
    const std::size_t fixedRoom = leastRoomForOnePath(fake.invocation(), paths[0], arguments);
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
    EXPECT_TRUE(test::FakeExiftool::noChildLeft()) << "the hanging child was killed and reaped";

    fake.writeBytes(1'000'000);
    EXPECT_EQ(runExiftool(fake.invocation(), paths, {"-j"}, {.outputCap = 100'000}), std::nullopt);
    EXPECT_TRUE(runExiftool(fake.invocation(), paths, {"-j"}, {.outputCap = 2'000'000}));
}

// The window killed outright while a report's ExifTool reads a destination: that ExifTool ends with it, and nothing
// is left holding the drive. The window is a process of its own here, forked to run the batch.
TEST(ExiftoolRunner, AnExifToolEndsWithAWindowKilledDuringItsRun) {
    test::TempDir dir("quivane-exiftool");
    const test::FakeExiftool fake(dir / "bin");
    const auto paths = pathsBelow(dir.path(), 2);
    fake.hang();
    std::fflush(nullptr);
    const pid_t window = ::fork();
    if (window == 0) {
        (void)runExiftool(fake.invocation(), paths, {"-j"});
        ::_exit(0);
    }
    ASSERT_GT(window, 0);
    for (int i = 0; i < 1200 && fake.hangingPids().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::vector<int> hanging = fake.hangingPids();
    ::kill(window, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(window, &status, 0), window);
    ASSERT_EQ(hanging.size(), 1u) << "the stand-in ExifTool never reached its hang";
    const bool ended = test::process_ends(hanging.front(), std::chrono::seconds(10));
    if (!ended) ::kill(hanging.front(), SIGKILL);
    EXPECT_TRUE(ended) << "the report's ExifTool outlived the window";
}

TEST(ExiftoolRunner, ALargeBatchRunsInSeveralProcessesAtOnceAndJoinsToTheSingleRunsOutput) {
    test::TempDir dir("quivane-exiftool");
    const test::FakeExiftool fake(dir / "bin");
    const auto paths = pathsBelow(dir.path(), 1'000);
    const std::vector<std::string> arguments{"-j", "-n"};

    const auto single = runExiftoolBatch(fake.invocation(), paths, arguments, {.processes = 1});
    ASSERT_TRUE(single);
    ASSERT_EQ(fake.runs().size(), 1u);
    fs::remove_all(dir / "bin" / "runs");

    // Four processes that must all be running before any answers: four shares of 250, in order.
    fake.meetAt(4);
    const auto split = runExiftoolBatch(fake.invocation(), paths, arguments, {.processes = 4});
    ASSERT_TRUE(split);
    EXPECT_EQ(*split, *single) << "the joined arrays are byte for byte the single run's";
    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 4u);
    std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.back() < b.back(); });
    std::vector<std::string> given;
    for (const auto& run : runs) {
        ASSERT_EQ(run.size(), arguments.size() + 250);
        EXPECT_TRUE(std::equal(arguments.begin(), arguments.end(), run.begin())) << "the same arguments first";
        given.insert(given.end(), run.begin() + static_cast<std::ptrdiff_t>(arguments.size()), run.end());
    }
    std::sort(given.begin(), given.end());
    auto expected = paths;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(given, expected) << "every path once";
    fs::remove(dir / "bin" / "meet");
    fs::remove_all(dir / "bin" / "runs");

    // Each share still splits where its command line would pass the limit: three runs of at most 100 paths each.
    const std::size_t room =
        leastRoomForOnePath(fake.invocation(), paths[0], arguments) + 99 * (paths[0].size() + 1 + sizeof(char*));
    const auto limited = runExiftoolBatch(fake.invocation(), paths, arguments, {.argumentRoom = room, .processes = 4});
    ASSERT_TRUE(limited);
    EXPECT_EQ(*limited, *single);
    EXPECT_EQ(fake.runs().size(), 12u);
    fs::remove_all(dir / "bin" / "runs");

    // A batch under two hundred paths stays one process; the machine's own count is at most eight.
    const std::vector<std::string> few(paths.begin(), paths.begin() + 199);
    ASSERT_TRUE(runExiftoolBatch(fake.invocation(), few, arguments, {.processes = 8}));
    EXPECT_EQ(fake.runs().size(), 1u);
    EXPECT_EQ(exiftoolProcessCount(199, {}), 1);
    EXPECT_GE(exiftoolProcessCount(200, {}), 1);
    EXPECT_LE(exiftoolProcessCount(200, {}), 8);
    EXPECT_EQ(exiftoolProcessCount(200, {.processes = 300}), 200);

    // Without a count given, no process gets fewer than 250 paths: a batch under 500 runs in one.
    const std::vector<std::string> shareOfOne(paths.begin(), paths.begin() + 499);
    fs::remove_all(dir / "bin" / "runs");
    ASSERT_TRUE(runExiftoolBatch(fake.invocation(), shareOfOne, arguments));
    EXPECT_EQ(fake.runs().size(), 1u);
    const int cores = std::clamp(QThread::idealThreadCount(), 1, 8);
    for (const auto& [count, processes] : std::vector<std::pair<std::size_t, int>>{
             {200, 1}, {499, 1}, {500, std::min(cores, 2)}, {1'300, std::min(cores, 5)}, {100'000, cores}}) {
        EXPECT_EQ(exiftoolProcessCount(count, {}), processes) << count << " paths";
    }

    // One failed process fails the batch, whichever share it held.
    fake.failWhenGiven(paths[777]);
    const auto failed = runExiftoolBatch(fake.invocation(), paths, arguments, {.processes = 4});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ExiftoolFailure::failed);
}

TEST(ExiftoolRunner, StatusOneCountsOnlyWithAWholeJsonArray) {
    test::TempDir dir("quivane-exiftool");
    const test::FakeExiftool fake(dir / "bin");
    const auto paths = pathsBelow(dir.path(), 2);

    // ExifTool's answer for a batch holding an empty file: status 1, every other file still described.
    const std::string whole = "[{\n  \"SourceFile\": \"" + paths[0] + "\",\n  \"Error\": \"File is empty\"\n},\n{\n" +
                              "  \"SourceFile\": \"" + paths[1] + "\",\n  \"Duration\": 2\n}]\n";
    fake.answer(whole, 1);
    EXPECT_EQ(runExiftoolBatch(fake.invocation(), paths, {"-j"}), whole);
    struct Case {
        const char* what;
        std::string output;
        int status;
    };
    for (const Case& c : {Case{"cut short", whole.substr(0, whole.size() / 2), 1}, Case{"no output", "", 1},
                          Case{"not an array", "{\"SourceFile\": \"x\"}", 1}, Case{"status 2", whole, 2}}) {
        fake.answer(c.output, c.status);
        const auto output = runExiftoolBatch(fake.invocation(), paths, {"-j"});
        ASSERT_FALSE(output) << c.what;
        EXPECT_EQ(output.error(), ExiftoolFailure::failed) << c.what;
    }

    // The real ExifTool over a zero-byte clip and a readable file: status 1, and the output is kept.
    const auto real = resolveExiftoolInvocation();
    ASSERT_TRUE(real) << "ExifTool (libimage-exiftool-perl) is installed by scripts/setup.sh";
    test::write_file(dir / "empty.mp4", "");
    test::write_file(dir / "notes.txt", "some words");
    const std::vector<std::string> files{(dir / "empty.mp4").string(), (dir / "notes.txt").string()};
    const auto output = runExiftoolBatch(*real, files, {"-j", "-n", "-FileSize"});
    ASSERT_TRUE(output);
    EXPECT_EQ(sourceFiles(*output), files);
}

TEST(ExiftoolRunner, CommandsSharingABatchStartItsProcessesOnceAndEachGetsItsOwnOutput) {
    test::TempDir dir("quivane-exiftool");
    const test::FakeExiftool fake(dir / "bin");
    const std::vector<std::string> soundArguments{"-j", "-G1"}, clipArguments{"-j", "-n", "-fast"};
    const auto sounds = pathsBelow(dir / "sound", 100);
    const auto clips = pathsBelow(dir / "clip", 140);
    const ExiftoolRunLimits alone{.processes = 1};
    const auto soundAlone = runExiftoolBatch(fake.invocation(), sounds, soundArguments, alone);
    const auto clipsAlone = runExiftoolBatch(fake.invocation(), clips, clipArguments, alone);
    ASSERT_TRUE(soundAlone && clipsAlone);
    fs::remove_all(dir / "bin" / "runs");

    // Four processes for the 240 paths together, all running at once, each given a like share of each command's
    // paths with that command's arguments; each command's output is byte for byte its own batch's.
    fake.meetAt(4);
    const auto shared =
        runExiftoolCommands(fake.invocation(), {{soundArguments, sounds}, {clipArguments, clips}}, {.processes = 4});
    ASSERT_TRUE(shared);
    EXPECT_EQ(*shared, (std::vector<std::string>{*soundAlone, *clipsAlone}));
    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 4u);
    ASSERT_GT(runs[0].size(), 3u);
    const std::string endText = runs[0][3];
    std::vector<std::vector<std::string>> expected;
    for (std::ptrdiff_t p = 0; p < 4; ++p) {
        auto run = soundArguments;
        run.insert(run.end(), {"-echo3", endText});
        run.insert(run.end(), sounds.begin() + 25 * p, sounds.begin() + 25 * (p + 1));
        run.push_back("-execute");
        run.insert(run.end(), clipArguments.begin(), clipArguments.end());
        run.insert(run.end(), {"-echo3", endText});
        run.insert(run.end(), clips.begin() + 35 * p, clips.begin() + 35 * (p + 1));
        expected.push_back(std::move(run));
    }
    std::sort(runs.begin(), runs.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(runs, expected);
    fs::remove(dir / "bin" / "meet");
    fs::remove_all(dir / "bin" / "runs");

    // Where the command line is short, each share splits further, each part with its command's arguments again.
    const std::size_t room =
        leastRoomForOnePath(fake.invocation(), sounds[0], clipArguments) + 30 * (sounds[0].size() + 1 + sizeof(char*));
    const auto limited = runExiftoolCommands(fake.invocation(), {{soundArguments, sounds}, {clipArguments, clips}},
                                             {.argumentRoom = room, .processes = 2});
    ASSERT_TRUE(limited);
    EXPECT_EQ(*limited, *shared);
    EXPECT_GT(fake.runs().size(), 8u);

    // A run whose output does not mark where each command's ends, or that fails, fails every command.
    struct Case {
        const char* what;
        std::string output;
        int status;
    };
    const std::string end = endText + "\n";
    const std::string array = "[{\"SourceFile\": \"" + sounds[0] + "\"}]\n";
    for (const Case& c : {Case{"no end lines", array + array, 0}, Case{"one end line", array + end + array, 0},
                          Case{"an end line inside a line", array + "x" + end + array + end, 0},
                          Case{"status 1, a part cut short", array + end + "[{" + end, 1},
                          Case{"status 2", array + end + array + end, 2}}) {
        fake.answer(c.output, c.status);
        const auto output =
            runExiftoolCommands(fake.invocation(), {{soundArguments, {sounds[0]}}, {clipArguments, {clips[0]}}});
        ASSERT_FALSE(output) << c.what;
        EXPECT_EQ(output.error(), ExiftoolFailure::failed) << c.what;
    }
    fake.answer(array + end + array + end, 1);
    EXPECT_EQ(runExiftoolCommands(fake.invocation(), {{soundArguments, {sounds[0]}}, {clipArguments, {clips[0]}}}),
              (std::vector<std::string>{array, array}));
    // ExifTool 12.10 to 12.14 print a blank line after each end line.
    fake.answer(array + end + "\n" + array + end + "\n", 0);
    EXPECT_TRUE(runExiftoolCommands(fake.invocation(), {{soundArguments, {sounds[0]}}, {clipArguments, {clips[0]}}}));
    fs::remove(dir / "bin" / "output");
    fake.failWhenGiven(clips[130]);
    const auto failed =
        runExiftoolCommands(fake.invocation(), {{soundArguments, sounds}, {clipArguments, clips}}, {.processes = 4});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ExiftoolFailure::failed);
    const auto noPaths = runExiftoolCommands(fake.invocation(), {{soundArguments, sounds}, {clipArguments, {}}});
    ASSERT_FALSE(noPaths);
    EXPECT_EQ(noPaths.error(), ExiftoolFailure::unusable);

    // The real ExifTool, a zero-byte file in each command: each part is what the command gives alone (status 1).
    const auto real = resolveExiftoolInvocation();
    ASSERT_TRUE(real) << "ExifTool (libimage-exiftool-perl) is installed by scripts/setup.sh";
    test::write_file(dir / "empty.wav", "");
    test::write_file(dir / "empty.mp4", "");
    test::write_file(dir / "notes.txt", "some words");
    const std::vector<std::string> first{(dir / "empty.wav").string(), (dir / "notes.txt").string()};
    const std::vector<std::string> second{(dir / "notes.txt").string(), (dir / "empty.mp4").string()};
    const std::vector<std::string> grouped{"-j", "-G1", "-FileSize"}, plain{"-j", "-n", "-FileSize"};
    const auto together = runExiftoolCommands(*real, {{grouped, first}, {plain, second}});
    ASSERT_TRUE(together);
    EXPECT_EQ(*together, (std::vector<std::string>{runExiftoolBatch(*real, first, grouped).value_or("first failed"),
                                                   runExiftoolBatch(*real, second, plain).value_or("second failed")}));
}

TEST(ExiftoolRunner, SaysWhyABatchGaveNothing) {
    test::TempDir dir("quivane-exiftool");
    const test::FakeExiftool fake(dir / "bin");
    const auto paths = pathsBelow(dir.path(), 2);
    const auto reason = [&](const ReportExiftoolInvocation& invocation, const ExiftoolRunLimits& limits = {}) {
        const auto output = runExiftoolBatch(invocation, paths, {"-j"}, limits);
        return output ? std::nullopt : std::optional(output.error());
    };
    EXPECT_EQ(reason({"exiftool", {}}), ExiftoolFailure::unusable);
    EXPECT_EQ(reason({(dir / "missing").string(), {}}), ExiftoolFailure::notStarted);
    fake.writeBytes(1'000);
    EXPECT_EQ(reason(fake.invocation(), {.outputCap = 100}), ExiftoolFailure::outputTooLarge);
    fake.hang();
    EXPECT_EQ(reason(fake.invocation(), {.base = std::chrono::milliseconds(300)}), ExiftoolFailure::timedOut);

    // Quitting: a hanging run is killed at once, long before its deadline, and no new run starts. The run that
    // timed out is reaped, but its log may still land: the hanging run is known by its own mark, not by a log.
    fake.forgetHanging();
    std::optional<ExiftoolFailure> stopped;
    std::thread running([&] { stopped = reason(fake.invocation(), {.base = std::chrono::minutes(10)}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fake.hangingPids().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const std::vector<int> hanging = fake.hangingPids();
    ASSERT_EQ(hanging.size(), 1u) << "the hanging run started";
    stopReportProbes();
    running.join();
    EXPECT_EQ(stopped, ExiftoolFailure::stopped);
    EXPECT_EQ(::kill(hanging[0], 0), -1) << "the child was killed and reaped";
    EXPECT_TRUE(test::FakeExiftool::noChildLeft());
    const std::size_t runsBefore = fake.runs().size();
    EXPECT_EQ(reason(fake.invocation()), ExiftoolFailure::stopped);
    EXPECT_EQ(fake.runs().size(), runsBefore);
    EXPECT_TRUE(fake.hangingPids() == hanging) << "no new run started";
    allowReportProbes();
    fs::remove(dir / "bin" / "hang");
    EXPECT_EQ(reason(fake.invocation()), std::nullopt);
}

#if defined(QUIVANE_THREAD_SANITIZER)

// Under the thread sanitizer: a thread that ran ExifTool stays in the sanitizer's view, with what it hands over and
// what it races on. Each probe runs in a child process (runSanitizerProbe); the probes are disabled so that the suite
// never runs them itself.
namespace {

// Written by the probes; a plain int, as a field of one of our objects would be.
int probeCounter = 0;

std::expected<std::string, ExiftoolFailure> runFakeExiftool() {
    const test::TempDir dir("quivane-exiftool-probe");
    const test::FakeExiftool fake(dir / "tool");
    return runExiftoolBatch(fake.invocation(), {(dir / "clip.mov").string()}, {"-j"});
}

}  // namespace

// A pool thread runs ExifTool, then writes the counter while the main thread writes it too, with nothing ordering the
// two.
TEST(ExiftoolThreadProbe, DISABLED_RaceAfterARun) {
    std::atomic<bool> ran{false};
    QThreadPool::globalInstance()->start([&] {
        ran = runFakeExiftool().has_value();
        ++probeCounter;
    });
    ++probeCounter;
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(ran);
}

// A pool thread runs ExifTool and writes the counter; the main thread waits for the pool and takes its work over (as
// the program does before its statics go), then writes the counter.
TEST(ExiftoolThreadProbe, DISABLED_HandOverAfterARun) {
    std::atomic<bool> ran{false};
    handOverToPool([&] {
        ran = runFakeExiftool().has_value();
        ++probeCounter;
    });
    QThreadPool::globalInstance()->waitForDone();
    handoffPoolWorkWaitedFor();
    ++probeCounter;
    EXPECT_TRUE(ran);
}

TEST(ExiftoolRunnerUnderThreadSanitizer, AThreadThatRanExiftoolIsStillChecked) {
    const auto raced = quivane::app::testing::runSanitizerProbe("ExiftoolThreadProbe.DISABLED_RaceAfterARun", __FILE__);
    EXPECT_EQ(raced.exitCode, 66) << raced.output;
    EXPECT_TRUE(raced.output.contains("WARNING: ThreadSanitizer: data race")) << raced.output;
    EXPECT_TRUE(raced.output.contains("probeCounter")) << raced.output;

    const auto handed =
        quivane::app::testing::runSanitizerProbe("ExiftoolThreadProbe.DISABLED_HandOverAfterARun", __FILE__);
    EXPECT_EQ(handed.exitCode, 0) << handed.output;
    EXPECT_FALSE(handed.output.contains("WARNING: ThreadSanitizer")) << handed.output;
    EXPECT_TRUE(handed.output.contains("[  PASSED  ] 1 test")) << handed.output;
}

#endif
