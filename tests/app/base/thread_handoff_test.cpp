// Under the thread sanitizer only: the suppressions the application's tests run with leave the application's own
// threads in view, and the hand-off marks make a real hand-off through Qt clean. Each probe below runs in a child
// process of this executable with the suite's suppressions file, and the test reads what the sanitizer said.
#include "app/base/thread_handoff.hpp"

#if defined(QUIVANE_THREAD_SANITIZER)

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

#include "tests/app/support/sanitizer_probe.hpp"

namespace quivane::app::testing {
namespace {

// Written by the probes; a plain int, as a field of one of our objects would be.
int probeCounter = 0;

// The probes are disabled so that the suite itself never runs them; runProbe asks for one by name.

// A pool worker and the main thread's event loop write the counter with nothing ordering the two.
TEST(ThreadSanitizerProbe, DISABLED_UnsynchronisedCounter) {
    QThreadPool::globalInstance()->start([] { ++probeCounter; });
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        ++probeCounter;
        loop.quit();
    });
    loop.exec();
    QThreadPool::globalInstance()->waitForDone();
}

// The main thread writes the counter and hands it to a pool worker, which writes it and hands it back to the main
// thread's event loop, which writes it again: the way the application's background work runs.
TEST(ThreadSanitizerProbe, DISABLED_CounterHandedOver) {
    QEventLoop loop;
    for (int round = 0; round < 50; ++round) {
        ++probeCounter;
        handOverToPool([&loop] {
            ++probeCounter;
            handOverToThread(
                QCoreApplication::instance(),
                [&loop] {
                    ++probeCounter;
                    loop.quit();
                },
                Qt::QueuedConnection);
        });
        loop.exec();
    }
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(probeCounter, 150);
}

// Runs the probe `name` (see runSanitizerProbe).
SanitizerProbeRun runProbe(const std::string& name) {
    return runSanitizerProbe("ThreadSanitizerProbe.DISABLED_" + name, __FILE__);
}

TEST(ThreadSanitizer, ReportsACounterWrittenFromAPoolWorkerAndTheMainThread) {
    const SanitizerProbeRun run = runProbe("UnsynchronisedCounter");
    EXPECT_EQ(run.exitCode, 66) << run.output;
    EXPECT_TRUE(run.output.contains("WARNING: ThreadSanitizer: data race")) << run.output;
    // The report is of the counter, and both of its accesses are the probe's own lines, each the top frame of its
    // stack: one in the worker's task, one in the event loop's call.
    EXPECT_TRUE(run.output.contains("probeCounter")) << run.output;
    const QRegularExpression topFrame(R"(\n +#0 operator\(\) \S*thread_handoff_test\.cpp:)");
    EXPECT_EQ(QString::fromStdString(run.output).count(topFrame), 2) << run.output;
}

TEST(ThreadSanitizer, ReportsNothingForACounterHandedOverBetweenThreads) {
    const SanitizerProbeRun run = runProbe("CounterHandedOver");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.output.contains("WARNING: ThreadSanitizer")) << run.output;
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output;
}

}  // namespace
}  // namespace quivane::app::testing

#endif
