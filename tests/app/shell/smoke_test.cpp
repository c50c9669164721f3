// `quivane --bridge-smoke-count N`, run as its own process without a display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/shell/smoke.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using quivane::app::smokeCountArgument;

namespace {

// The result of one run: exitCode stays -1 when the process timed out or did not exit normally,
// and out holds standard output only.
struct AppRun {
    int exitCode = -1;
    std::string out;
};

// Runs the application with `arguments`, DISPLAY and QT_QPA_PLATFORM unset, TMPDIR set to `tmpdir`.
AppRun runApp(const QStringList& arguments, const fs::path& tmpdir) {
    // Starts from the runner's own environment, then drops every display and platform variable so
    // none of them can reach the child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("TMPDIR", QString::fromStdString(tmpdir.string()));
    // The settings hooks run before the smoke branch; they write the user's settings file, so give them a folder.
    QTemporaryDir config;
    // `config` lives until runApp returns, which is after waitForFinished, so the folder outlasts
    // the child unless the wait times out.
    env.insert("XDG_CONFIG_HOME", config.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QUIVANE_APP_EXECUTABLE, arguments);
    // On a timeout the default AppRun comes back (exit -1, empty output), and the still-running
    // child is killed when `process` goes out of scope.
    if (!process.waitForFinished(60'000)) return {};
    // A crash maps to -1 rather than to whatever exitCode() reports, so it can never pass a check
    // for 0.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString()};
}

// Looks only at the top level of `tmpdir`; directory_iterator gives no order, so callers check
// counts and contents, not positions.
std::vector<fs::path> smokeFolders(const fs::path& tmpdir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(tmpdir)) {
        if (entry.path().filename().string().starts_with("quivane-mac-bridge-")) out.push_back(entry.path());
    }
    return out;
}

}  // namespace

// The cases encode the parsing rules: no flag gives nullopt; the flag with no value, or with a
// value that is not a positive integer in range (0, -2, "x", "", "2x", 20 digits), gives 1; a
// leading "+" is accepted; with the flag given twice, the first one wins.
TEST(SmokeCountArgument, Cases) {
    const std::string flag = "--bridge-smoke-count";
    const std::vector<std::pair<std::vector<std::string>, std::optional<std::int64_t>>> cases = {
        {{"quivane"}, std::nullopt},
        {{"quivane", "-QuivaneVolumesRoot", "/v"}, std::nullopt},
        {{"quivane", flag}, 1},
        {{"quivane", flag, "3"}, 3},
        {{"quivane", flag, "+4"}, 4},
        {{"quivane", flag, "0"}, 1},
        {{"quivane", flag, "-2"}, 1},
        {{"quivane", flag, "x"}, 1},
        {{"quivane", flag, ""}, 1},
        {{"quivane", flag, "2x"}, 1},
        {{"quivane", flag, "99999999999999999999"}, 1},
        {{"quivane", flag, "2", flag, "5"}, 2},
    };
    for (const auto& [arguments, expected] : cases) {
        EXPECT_EQ(smokeCountArgument(arguments), expected) << ::testing::PrintToString(arguments);
    }
}

// Two calls should leave two folders, each named after the prefix plus a UUID.
TEST(BridgeSmoke, EmptyVolumesFolderTwice) {
    quivane::test::TempDir tmp("quivane-smoke");
    fs::create_directories(tmp / "volumes");
    fs::create_directories(tmp / "t");
    const AppRun run =
        runApp({"--bridge-smoke-count", "2", "-QuivaneVolumesRoot", QString::fromStdString((tmp / "volumes").string())},
               tmp / "t");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "BRIDGE_SMOKE_CALL 1\nOK code=0\n[]\nBRIDGE_SMOKE_CALL 2\nOK code=0\n[]\n");
    const auto folders = smokeFolders(tmp / "t");
    ASSERT_EQ(folders.size(), 2u);
    for (const auto& folder : folders) {
        // The UUID is what follows the prefix: 36 characters, that is 32 hex digits and 4 dashes,
        // in upper case only.
        const std::string uuid = folder.filename().string().substr(std::string("quivane-mac-bridge-").size());
        EXPECT_EQ(uuid.size(), 36u);
        EXPECT_EQ(uuid.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << uuid;
    }
}

// The flag with no number means one call, so the output holds exactly one header and one JSON
// body.
TEST(BridgeSmoke, CardIsPrintedAsSortedJsonWithoutNulls) {
    quivane::test::TempDir tmp("quivane-smoke");
    fs::create_directories(tmp / "volumes" / "CARD" / "DCIM");
    fs::create_directories(tmp / "t");
    const AppRun run = runApp(
        {"--bridge-smoke-count", "-QuivaneVolumesRoot", QString::fromStdString((tmp / "volumes").string())}, tmp / "t");
    EXPECT_EQ(run.exitCode, 0);
    const std::string head = "BRIDGE_SMOKE_CALL 1\nOK code=0\n";
    ASSERT_TRUE(run.out.starts_with(head)) << run.out;
    const std::string body = run.out.substr(head.size());
    const auto devices = nlohmann::json::parse(body);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]["mountPath"], (tmp / "volumes" / "CARD").string());
    EXPECT_EQ(devices[0]["role"], "source_card");
    // Re-serialising with nlohmann::json, whose objects keep keys sorted, must give back the same
    // bytes, which proves the indent of 2 and the key order.
    EXPECT_EQ(body, devices.dump(2) + "\n");  // indented, keys sorted
    EXPECT_EQ(body.find("null"), std::string::npos) << body;
    // A field with no value is left out instead of being written as null.
    EXPECT_FALSE(devices[0].contains("recognizedCard"));
}

TEST(BridgeSmoke, FolderThatCannotBeMadeIsOneJsonLine) {
    quivane::test::TempDir tmp("quivane-smoke");
    // A name with a quote, a backslash and a line break, which the message carries.
    const fs::path file = tmp / "plain \"file\" \\ with\nbreak";
    quivane::test::write_file(file, "not a folder");
    // The call fails because TMPDIR is a regular file, yet the process still exits 0: the failure
    // is reported in the output.
    const AppRun run = runApp({"--bridge-smoke-count", "1"}, file);
    EXPECT_EQ(run.exitCode, 0);
    const std::string head = "BRIDGE_SMOKE_CALL 1\nERROR code=1\n";
    ASSERT_TRUE(run.out.starts_with(head)) << run.out;
    std::string line = run.out.substr(head.size());
    ASSERT_TRUE(line.ends_with("\n"));
    line.pop_back();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // ordered_json keeps keys in the order they were read, and dump() without an indent is
    // compact, so equality checks both layout and key order.
    const auto object = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(object.dump(), line);  // compact, "code" before "message"
    ASSERT_EQ(object.size(), 2u);
    EXPECT_EQ(object.begin().key(), "code");
    EXPECT_EQ(object["code"], "bridge_call_failed");
    // Once JSON-decoded, the message holds the path exactly, quote, backslash and line break
    // included.
    EXPECT_NE(object["message"].get<std::string>().find(file.string()), std::string::npos);
}
