#include "core/ingest/exiftool.hpp"
#include "tests/support/exiftool_stand_in.hpp"
#include "tests/support/tagged_jpeg.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;
using namespace quivane;
using namespace std::chrono_literals;

namespace {

fs::path write_script(const test::TempDir& dir, const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    test::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace

TEST(ExifToolRunner, ReturnsOutputOnlyForACleanExitWithinTheDeadline) {
    test::TempDir dir;
    const auto ok = write_script(dir, "ok", "printf '[{\"IFD0:Model\":\"%s\"}]' \"$2\"");
    EXPECT_EQ(run_exiftool_with_timeout({ok, {"-j", "ILCE-7M4"}}), R"([{"IFD0:Model":"ILCE-7M4"}])");

    const auto fails = write_script(dir, "fails", "echo '[{}]'; exit 1");
    EXPECT_EQ(run_exiftool_with_timeout({fails, {}}), std::nullopt);

    const auto killed = write_script(dir, "killed", "echo '[{}]'; kill -9 $$");
    EXPECT_EQ(run_exiftool_with_timeout({killed, {}}), std::nullopt);

    const auto hangs = write_script(dir, "hangs", "echo '[{}]'; exec sleep 30");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_exiftool_with_timeout({hangs, {}}, 300ms), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the child was not killed at the deadline";

    // Far more than a pipe holds: drained while the child runs, returned whole.
    const auto chatty = write_script(dir, "chatty", "head -c 3000000 /dev/zero | tr '\\000' 'x'");
    const auto big = run_exiftool_with_timeout({chatty, {}}, 20s);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 3'000'000u);

    EXPECT_EQ(run_exiftool_with_timeout({dir / "missing", {}}), std::nullopt);
    // A bare or relative name is never resolved against PATH or the working directory.
    EXPECT_EQ(run_exiftool_with_timeout({"exiftool", {"-ver"}}), std::nullopt);
}

TEST(ExifToolLocation, ApplicationCopyFirstThenFixedInstallPathsThenBareName) {
    test::TempDir dir;
    const fs::path exe = dir / "App" / "Contents" / "MacOS" / "quivane";
    const std::string local = (dir / "usr-local-bin-exiftool").string();
    const std::string missing = (dir / "nowhere" / "exiftool").string();
    const std::string_view installed[] = {missing, local};

    EXPECT_EQ(resolve_exiftool_path_from(exe, installed), fs::path("exiftool"));
    test::write_file(local, "");
    EXPECT_EQ(resolve_exiftool_path_from(exe, installed), fs::path(local));
    EXPECT_EQ(resolve_exiftool_path_from(std::nullopt, installed), fs::path(local));
    EXPECT_EQ(resolve_exiftool_path_from(fs::path("/quivane"), installed), fs::path(local));

    const fs::path own = dir / "App" / "Contents" / "Resources" / "exiftool" / "exiftool";
    test::write_file(own, "");
    EXPECT_EQ(resolve_exiftool_path_from(exe, installed), own);

    // On this system the installed ExifTool is found at its fixed path.
    EXPECT_EQ(resolve_exiftool_path(), fs::path("/usr/bin/exiftool"));
}

TEST(ExifToolLocation, ApplicationCopyRunsUnderPerlOthersDirectly) {
    test::TempDir dir;
    const fs::path own = dir / "Contents" / "Resources" / "exiftool" / "exiftool";
    test::write_file(own, "print '[\"' . join('|', @ARGV) . '\"]';\n");  // not executable: perl runs it

    const ExifToolCommand command = exiftool_command(own);
    EXPECT_EQ(command.program, fs::path("/usr/bin/perl"));
    EXPECT_EQ(command.arguments, std::vector<std::string>{own.string()});
    ExifToolCommand with_args = command;
    with_args.arguments.insert(with_args.arguments.end(), {"-j", "/card/A001.ARW"});
    EXPECT_EQ(run_exiftool_with_timeout(with_args), R"(["-j|/card/A001.ARW"])");

    const ExifToolCommand direct = exiftool_command("/usr/local/bin/exiftool");
    EXPECT_EQ(direct.program, fs::path("/usr/local/bin/exiftool"));
    EXPECT_TRUE(direct.arguments.empty());
    // Named like the copy but not inside a Resources folder: started directly.
    EXPECT_EQ(exiftool_command(dir / "exiftool" / "exiftool").program, dir / "exiftool" / "exiftool");
}

TEST(ExifToolTags, ScalarStrings) {
    struct Case {
        const char* json;
        std::optional<std::string> expected;
    } cases[] = {
        {R"("  ILCE-7M4 ")", "ILCE-7M4"},
        {"\"\\u00a0\\u3000FX6\\t\"", "FX6"},
        {R"("   ")", std::nullopt},
        {R"("")", std::nullopt},
        {"1234567", "1234567"},
        {"-12", "-12"},
        {"2.5", "2.5"},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {R"(["a"])", std::nullopt},
        {R"({"a":"b"})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exiftool_scalar_string(nlohmann::json::parse(c.json)), c.expected) << c.json;
    }
}

TEST(ExifToolTags, PriorityOrderBeatsKeyOrderAndKeysSortByBytes) {
    const auto tags = nlohmann::json::parse(R"({
        "XMP-tiff:Model": "From XMP",
        "IFD0:Model": "From IFD0",
        "IFD0:CameraModel": "Camera model",
        "Sony:UniqueCameraModel": "   ",
        "Sony:Encoder": "enc"
    })");
    const std::string_view model_first[] = {"Model", "CameraModel"};
    const std::string_view camera_model_first[] = {"cameramodel", "Model"};
    const std::string_view blank_then_encoder[] = {"UniqueCameraModel", "Encoder"};
    const std::string_view absent[] = {"SerialNumber"};
    EXPECT_EQ(exiftool_value_for_priority(tags, model_first), "From IFD0");
    EXPECT_EQ(exiftool_value_for_priority(tags, camera_model_first), "Camera model");
    EXPECT_EQ(exiftool_value_for_priority(tags, blank_then_encoder), "enc");
    EXPECT_EQ(exiftool_value_for_priority(tags, absent), std::nullopt);
    EXPECT_EQ(exiftool_value_for_priority(nlohmann::json::array(), model_first), std::nullopt);
}

TEST(ExifToolRunner, RealExifToolReadsATaggedFile) {
    test::TempDir dir;
    const fs::path file = dir / "-A001.ARW";  // a name that would read as an option if passed relative
    ASSERT_TRUE(test::write_tagged_jpeg(file, {"-Model=ILCE-7M4", "-SerialNumber=5012345"}));
    ExifToolCommand command = exiftool_command(resolve_exiftool_path());
    command.arguments = {"-j", "-G1", "-a", file.string()};
    const auto output = run_exiftool_with_timeout(command);
    ASSERT_TRUE(output);
    const auto tags = nlohmann::json::parse(*output).at(0);
    const std::string_view model[] = {"Model"};
    const std::string_view serial[] = {"SerialNumber"};
    EXPECT_EQ(exiftool_value_for_priority(tags, model), "ILCE-7M4");
    EXPECT_EQ(exiftool_value_for_priority(tags, serial), "5012345");
}

namespace {

// A stand-in ExifTool running each command of a batch by a file's name: "ok", "slow" (0.7 s), "fails" (status 1),
// "big" (5,000 bytes), "hangs" (after saying so in a file "hanging"), or "dies" (taking the process down).
class ExifToolBatch : public ::testing::Test {
protected:
    ExifToolBatch() {
        const fs::path one = write_script(dir_, "one",
                                          "name=$(basename \"$1\")\n"
                                          "case \"$name\" in\n"
                                          "  slow*) sleep 0.7 ;;\n"
                                          "  fails*) printf '[{}]\\n'; exit 1 ;;\n"
                                          "  big*) head -c 5000 /dev/zero | tr '\\000' x; exit 0 ;;\n"
                                          "  hangs*) touch '" +
                                              (dir_ / "hanging").native() +
                                              "'; exec sleep 10 ;;\n"
                                              "  dies*) kill -9 $PPID; exit 0 ;;\n"
                                              "esac\n"
                                              "printf '[{\"File\":\"%s\"}]\\n' \"$name\"");
        const fs::path program = dir_ / "exiftool";
        test::write_file(program, test::exiftool_batch_stand_in(one, dir_ / "starts"));
        ::chmod(program.c_str(), 0755);
        command_ = {program, {}};
    }
    // One request per file name, each with options before its file as the camera's requests have.
    std::vector<std::optional<std::string>> run(std::vector<std::string> names, std::chrono::milliseconds timeout,
                                                const std::function<bool()>& stop = {},
                                                std::size_t limit = kExifToolOutputLimit) {
        std::vector<std::vector<std::string>> requests;
        for (const std::string& name : names)
            requests.push_back({"-j", "-G1", "/card/" + name});
        return run_exiftool_requests(command_, std::move(requests), timeout, stop, limit);
    }
    std::size_t starts() const {
        const std::string text = fs::exists(dir_ / "starts") ? test::read_file(dir_ / "starts") : std::string();
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    static std::optional<std::string> file(const std::string& name) { return "[{\"File\":\"" + name + "\"}]\n"; }

    test::TempDir dir_;
    ExifToolCommand command_;
};

}  // namespace

// One process answers every request, each with its own output and status; its deadline runs from its own start, so
// requests that take longer together than one deadline are all answered.
TEST_F(ExifToolBatch, OneProcessAnswersEachRequestAsAProcessOfItsOwnWould) {
    EXPECT_EQ(run({"ok-A", "fails-B", "slow-C", "slow-D", "slow-E", "ok-F"}, 2s),
              (std::vector<std::optional<std::string>>{file("ok-A"), std::nullopt, file("slow-C"), file("slow-D"),
                                                       file("slow-E"), file("ok-F")}));
    EXPECT_EQ(starts(), 1u);
}

// A request that runs past its deadline or takes the process down gets nothing; the requests after it are answered
// by a new process. One that writes past the output limit gets nothing either.
TEST_F(ExifToolBatch, ARequestThatHangsDiesOrWritesTooMuchGetsNothingAndTheOthersAreAnswered) {
    const auto started = std::chrono::steady_clock::now();
    // The deadline leaves a loaded machine ample time to start the process and answer "ok-A", and still ends the
    // hanging request long before its 10 s are up.
    EXPECT_EQ(run({"ok-A", "hangs-B", "ok-C"}, 2s),
              (std::vector<std::optional<std::string>>{file("ok-A"), std::nullopt, file("ok-C")}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << "the hanging request was not ended at its deadline";
    EXPECT_EQ(starts(), 2u);

    EXPECT_EQ(run({"ok-A", "dies-B", "ok-C"}, 20s),
              (std::vector<std::optional<std::string>>{file("ok-A"), std::nullopt, file("ok-C")}));
    EXPECT_EQ(starts(), 4u);

    EXPECT_EQ(run({"big-A", "ok-B"}, 20s, {}, 4'000),
              (std::vector<std::optional<std::string>>{std::nullopt, file("ok-B")}));
    EXPECT_EQ(run({"big-A"}, 20s, {}, 5'000), (std::vector<std::optional<std::string>>{std::string(5'000, 'x')}));
}

// A stop ends the process at once: nothing after it is answered, and no process is started again.
TEST_F(ExifToolBatch, AStopEndsTheProcessAndAnswersNothingMore) {
    const auto started = std::chrono::steady_clock::now();
    const auto answers = run({"ok-A", "hangs-B", "ok-C"}, 20s, [&] { return fs::exists(dir_ / "hanging"); });
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[1], std::nullopt);
    EXPECT_EQ(answers[2], std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    EXPECT_EQ(starts(), 1u);
    // A program given by a relative name is never run.
    EXPECT_EQ(run_exiftool_requests({"exiftool", {}}, std::vector<std::vector<std::string>>{{"-ver"}}),
              (std::vector<std::optional<std::string>>{std::nullopt}));
}

// The real ExifTool answers several files in one process as it answers each alone; a missing file gets nothing.
TEST(ExifToolRunner, RealExifToolAnswersSeveralFilesInOneProcessAsItAnswersEachAlone) {
    test::TempDir dir;
    ASSERT_TRUE(test::write_tagged_jpeg(dir / "A.ARW", {"-Model=ILCE-7M4", "-SerialNumber=5012345"}));
    ASSERT_TRUE(test::write_tagged_jpeg(dir / "B.ARW", {"-Model=ILME-FX3"}));
    const ExifToolCommand command = exiftool_command(resolve_exiftool_path());
    std::vector<std::vector<std::string>> requests;
    for (const char* name : {"A.ARW", "missing.ARW", "B.ARW"})
        requests.push_back({"-j", "-G1", "-a", (dir / name).string()});
    const auto answers = run_exiftool_requests(command, requests);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[1], std::nullopt);
    for (std::size_t i : {0u, 2u}) {
        ExifToolCommand alone = command;
        alone.arguments.insert(alone.arguments.end(), requests[i].begin(), requests[i].end());
        const auto own = run_exiftool_with_timeout(alone);
        ASSERT_TRUE(answers[i] && own) << i;
        // Reading a file may change its access time between the two reads; every other tag is the same.
        auto batched = nlohmann::json::parse(*answers[i]);
        auto separate = nlohmann::json::parse(*own);
        batched.at(0).erase("System:FileAccessDate");
        separate.at(0).erase("System:FileAccessDate");
        EXPECT_EQ(batched, separate) << i;
    }
    const std::string_view model[] = {"Model"};
    EXPECT_EQ(exiftool_value_for_priority(nlohmann::json::parse(*answers[2]).at(0), model), "ILME-FX3");
}
