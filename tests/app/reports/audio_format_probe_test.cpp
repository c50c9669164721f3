/*
 * Tests the probe that reads sample rate, bit depth, channel count, duration and start timecode
 * for a report's sound files through ExifTool, then groups the files into labelled rows. The pure
 * helpers are checked first: timecode formatting from a time reference and sample rate, frame-rate
 * parsing, parsing of ExifTool's JSON output, and merging, sorting and summing of rows. The whole
 * probe then runs against a fake ExifTool that records its arguments and answers canned JSON,
 * fails or hangs, and finally against a real ExifTool on a generated broadcast wave file. Sound
 * files that could not be probed end up in a row with empty format fields that still keeps their
 * count and size.
 */
#include "app/reports/audio_format_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/base/thread_handoff.hpp"
#include "tests/app/reports/fake_exiftool.hpp"
#include "tests/support/bwf_clip.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::app;
using namespace quivane::app::ReportAudioFormatProbe;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kRate = 48000;
// The text labels show in place of an unknown field.
const QString kDash = QString(QChar(0x2014));

using Row = ReportAudioFormatRow;
using Meta = ReportAudioFormatMetadata;

// Without a root the file has no destination at all, so it has no copy on disk to probe. With one,
// it gets a single verified copy at destRelPath under that root.
ReportFile reportFile(std::string relPath, std::uint64_t size, std::optional<std::string> root = std::nullopt,
                      std::optional<std::string> destRelPath = std::nullopt) {
    ReportFile file;
    file.relPath = std::move(relPath);
    file.size = size;
    if (root) {
        ReportFileDestination destination;
        destination.rootPath = root;
        destination.destRelPath = std::move(destRelPath);
        destination.status = "verified";
        file.destinations.push_back(destination);
    }
    return file;
}

// Builds a report whose only destination summary is the primary one, at primaryRoot.
ReportData report(std::string runId, std::optional<std::string> primaryRoot, std::vector<ReportFile> files) {
    ReportData data;
    data.run.id = std::move(runId);
    ReportDestinationSummary primary;
    primary.role = "primary";
    primary.rootPath = std::move(primaryRoot);
    data.destinations.push_back(primary);
    data.files = std::move(files);
    return data;
}

ReportFileMediaMetadata timed(double seconds, std::string timecode) {
    ReportFileMediaMetadata metadata;
    metadata.durationSeconds = seconds;
    metadata.startTimecode = std::move(timecode);
    return metadata;
}

std::vector<QString> labels(const std::vector<Row>& rows) {
    std::vector<QString> out;
    for (const auto& row : rows)
        out.push_back(row.label());
    return out;
}

}  // namespace

// startTimecode(timeReference, sampleRate, rate, flag) turns samples into time. Without a usable
// frame rate it prints only hours, minutes and seconds. With one it appends frames, and with a
// drop-frame flag at a drop rate it uses ';'. For example, an hour plus half a second at 25 fps is
// 12.5 frames, truncated to 12.
TEST(AudioFormatProbe, StartTimecodes) {
    struct Case {
        std::optional<std::uint64_t> timeReference;
        std::optional<std::int64_t> sampleRate;
        std::optional<std::string> rate;
        std::optional<std::string> flag;
        std::optional<std::string> expected;
    };
    const std::uint64_t hour = 3600 * kRate;
    const std::uint64_t minute = 60 * kRate;
    // Drop-frame check: one minute at 30000/1001 fps is 1798.2 frames, truncated to 1798. The
    // first minute keeps all its frame labels, so 1798 is 59 s × 30 + 28, giving 00:00:59;28. The
    // flag is matched after trimming and regardless of case.
    const std::vector<Case> cases{
        {hour, kRate, "25", "NDF", "01:00:00:00"},
        {hour, kRate, std::nullopt, std::nullopt, "01:00:00"},
        {hour + kRate / 2, kRate, "25", std::nullopt, "01:00:00:12"},
        {minute, kRate, "30000/1001", "  df ", "00:00:59;28"},
        {minute, kRate, "29.97", "DF", "00:00:59;28"},
        {minute, kRate, "25", "DF", "00:01:00"},
        {10 * minute, kRate, "30000/1001", "DF", "00:10:00;00"},
        {11 * minute, kRate, "30000/1001", "DF", "00:10:59;28"},
        {minute, kRate, "60000/1001", "DF", "00:00:59;56"},
        {minute, kRate, "59.94", "NDF", "00:00:59:56"},
        {24 * hour, kRate, "25", std::nullopt, "24:00:00:00"},
        {24 * hour, kRate, std::nullopt, std::nullopt, "24:00:00"},
        {hour, kRate, "121", std::nullopt, "01:00:00"},
        {hour, kRate, "0/0", std::nullopt, "01:00:00"},
        {hour, kRate, "fps", std::nullopt, "01:00:00"},
        {hour, kRate, "0.2", std::nullopt, "01:00:00"},
        {std::nullopt, kRate, "25", std::nullopt, std::nullopt},
        {hour, std::nullopt, "25", std::nullopt, std::nullopt},
        {hour, 0, "25", std::nullopt, std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), 1, "120", std::nullopt, std::nullopt},
        {153850000000000000, 1, "60000/1001", "DF", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(startTimecode(c.timeReference, c.sampleRate, c.rate, c.flag), c.expected)
            << c.timeReference.value_or(0) << " " << c.rate.value_or("-") << " " << c.flag.value_or("-");
    }
    EXPECT_DOUBLE_EQ(*frameRate("30000/1001"), 30000.0 / 1001.0);
    // Exact equality: the decimal spellings are snapped to the exact 1001-denominator ratios, not
    // parsed as 29.97 and 59.94.
    EXPECT_EQ(*frameRate("29.97"), 30000.0 / 1001.0);
    EXPECT_EQ(*frameRate("59.94"), 60000.0 / 1001.0);
    EXPECT_EQ(frameRate("2.5e1"), 25.0);
    // Only a single numerator/denominator or a finite positive-looking number counts as a rate.
    // Two slashes, a zero divisor, "inf" and empty text are refused.
    EXPECT_EQ(frameRate("24/1/1"), std::nullopt);
    EXPECT_EQ(frameRate("1/0"), std::nullopt);
    EXPECT_EQ(frameRate("inf"), std::nullopt);
    EXPECT_EQ(frameRate(""), std::nullopt);
}

TEST(AudioFormatProbe, ReadsExiftoolOutput) {
    // The entries cover number fields given as numbers, strings, signed strings, fractions and
    // negatives, a padded File:SourceFile, a non-string SourceFile, and entries with no path,
    // which are dropped.
    const auto parsed = parseExiftoolOutput(R"([
      {"SourceFile": "/d/A/one.WAV", "RIFF:SampleRate": 48000, "RIFF:BitsPerSample": 24, "RIFF:NumChannels": 2,
       "Composite:Duration": 12.5, "RIFF:TimeReference": 172800000, "XML:BwfxmlSpeedTimecodeRate": 25,
       "XML:BwfxmlSpeedTimecodeFlag": "NDF"},
      {"SourceFile": "/d/A/song.mp3", "RIFF:SampleRate": 44100, "Composite:Duration": "3.5e1"},
      {"File:SourceFile": " /d/A/two.bwf ", "RIFF:SampleRate": "+48000", "RIFF:BitsPerSample": "24.0",
       "RIFF:NumChannels": -2, "Composite:Duration": "n/a", "RIFF:TimeReference": "-1"},
      {"SourceFile": {"nested": true}, "File:SourceFile": "/d/A/three.wav", "RIFF:SampleRate": 96000.0,
       "RIFF:TimeReference": 18446744073709551615},
      {"SourceFile": null},
      {"RIFF:SampleRate": 48000},
      {"SourceFile": "/d/A/one.WAV", "RIFF:SampleRate": 44100}
    ])");
    ASSERT_TRUE(parsed);
    // Meta is sampleRate, bits, channels, duration, startTimecode. "+48000" and 96000.0 are
    // accepted as rates, but "24.0" bits, -2 channels, "n/a" duration and "-1" reference are not.
    // The mp3 keeps its duration but not its rate. three.wav's reference is 2^64 − 1 samples at 96
    // kHz, about 1.92e14 seconds, printed without any frame rate.
    const std::map<std::string, Meta> expected{
        {"/d/A/one.WAV", Meta{44100, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"/d/A/song.mp3", Meta{std::nullopt, std::nullopt, std::nullopt, 35.0, std::nullopt}},
        {"/d/A/two.bwf", Meta{48000, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"/d/A/three.wav", Meta{96000, std::nullopt, std::nullopt, std::nullopt, "53375995583:39:01"}},
    };
    EXPECT_EQ(*parsed, expected) << "a repeated path replaces the earlier entry";

    const auto first = parseExiftoolOutput(R"([{"SourceFile": "/d/A/one.wav", "RIFF:SampleRate": 48000,
      "RIFF:BitsPerSample": 24, "RIFF:NumChannels": 2, "Composite:Duration": 12.5, "RIFF:TimeReference": 172800000,
      "XML:BwfxmlSpeedTimecodeRate": "25", "XML:BwfxmlSpeedTimecodeFlag": "NDF"}])");
    ASSERT_TRUE(first);
    // 172800000 samples at 48 kHz is 3600 s, and a string rate "25" gives the frame field.
    EXPECT_EQ(first->at("/d/A/one.wav"), (Meta{48000, 24, 2, 12.5, "01:00:00:00"}));

    EXPECT_EQ(parseExiftoolOutput("[]"), (std::map<std::string, Meta>{}));
    // Any input that is not an array of objects makes the whole parse fail, even when one entry is
    // otherwise valid.
    for (const char* bad : {"", "not json", "{}", R"({"SourceFile": "/a.wav"})", R"([{"SourceFile": "/a.wav"}, 3])",
                            "[[]]", R"([{"SourceFile": "/a.wav"})"}) {
        EXPECT_EQ(parseExiftoolOutput(bad), std::nullopt) << bad;
    }
}

TEST(AudioFormatProbe, MergesSortsAndLabelsRows) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Row is sampleRate, bits, channels, file count, total duration, total bytes. Rows with equal
    // format fields merge: counts add, a duration missing from any member makes the total missing,
    // and bytes saturate at the maximum (max − 10 + 20 stays at max).
    const auto merged = mergedRows({
        Row{96000, 24, 2, 1, 10.0, 100},
        Row{44100, 16, 2, 1, 5.0, 50},
        Row{48000, 24, 1, 1, 1.0, max - 10},
        Row{44100, 16, 2, 1, std::nullopt, 60},
        Row{44100, 16, 2, 1, 7.0, 70},
        Row{48000, 24, 1, 2, 2.0, 20},
        Row{std::nullopt, std::nullopt, std::nullopt, 1, 1.0, 1},
        Row{0, 0, 0, 1, 2.0, 2},
        Row{48000, 24, std::nullopt, 1, 3.0, 3},
    });
    // Sorted by rate, bits, then channels, with an unknown field before any known one: the
    // all-unknown row first, zeros next, and the 48 kHz row with unknown channels before 1ch.
    const std::vector<Row> expected{
        Row{std::nullopt, std::nullopt, std::nullopt, 1, 1.0, 1},
        Row{0, 0, 0, 1, 2.0, 2},
        Row{44100, 16, 2, 3, std::nullopt, 180},
        Row{48000, 24, std::nullopt, 1, 3.0, 3},
        Row{48000, 24, 1, 3, 3.0, max},
        Row{96000, 24, 2, 1, 10.0, 100},
    };
    EXPECT_EQ(merged, expected);
    EXPECT_EQ(labels(merged),
              (std::vector<QString>{kDash, "0 kHz / 0-bit / 0ch", "44.1 kHz / 16-bit / 2ch",
                                    "48 kHz / 24-bit / " + kDash, "48 kHz / 24-bit / 1ch", "96 kHz / 24-bit / 2ch"}));
    EXPECT_EQ((Row{std::nullopt, 24, std::nullopt, 1, std::nullopt, 0}).label(), kDash + " / 24-bit / " + kDash);
    // Rates in kHz drop a trailing .0 but keep a decimal part: 2822400 Hz reads 2822.4 kHz.
    EXPECT_EQ((Row{2822400, std::nullopt, 6, 1, std::nullopt, 0}).label(), "2822.4 kHz / " + kDash + " / 6ch");

    // A sum at or past 2^63 seconds leaves the group without a total.
    EXPECT_EQ(
        mergedRows({Row{1, 1, 1, 1, 9e18, 0}, Row{1, 1, 1, 1, 9e18, 0}, Row{1, 1, 1, 1, 1.0, 0}})[0].durationSeconds,
        std::nullopt);

    // One report's table: every sound file has an entry, probed or not; other files have none.
    const std::vector<ReportFile> files{reportFile("A/one.wav", 10), reportFile("A/two.WAV", 20),
                                        reportFile("A/song.mp3", 30), reportFile("A/clip.mov", 40),
                                        reportFile("A/notes.txt", 50)};
    // two.WAV and song.mp3 have no metadata, so they join the unknown row with 2 files and 20 + 30
    // bytes. clip.mov's metadata is ignored and notes.txt is left out, since neither is a sound
    // file.
    const auto summary = groupedSummary(files, {{"A/one.wav", Meta{48000, 24, 2, 1.5, "01:00:00:00"}},
                                                {"A/clip.mov", Meta{48000, 24, 2, 1.0, std::nullopt}}});
    EXPECT_EQ(summary.rows, (std::vector<Row>{Row{std::nullopt, std::nullopt, std::nullopt, 2, std::nullopt, 50},
                                              Row{48000, 24, 2, 1, 1.5, 10}}));
    // The per-file map covers the three sound files only. An unprobed one maps to empty media
    // metadata.
    EXPECT_EQ(summary.fileMetadataByRelPath.size(), 3u);
    EXPECT_EQ(summary.fileMetadataByRelPath.at("A/one.wav"), timed(1.5, "01:00:00:00"));
    EXPECT_EQ(summary.fileMetadataByRelPath.at("A/song.mp3"), ReportFileMediaMetadata{});
    EXPECT_EQ(groupedSummary({reportFile("A/clip.mov", 1)}, {}), ReportAudioFormatSummary{});

    // The project table: each run's rows, or its files' grouping when the run has no summary.
    const auto a = report("run-a", std::nullopt, {reportFile("x.wav", 5)});
    const auto b = report("run-b", std::nullopt, {reportFile("y.wav", 7), reportFile("z.aac", 1)});
    // run-a's given summary is used as it stands. run-b has none, so its y.wav and z.aac are
    // grouped into one unknown row of 2 files and 7 + 1 bytes.
    const auto rows = aggregate({a, b}, {{"run-a", ReportAudioFormatSummary{{Row{48000, 24, 2, 1, 2.0, 5}}, {}}}});
    EXPECT_EQ(rows, (std::vector<Row>{Row{std::nullopt, std::nullopt, std::nullopt, 2, std::nullopt, 8},
                                      Row{48000, 24, 2, 1, 2.0, 5}}));
}

TEST(AudioFormatProbe, OneExiftoolBatchForEveryRunWithEachPathOnce) {
    test::TempDir dir("quivane-audio");
    // The fake records each invocation's arguments and answers with the JSON given to answer().
    const test::FakeExiftool fake(dir / "bin");
    const std::string root = (dir / "Backup").string();
    for (const char* name : {"Day1/A/one.wav", "Day1/A/two.WAV", "Day1/B/song.mp3", "outside.wav"}) {
        test::write_file(fs::path(root) / name, "sound");
    }
    // A directory named like a sound file, so probing must skip it.
    fs::create_directories(fs::path(root) / "Day1/A/folder.wav");

    // Besides a normal copy, this run has a missing copy, one whose "../" path leaves the root
    // even though the target exists, a folder, and a root written with a trailing "/./" that must
    // resolve to the same file.
    const auto first = report(
        "run-1", root,
        {reportFile("A/one.wav", 100, root, "Day1/A/one.wav"), reportFile("A/clip.mov", 1000, root, "Day1/A/clip.mov"),
         reportFile("A/missing.wav", 300, root, "Day1/A/missing.wav"),
         reportFile("A/escape.wav", 400, root, "../Backup/outside.wav"),
         reportFile("A/folder.wav", 500, root, "Day1/A/folder.wav"),
         reportFile("A/two.WAV", 200, root + "/./", "Day1/A/two.WAV")});
    // run-2's root has a trailing slash, and again.wav points at the same copy as one.wav, so that
    // path must be probed only once.
    const auto second = report(
        "run-2", root + "/",
        {reportFile("B/song.mp3", 50, root, "Day1/B/song.mp3"), reportFile("A/again.wav", 60, root, "Day1/A/one.wav")});
    // run-3's file has no destination, and run-4 has no sound file, so neither adds a path.
    const auto unmounted = report("run-3", (dir / "Unplugged").string(), {reportFile("C/x.wav", 7)});
    const auto silent = report("run-4", root, {reportFile("D/clip.mov", 9)});

    const std::string one = root + "/Day1/A/one.wav";
    const std::string two = root + "/Day1/A/two.WAV";
    const std::string song = root + "/Day1/B/song.mp3";
    fake.answer(R"([{"SourceFile": ")" + one + R"(", "RIFF:SampleRate": 48000, "RIFF:BitsPerSample": 24,
      "RIFF:NumChannels": 2, "Composite:Duration": 2.0, "RIFF:TimeReference": 172800000,
      "XML:BwfxmlSpeedTimecodeRate": "25", "XML:BwfxmlSpeedTimecodeFlag": "NDF"},
      {"SourceFile": ")" +
                two + R"(", "RIFF:SampleRate": 48000, "RIFF:BitsPerSample": 24, "RIFF:NumChannels": 2,
       "Composite:Duration": 3.0},
      {"SourceFile": ")" +
                song + R"(", "RIFF:SampleRate": 44100, "Composite:Duration": 60.0}])");

    // All four reports go through one synchronous call, which batches every usable path into a
    // single ExifTool run.
    const auto summaries = probeSynchronously({first, second, unmounted, silent}, {fake.locations(), {}});

    const auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u) << "one ExifTool run for every report";
    std::vector<std::string> expectedArguments = exiftoolArguments();
    ASSERT_EQ(expectedArguments.size(), 12u);
    // Paths follow the fixed arguments, de-duplicated, in the order the reports first name them.
    expectedArguments.insert(expectedArguments.end(), {one, two, song});
    EXPECT_EQ(runs[0], expectedArguments) << "the twelve arguments, then each path once in first-seen order";

    ASSERT_EQ(summaries.size(), 4u);
    EXPECT_EQ(labels(summaries.at("run-1").rows), (std::vector<QString>{kDash, "48 kHz / 24-bit / 2ch"}));
    EXPECT_EQ(summaries.at("run-1").rows[0], (Row{std::nullopt, std::nullopt, std::nullopt, 3, std::nullopt, 1200}))
        << "missing, escaping and folder copies are counted, not probed";
    // one.wav and two.WAV merge: 100 + 200 bytes and 2.0 + 3.0 seconds.
    EXPECT_EQ(summaries.at("run-1").rows[1], (Row{48000, 24, 2, 2, 5.0, 300}));
    EXPECT_EQ(summaries.at("run-1").fileMetadataByRelPath.at("A/one.wav"), timed(2.0, "01:00:00:00"));
    // again.wav takes one.wav's answer, 2.0 seconds, through the shared path.
    EXPECT_EQ(summaries.at("run-2").rows, (std::vector<Row>{Row{std::nullopt, std::nullopt, std::nullopt, 1, 60.0, 50},
                                                            Row{48000, 24, 2, 1, 2.0, 60}}))
        << "the mp3 keeps no sample rate; a copy shared with another run is read from the same output";
    EXPECT_EQ(summaries.at("run-3").rows,
              (std::vector<Row>{Row{std::nullopt, std::nullopt, std::nullopt, 1, std::nullopt, 7}}));
    EXPECT_EQ(summaries.at("run-4"), ReportAudioFormatSummary{});

    // Through the pooled probe: the same summary.
    auto future = probe(std::make_shared<const ReportData>(first), {fake.locations(), {}});
    // The pooled probe runs on another thread, and handedOverResult takes the value out of the
    // finished future.
    future.waitForFinished();
    EXPECT_EQ(handedOverResult(future), summaries.at("run-1"));
}

TEST(AudioFormatProbe, AFailedOrHangingRunLeavesCountsAndSizes) {
    test::TempDir dir("quivane-audio");
    const test::FakeExiftool fake(dir / "bin");
    const std::string root = (dir / "Backup").string();
    test::write_file(fs::path(root) / "one.wav", "sound");
    test::write_file(fs::path(root) / "two.wav", "sound");
    const auto run = report("run-1", root, {reportFile("one.wav", 10), reportFile("two.wav", 20)});
    const std::vector<Row> countsOnly{Row{std::nullopt, std::nullopt, std::nullopt, 2, std::nullopt, 30}};

    // A non-zero exit discards any output, leaving every file in the unknown row.
    fake.failWith(1);
    EXPECT_EQ(probeSynchronously({run}, {fake.locations(), {}}).at("run-1").rows, countsOnly);

    fake.hang();
    ExiftoolRunLimits shortDeadline;
    // Only the base deadline is shortened, so the hanging fake is killed after about 300 ms.
    shortDeadline.base = std::chrono::milliseconds(300);
    const auto summary = probeSynchronously({run}, {fake.locations(), shortDeadline}).at("run-1");
    EXPECT_EQ(summary.rows, countsOnly);
    EXPECT_EQ(labels(summary.rows), std::vector<QString>{kDash});
    // Even unprobed, each sound file keeps an empty entry in the per-file map.
    EXPECT_EQ(summary.fileMetadataByRelPath.at("one.wav"), ReportFileMediaMetadata{});
    // The failed run logged itself; the hanging one may be killed at its deadline before its shell logs anything (a
    // loaded machine starts a shell slowly), so it is seen by the child it left behind: none.
    EXPECT_GE(fake.runs().size(), 1u);
    EXPECT_LE(fake.runs().size(), 2u);
    // The killed run must not leave a process behind.
    EXPECT_TRUE(test::FakeExiftool::noChildLeft());

    // No ExifTool at all: nothing is run, the table still counts.
    EXPECT_EQ(probeSynchronously({run}, {{std::nullopt, {(dir / "none").string()}}, {}}).at("run-1").rows, countsOnly);
}

TEST(AudioFormatProbe, RealExiftoolReadsABroadcastWaveFile) {
    // Finds a real ExifTool; the test cannot run without one.
    const auto invocation = resolveExiftoolInvocation();
    ASSERT_TRUE(invocation) << "ExifTool (libimage-exiftool-perl) is installed by scripts/setup.sh";

    test::TempDir dir("quivane-audio");
    const fs::path root = dir / "Backup";
    // One second of audio: 48000 frames, with a time reference of an hour at 48 kHz and a 25 fps
    // non-drop timecode.
    test::write_file(
        root / "Day1/Sound/T001.WAV",
        test::bwf_bytes(
            {.frames = 48000, .time_reference = 3600 * kRate, .timecode_rate = "25/1", .timecode_flag = "NDF"}));
    const auto run =
        report("run-1", root.string(), {reportFile("Sound/T001.WAV", 288'700, root.string(), "Day1/Sound/T001.WAV")});
    const auto summary = probeSynchronously({run}).at("run-1");
    ASSERT_EQ(summary.rows.size(), 1u);
    EXPECT_EQ(summary.rows[0].label(), "48 kHz / 24-bit / 2ch");
    const auto& metadata = summary.fileMetadataByRelPath.at("Sound/T001.WAV");
    ASSERT_TRUE(metadata.durationSeconds);
    // 48000 frames at 48 kHz should read back as about one second.
    EXPECT_NEAR(*metadata.durationSeconds, 1.0, 0.01);
    EXPECT_EQ(metadata.startTimecode, "01:00:00:00");
}
