// A run's video and sound formats found with one ExifTool batch: each answer is the one its probe gives alone, over
// the real ExifTool, and when the shared batch fails.
#include "app/reports/run_formats_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/reports/fake_exiftool.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/bwf_clip.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::app;
namespace fs = std::filesystem;

namespace {

// Fixture with a backup root holding two MP4 clips from tiny_mp4, two identical WAV files and a
// JPG whose bytes are plain text. Every Tools it builds points at a FakeExiftool under the same
// temp folder, which records each run.
class RunFormatsProbeTest : public ::testing::Test {
protected:
    quivane::test::TempDir dir{"quivane-run-formats"};
    fs::path root = dir / "Backup";
    quivane::test::FakeExiftool fake{dir / "tool"};

    void SetUp() override {
        quivane::test::write_file(root / "A/C0001.MP4", quivane::test::tiny_mp4());
        quivane::test::write_file(root / "A/C0002.MP4", quivane::test::tiny_mp4());
        // 48000 frames of sound whose time reference is 3600 × 48000 samples, one hour at 48000
        // per second, so the start timecode expected below is 01:00:00:00.
        const auto sound = quivane::test::bwf_bytes(
            {.frames = 48000, .time_reference = 3600ULL * 48000, .timecode_rate = "25", .timecode_flag = "NDF"});
        quivane::test::write_file(root / "S/T001.WAV", sound);
        quivane::test::write_file(root / "S/T002.WAV", sound);
        // A file with a picture's extension but no picture in it rides along in the first case, so
        // the shared run must answer for it exactly as the separate runs do.
        quivane::test::write_file(root / "D/IMG_0001.JPG", "not a picture");
    }

    // Builds the report of run "run-1" with the fixture root as its only, primary destination.
    // Sizes are read from disk, so every path must already exist or fs::file_size throws.
    ReportData reportOf(const std::vector<std::string>& relPaths) const {
        ReportData report;
        report.run.id = "run-1";
        ReportDestinationSummary primary;
        primary.role = "primary";
        primary.rootPath = root.string();
        report.destinations.push_back(primary);
        for (const auto& relPath : relPaths) {
            ReportFile file;
            file.relPath = relPath;
            file.size = fs::file_size(root / relPath);
            report.files.push_back(file);
        }
        return report;
    }

    // Starts from Tools::real() and replaces only the ExifTool locations and the run limits,
    // keeping whatever else the real tools supply.
    ReportVideoFormatProbe::Tools tools(const ExiftoolRunLimits& limits = {}) const {
        auto t = ReportVideoFormatProbe::Tools::real();
        t.locations = fake.locations();
        t.limits = limits;
        return t;
    }

    // What the two probes answer, each with its own batch.
    ReportRunFormats alone(const ReportData& report, const ExiftoolRunLimits& limits = {}) const {
        // Two separate calls, so each side builds its own ExifTool run. The audio probe returns a
        // map keyed by run id, and .at throws if "run-1" is missing from it.
        return {ReportVideoFormatProbe::probeFormatsSynchronously(report, false, false, tools(limits)),
                ReportAudioFormatProbe::probeSynchronously({report}, {fake.locations(), limits}).at(report.run.id)};
    }
};

}  // namespace

TEST_F(RunFormatsProbeTest, OneExiftoolRunGivesEachProbeTheAnswerItGivesAlone) {
    // passTo hands the fake the installed ExifTool, so the answers are real while the fake still
    // records the runs.
    const auto real = resolveExiftoolInvocation();
    ASSERT_TRUE(real) << "ExifTool (libimage-exiftool-perl) is installed by scripts/setup.sh";
    fake.passTo(*real);
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool clips, sounds;
    };
    // Three mixes: one run that needs both probes, one that needs only sound files and one that
    // needs only clips. The clips and sounds flags pick which facts are checked after the
    // comparison.
    for (const Case& c : {Case{"clips and sound files",
                               {"A/C0001.MP4", "S/T001.WAV", "A/C0002.MP4", "S/T002.WAV", "D/IMG_0001.JPG"},
                               true,
                               true},
                          Case{"sound files only", {"S/T001.WAV", "D/IMG_0001.JPG"}, false, true},
                          Case{"clips only", {"A/C0001.MP4"}, true, false}}) {
        SCOPED_TRACE(c.what);
        const ReportData report = reportOf(c.files);
        const ReportRunFormats expected = alone(report);
        // The reference runs happen first; deleting the fake's record of runs afterwards makes the
        // count below cover only the combined probe.
        fs::remove_all(dir / "tool" / "runs");

        const ReportRunFormats together = ReportRunFormatsProbe::probeSynchronously(report, tools());
        EXPECT_EQ(together, expected);
        // Exactly one run, even when one side has no files of its kind.
        EXPECT_EQ(fake.runs().size(), 1u);
        // The answers carry ExifTool's facts, not a fallback both sides share.
        if (c.clips) {
            ASSERT_TRUE(together.video);
            ASSERT_EQ(together.video->rows.size(), 1u);
            // Both MP4 clips come from tiny_mp4 and agree in every field, so they fold into a
            // single row.
            EXPECT_EQ(together.video->rows[0].resolution, "64x48");
        }
        if (c.sounds) {
            ASSERT_EQ(together.audio.rows.size(), 1u);
            // The two WAV files are identical and likewise form one row. T001 starts 3600 × 48000
            // samples in at 48000 per second: one hour and zero frames.
            EXPECT_EQ(together.audio.rows[0].label(), "48 kHz / 24-bit / 2ch");
            EXPECT_EQ(together.audio.fileMetadataByRelPath.at("S/T001.WAV").startTimecode, "01:00:00:00");
        }
    }
}

TEST_F(RunFormatsProbeTest, WhenTheSharedRunFailsEachProbeFallsBackAsWhenItsOwnRunFails) {
    const ReportData report = reportOf({"A/C0001.MP4", "S/T001.WAV", "A/C0002.MP4", "S/T002.WAV"});
    // Only a run that hangs is given a short deadline: on a loaded machine the failing one may take longer to fail.
    struct Case {
        const char* what;
        std::function<void()> failure;
        ExiftoolRunLimits limits;
        ReportVideoFormatsUnavailable reason;
    };
    // Each failure maps to its own video reason: exit status 2 gives unreadableOutput, and a hang
    // past the 300 ms base gives timedOut.
    for (const Case& c :
         {Case{"a failed run", [&] { fake.failWith(2); }, {}, ReportVideoFormatsUnavailable::unreadableOutput},
          Case{"a run past its deadline",
               [&] { fake.hang(); },
               {.base = std::chrono::milliseconds(300)},
               ReportVideoFormatsUnavailable::timedOut}}) {
        SCOPED_TRACE(c.what);
        // The failure is armed once, before both the reference calls and the combined call.
        c.failure();
        const ReportRunFormats expected = alone(report, c.limits);
        // With its run failing, the video side returns the error instead of rows. The sound side
        // still returns one row, whose label is the single character QChar(0x2014).
        ASSERT_FALSE(expected.video);
        EXPECT_EQ(expected.video.error(), c.reason);
        ASSERT_EQ(expected.audio.rows.size(), 1u);
        EXPECT_EQ(expected.audio.rows[0].label(), QString(QChar(0x2014)));

        EXPECT_EQ(ReportRunFormatsProbe::probeSynchronously(report, tools(c.limits)), expected);
        // This is checked in each case, including after the hang, so the combined probe must have
        // ended its child process before it returns.
        EXPECT_TRUE(quivane::test::FakeExiftool::noChildLeft());
    }
}
