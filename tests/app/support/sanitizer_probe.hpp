// Under the thread sanitizer: a probe (a disabled test of the running executable, asked for by name) run in a child
// process with the application tests' suppressions, so a test can read what the sanitizer said about it. A report
// does not stop the probe, and a run with reports exits with 66.
#pragma once

#include <QCoreApplication>

#include <filesystem>
#include <string>

#include "app/platform/child_process.hpp"

namespace quivane::app::testing {

struct SanitizerProbeRun {
    int exitCode = -1;  // -1: not started, or ended by a signal
    std::string output;
};

// `testSource`: the calling test's __FILE__ (a file in a folder of tests/app), which finds the suppressions file.
inline SanitizerProbeRun runSanitizerProbe(const std::string& test, const std::filesystem::path& testSource) {
    const std::filesystem::path suppressions =
        std::filesystem::absolute(testSource.parent_path().parent_path() / "tsan.supp");
    auto child = platform::ChildProcess::start(
        QCoreApplication::applicationFilePath().toStdString(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=" + test},
        {.errors = platform::ChildProcess::Errors::withOutput,
         .environment = {"TSAN_OPTIONS=halt_on_error=0:exitcode=66:suppressions=" + suppressions.string(),
                         "QT_QPA_PLATFORM=offscreen"}});
    if (!child) return {};
    SanitizerProbeRun run;
    run.output = child->readToEnd();
    run.exitCode = child->exitCode().value_or(-1);
    return run;
}

}  // namespace quivane::app::testing
