// The application installed into a temporary prefix as a desktop would see it: the program with the bridge library
// beside it under the GNU folders, the desktop entry valid and matching the running application, the icon in the
// hicolor theme; and the installed program, its prefix moved, running with the build and source folders out of
// sight.
#include "app/shell/ui/application_identity.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSvgRenderer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

namespace quivane::app {
namespace {

struct ProcessRun {
    int exitCode = -1;
    QString out;
    QString err;
};

ProcessRun run(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000)) return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// The keys of a desktop entry's [Desktop Entry] group.
std::map<QString, QString> desktopEntryKeys(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    std::map<QString, QString> keys;
    bool inGroup = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u'[')) inGroup = line == QLatin1String("[Desktop Entry]");
        const qsizetype equals = line.indexOf(u'=');
        if (inGroup && equals > 0) keys[line.left(equals)] = line.mid(equals + 1);
    }
    return keys;
}

const QString kEntryFile = QStringLiteral("com.quivane.Quivane.desktop");
const QString kIconFile = QStringLiteral("com.quivane.Quivane");

TEST(ApplicationIdentity, NameDesktopEntryAndIconMatchTheInstalledEntry) {
    applyApplicationIdentity();
    const auto keys = desktopEntryKeys(QStringLiteral(QUIVANE_SOURCE_DIR "/app/shell/desktop/") + kEntryFile);
    EXPECT_EQ(QGuiApplication::desktopFileName() + QStringLiteral(".desktop"), kEntryFile);
    // X11 gives the windows the application's name as their class; the entry names that class.
    EXPECT_EQ(keys.at(QStringLiteral("StartupWMClass")), QApplication::applicationName());
    EXPECT_EQ(keys.at(QStringLiteral("Icon")), QGuiApplication::desktopFileName());
    EXPECT_EQ(QApplication::applicationVersion(), QStringLiteral(QUIVANE_VERSION));
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage drawn = icon.pixmap(64, 64).toImage();
    ASSERT_FALSE(drawn.isNull());
    // Drawn from the SVG: the check mark's green disc at the lower right, nothing in the rounded-off corner.
    EXPECT_GT(drawn.pixelColor(42, 35).green(), 150);
    EXPECT_LT(drawn.pixelColor(42, 35).red(), 100);
    EXPECT_EQ(drawn.pixelColor(1, 1).alpha(), 0);
}

TEST(DesktopInstall, PrefixHoldsEveryFileAndTheProgramRunsFromItAlone) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString prefix = tmp.filePath(QStringLiteral("prefix"));
    const ProcessRun install =
        run(QStringLiteral(QUIVANE_CMAKE_COMMAND),
            {QStringLiteral("--install"), QStringLiteral(QUIVANE_BUILD_DIR), QStringLiteral("--prefix"), prefix});
    ASSERT_EQ(install.exitCode, 0) << install.out.toStdString() << install.err.toStdString();

    const QString bin = prefix + QStringLiteral("/" QUIVANE_INSTALL_BINDIR "/quivane");
    const QString library = prefix + QStringLiteral("/" QUIVANE_INSTALL_LIBDIR "/libquivane_bridge.so");
    const QString data = prefix + QStringLiteral("/" QUIVANE_INSTALL_DATADIR);
    const QString entry = data + QStringLiteral("/applications/") + kEntryFile;
    const QString icons = data + QStringLiteral("/icons/hicolor/");
    const QString svg = icons + QStringLiteral("scalable/apps/") + kIconFile + QStringLiteral(".svg");
    EXPECT_TRUE(QFileInfo(bin).isExecutable()) << bin.toStdString();
    EXPECT_TRUE(QFileInfo(library).isFile()) << library.toStdString();

    // The entry: valid, and the keys a menu reads.
    const ProcessRun validate = run(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validate.exitCode, 0) << validate.out.toStdString() << validate.err.toStdString();
    EXPECT_FALSE(validate.out.contains(QLatin1String("error:"))) << validate.out.toStdString();
    const auto keys = desktopEntryKeys(entry);
    const std::map<QString, QString> expected = {{"Type", "Application"},      {"Name", "Quivane"},
                                                 {"Exec", "quivane"},          {"Icon", kIconFile},
                                                 {"Terminal", "false"},        {"Categories", "AudioVideo;Utility;"},
                                                 {"StartupWMClass", "Quivane"}};
    for (const auto& [key, value] : expected) {
        ASSERT_TRUE(keys.contains(key)) << key.toStdString();
        EXPECT_EQ(keys.at(key), value) << key.toStdString();
    }
    EXPECT_FALSE(keys.at(QStringLiteral("Comment")).isEmpty());

    // The icon: the SVG parses, each PNG has its size.
    EXPECT_TRUE(QSvgRenderer(svg).isValid()) << svg.toStdString();
    for (int side : {48, 128, 256}) {
        const QString png = icons + QStringLiteral("%1x%1/apps/").arg(side) + kIconFile + QStringLiteral(".png");
        const QImage image(png);
        EXPECT_EQ(image.size(), QSize(side, side)) << png.toStdString();
        EXPECT_TRUE(image.hasAlphaChannel()) << png.toStdString();
    }

    // The run path names only folders relative to the program.
    const ProcessRun dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-d"), bin});
    ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err.toStdString();
    const QString runPath = QStringLiteral("[$ORIGIN/../" QUIVANE_INSTALL_LIBDIR "]");
    EXPECT_TRUE(dynamic.out.contains(runPath)) << dynamic.out.toStdString();
    EXPECT_FALSE(dynamic.out.contains(QStringLiteral(QUIVANE_BUILD_DIR))) << dynamic.out.toStdString();

    // The prefix moved elsewhere; the build and source folders hidden behind empty ones in a mount namespace of the
    // run's own (the other tests keep seeing them).
    const QString moved = tmp.filePath(QStringLiteral("moved"));
    ASSERT_TRUE(QDir().rename(prefix, moved));
    const QString program = moved + QStringLiteral("/" QUIVANE_INSTALL_BINDIR "/quivane");
    QTemporaryDir config;
    QTemporaryDir volumes;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_LIBRARY_PATH"})
        environment.remove(name);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    // Under the sanitizers their suppressions files lie in the source folder, hidden below: hand the program a copy
    // of each outside it.
    static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]+)"));
    for (const QString& variable : {QStringLiteral("TSAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS")}) {
        QString sanitizerOptions = environment.value(variable);
        if (const QRegularExpressionMatch found = suppressions.match(sanitizerOptions); found.hasMatch()) {
            const QString copy = tmp.filePath(variable + QStringLiteral(".supp"));
            ASSERT_TRUE(QFile::copy(found.captured(1), copy));
            sanitizerOptions.replace(found.capturedStart(1), found.capturedLength(1), copy);
            environment.insert(variable, sanitizerOptions);
        }
    }
    const QStringList smoke = {QStringLiteral("--bridge-smoke-count"), QStringLiteral("1"),
                               QStringLiteral("-QuivaneVolumesRoot"), volumes.path()};
    const QString hide = QStringLiteral(
        "mount -t tmpfs quivane-hidden \"$1\" && mount -t tmpfs quivane-hidden \"$2\" && shift 2 && exec \"$@\"");
    const ProcessRun hidden =
        run(QStringLiteral("unshare"),
            QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), hide, QStringLiteral("sh"),
                        QStringLiteral(QUIVANE_BUILD_DIR), QStringLiteral(QUIVANE_SOURCE_DIR), program} +
                smoke,
            environment);
    const QString expectedOut = QStringLiteral("BRIDGE_SMOKE_CALL 1\nOK code=0\n[]\n");
    if (hidden.exitCode != 0 && hidden.out.isEmpty() &&
        (hidden.err.startsWith(QLatin1String("unshare")) || hidden.err.startsWith(QLatin1String("mount")))) {
        // Without the right to make a mount namespace: the moved program runs with the folders in place, and its
        // bridge library must be the one in the moved prefix.
        const ProcessRun plain = run(program, smoke, environment);
        EXPECT_EQ(plain.exitCode, 0) << plain.err.toStdString();
        EXPECT_EQ(plain.out, expectedOut) << plain.err.toStdString();
        const ProcessRun libraries = run(QStringLiteral("ldd"), {program});
        EXPECT_TRUE(libraries.out.contains(QStringLiteral("libquivane_bridge.so => ") + moved))
            << libraries.out.toStdString();
        return;
    }
    EXPECT_EQ(hidden.exitCode, 0) << hidden.err.toStdString();
    EXPECT_EQ(hidden.out, expectedOut) << hidden.err.toStdString();
}

}  // namespace
}  // namespace quivane::app
