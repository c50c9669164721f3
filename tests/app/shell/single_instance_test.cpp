#include "app/shell/single_instance.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace quivane::app {
namespace {

// Sends `message` as a later launch would, without blocking this thread, and returns what came back.
QByteArray sendAndRead(const QString& path, const QByteArray& message) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000)) return "<no connection>";
    socket.write(message);
    // The instance answers, if at all, and then closes the connection.
    QByteArray answer;
    (void)QTest::qWaitFor(
        [&] {
            answer += socket.readAll();
            return socket.state() != QLocalSocket::ConnectedState;
        },
        5000);
    return answer + socket.readAll();
}

TEST(SingleInstance, ListensUserOnlyAndActsOnShowAlone) {
    QTemporaryDir runtime;
    const QString path = runtime.filePath("quivane-instance");
    // A file left by a run that ended badly answers nobody: it is replaced.
    {
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    SingleInstance instance(path);
    ASSERT_EQ(instance.start(), SingleInstance::Outcome::primary) << instance.errorText().toStdString();
    EXPECT_EQ(
        QFileInfo(path).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
        QFile::Permissions());

    QSignalSpy shows(&instance, &SingleInstance::showRequested);
    EXPECT_EQ(sendAndRead(path, "hello\n"), "");
    EXPECT_EQ(sendAndRead(path, "show please\n"), "");
    EXPECT_EQ(sendAndRead(path, QByteArray(64, 's')), "");
    EXPECT_EQ(shows.count(), 0);
    EXPECT_EQ(sendAndRead(path, "show\n"), "shown\n");
    EXPECT_EQ(shows.count(), 1);
}

// The built application, with its own HOME and runtime folder.
class RunningApplication {
public:
    RunningApplication() {
        QDir(home_.path()).mkpath("runtime");
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir(home_.path()).mkpath("volumes");
        QDir(home_.path()).mkpath("tmp");
    }
    QString runtimeDir() const { return home_.filePath("runtime"); }
    QString volumesDir() const { return home_.filePath("volumes"); }
    QString configDir() const { return home_.filePath("config"); }
    QString tempDir() const { return home_.filePath("tmp"); }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home_.path());
        env.insert("XDG_RUNTIME_DIR", runtimeDir());
        env.insert("XDG_CONFIG_HOME", configDir());
        env.insert("XDG_DATA_HOME", home_.filePath("data"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", tempDir());
        return env;
    }
    void start(QProcess& process, const QStringList& arguments = {}) const {
        process.setProcessEnvironment(environment());
        process.start(QUIVANE_APP_EXECUTABLE, arguments);
    }

private:
    QTemporaryDir home_;
};

bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 15000); }

TEST(SingleInstanceEndToEnd, ASecondLaunchShowsTheFirstWindowAndEnds) {
    RunningApplication app;
    QProcess first;
    app.start(first, {"-QuivaneVolumesRoot", app.volumesDir()});
    ASSERT_TRUE(first.waitForStarted());
    const QString socket = app.runtimeDir() + "/quivane-instance";
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(socket); })) << first.readAllStandardError().toStdString();

    // The smoke check runs beside the window and leaves its socket alone.
    QProcess smoke;
    app.start(smoke, {"--bridge-smoke-count", "2", "-QuivaneVolumesRoot", app.volumesDir()});
    ASSERT_TRUE(smoke.waitForFinished(30000));
    EXPECT_EQ(smoke.exitCode(), 0);
    EXPECT_EQ(smoke.readAllStandardOutput(),
              "BRIDGE_SMOKE_CALL 1\nOK code=0\n[]\nBRIDGE_SMOKE_CALL 2\nOK code=0\n[]\n");
    EXPECT_TRUE(QFileInfo::exists(socket));
    // The settings' launch hooks ran before the smoke branch.
    QFile settingsFile(app.configDir() + "/Quivane/Quivane.ini");
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(settingsFile.readAll().contains("didMigrateFromNativeRowDomain=true"));

    QProcess second;
    app.start(second);
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    QByteArray log;
    EXPECT_TRUE(waitFor([&] {
        log += first.readAllStandardError();
        return log.contains("showed the main window for another launch");
    })) << log.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(log.count("showed the main window"), 1);  // the second launch's request, not the smoke check's

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
    // A run that played no sound leaves nothing in the temporary folder, however it ended; only the smoke check's
    // folders, which it keeps by design, are there.
    const QStringList left = QDir(app.tempDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(left.filter(QRegularExpression("^quivane-mac-bridge-")).size(), 2);
    EXPECT_EQ(left.size(), 2) << left.join(", ").toStdString();
}

// The settings file, or the saved projects file, found as a FIFO never holds the start: the window opens and answers a
// second launch. A start that waits on it all the same is ended, and the test fails.
TEST(SingleInstanceEndToEnd, AFifoInPlaceOfTheSettingsOrTheProjectsFileNeverHoldsTheStart) {
    for (const char* file : {"config/Quivane/Quivane.ini", "data/Quivane/projects.json"}) {
        SCOPED_TRACE(file);
        RunningApplication app;
        const QString fifo = QFileInfo(app.runtimeDir() + "/../" + file).absoluteFilePath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(fifo).absolutePath()));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QProcess first;
        app.start(first, {"-QuivaneVolumesRoot", app.volumesDir()});
        ASSERT_TRUE(first.waitForStarted());
        const QString socket = app.runtimeDir() + "/quivane-instance";
        QByteArray log;
        const bool listening = waitFor([&] { return QFileInfo::exists(socket); });
        EXPECT_TRUE(listening);
        if (listening) {
            QProcess second;
            app.start(second);
            EXPECT_TRUE(second.waitForFinished(15000));
            EXPECT_TRUE(waitFor([&] {
                log += first.readAllStandardError();
                return log.contains("showed the main window for another launch");
            })) << log.toStdString();
            if (second.state() != QProcess::NotRunning) second.kill();
            second.waitForFinished();
        }
        EXPECT_EQ(first.state(), QProcess::Running);
        first.kill();
        first.waitForFinished();
    }
}

}  // namespace
}  // namespace quivane::app
