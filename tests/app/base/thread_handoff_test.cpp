// Under the thread sanitizer only: the suppressions the application's tests run with leave the application's own
// threads in view, and the hand-off marks make a real hand-off through Qt clean. Each probe below runs in a child
// process of this executable with the suite's suppressions file, and the test reads what the sanitizer said.
#include "app/base/thread_handoff.hpp"

#if defined(QUIVANE_THREAD_SANITIZER)

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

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

struct ProbeRun {
    int exitCode = -1;
    QString output;
};

// Runs the probe `name` in a child process under the application tests' suppressions; a report does not stop it,
// and a run with reports exits with 66.
ProbeRun runProbe(const QString& name) {
    const std::filesystem::path suppressions =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "tsan.supp";
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TSAN_OPTIONS", QStringLiteral("halt_on_error=0:exitcode=66:suppressions=%1")
                                           .arg(QString::fromStdString(std::filesystem::absolute(suppressions))));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(),
                  {"--gtest_also_run_disabled_tests", "--gtest_filter=ThreadSanitizerProbe.DISABLED_" + name});
    if (!process.waitForFinished(120'000)) return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

TEST(ThreadSanitizer, ReportsACounterWrittenFromAPoolWorkerAndTheMainThread) {
    const ProbeRun run = runProbe("UnsynchronisedCounter");
    EXPECT_EQ(run.exitCode, 66) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("WARNING: ThreadSanitizer: data race")) << run.output.toStdString();
    // The report is of the counter, and both of its accesses are the probe's own lines, each the top frame of its
    // stack: one in the worker's task, one in the event loop's call.
    EXPECT_TRUE(run.output.contains("probeCounter")) << run.output.toStdString();
    const QRegularExpression topFrame(R"(\n +#0 operator\(\) \S*thread_handoff_test\.cpp:)");
    EXPECT_EQ(run.output.count(topFrame), 2) << run.output.toStdString();
}

TEST(ThreadSanitizer, ReportsNothingForACounterHandedOverBetweenThreads) {
    const ProbeRun run = runProbe("CounterHandedOver");
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_FALSE(run.output.contains("WARNING: ThreadSanitizer")) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test")) << run.output.toStdString();
}

}  // namespace
}  // namespace quivane::app::testing

#endif
