// The video format probe: which files reach ExifTool and how, what every failure falls back to, the readers of
// ExifTool's values, and a real run over the bridge, ExifTool and MediaInfo.
#include "app/reports/video_format_probe.hpp"

#include <QObject>
#include <QTest>
#include <QThreadPool>

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/bridge_client/bridge_client.hpp"
#include "app/settings/application_bridge.hpp"
#include "app/settings/defaults_keys.hpp"
#include "tests/app/reports/fake_exiftool.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/folder_ingest.hpp"
#include "tests/app/support/pool_work.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/bwf_clip.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::app;
using namespace quivane::app::ReportVideoFormatProbe;
namespace fs = std::filesystem;

namespace {

constexpr auto kAbsent = std::nullopt;

// A description with codec, capture rate, frame size, duration and first timecode. The tests below
// show that a clip with all of these is left out of the ExifTool run.
const std::string kCompleteClip =
    R"({"clip":{"durationFrames":"250"},"video":{"videoCodec":"AVC_1920_1080_H422IP","captureFps":"25p",)"
    R"("pixel":"1920","numOfVerticalLine":"1080"},"timecode":{"first":{"value":"00000010"}}})";

// With the default size of 10, every clip adds 10 to its row's total size in the expected rows
// below.
ReportFile reportFile(std::string relPath, std::optional<std::string> clipMetaJson = std::nullopt,
                      std::uint64_t size = 10) {
    ReportFile file;
    file.relPath = std::move(relPath);
    file.size = size;
    file.clipMetaJson = std::move(clipMetaJson);
    return file;
}

// The report of run "run-1", whose only destination is a primary at root. The root need not exist,
// and the destination tests rely on that.
ReportData runOn(const fs::path& root, std::vector<ReportFile> files) {
    ReportData report;
    report.run.id = "run-1";
    ReportDestinationSummary primary;
    primary.role = "primary";
    primary.rootPath = root.string();
    report.destinations.push_back(primary);
    report.files = std::move(files);
    return report;
}

// Each Tools uses the fake's ExifTool locations and a MediaInfo reader that always answers
// nothing. The codec-configuration reader stays whatever Tools::real() gives.
class VideoFormatProbeTest : public ::testing::Test {
protected:
    quivane::test::TempDir dir{"quivane-video-probe"};
    fs::path root = dir / "Backup";
    quivane::test::FakeExiftool fake{dir / "tool"};

    Tools tools() const {
        Tools t = Tools::real();
        t.locations = fake.locations();
        t.mediaInfo = [](const std::string&) { return std::optional<MediaInfoVideoFormat>(); };
        return t;
    }
    // Every file of the report exists at its own relative path below the root.
    ReportData onDisk(std::vector<ReportFile> files) const {
        // Each file holds the single byte "x"; only its presence at its path matters.
        for (const auto& file : files)
            quivane::test::write_file(root / file.relPath, "x");
        return runOn(root, std::move(files));
    }
    // The absolute path as it appears on ExifTool's command line.
    std::string at(const std::string& relPath) const { return (root / relPath).string(); }
};

TEST_F(VideoFormatProbeTest, ExiftoolGetsTheSeventeenOptionsThenTheChosenCopiesInOneRun) {
    const auto report = onDisk({reportFile("S/take.wav"), reportFile("A/complete.mxf", kCompleteClip),
                                reportFile("A/partial.mov", R"({"video":{"videoCodec":"X"}})"),
                                reportFile("A/readme.txt"), reportFile("A/plain.MP4")});
    // The fixed head of every command line; file paths follow it in report order.
    std::vector<std::string> head = exiftoolArguments();
    ASSERT_EQ(head.size(), 17u);
    EXPECT_EQ(head.front(), "-j");
    // An MXF clip without the camera's XML has its length only in the MXF group.
    EXPECT_NE(std::find(head.begin(), head.end(), "-MXF:Duration"), head.end());
    EXPECT_EQ(head.back(), "-CompatibleBrands");

    // With the third flag off, sound files stay out, and the fully described MXF and the text file
    // are never sent. The run therefore holds only the two clips.
    ASSERT_TRUE(probeSynchronously(report, false, false, tools()));
    auto videosOnly = head;
    videosOnly.insert(videosOnly.end(), {at("A/partial.mov"), at("A/plain.MP4")});
    ASSERT_EQ(fake.runs().size(), 1u);
    EXPECT_EQ(fake.runs()[0], videosOnly);

    // Turning the third flag on adds the WAV at its report position, ahead of the clips.
    ASSERT_TRUE(probeSynchronously(report, false, true, tools()));
    auto withSound = head;
    withSound.insert(withSound.end(), {at("S/take.wav"), at("A/partial.mov"), at("A/plain.MP4")});
    ASSERT_EQ(fake.runs().size(), 2u);
    EXPECT_EQ(fake.runs()[1], withSound);

    // Complete camera clips never reach ExifTool; sound files only when asked for.
    const auto camera = onDisk({reportFile("A/complete.mxf", kCompleteClip), reportFile("S/take.wav")});
    // Nothing here needs ExifTool, so no run is made. The row comes wholly from the description:
    // 250 frames at 25 make 10 s, and the size is 10.
    const auto cameraOnly = probeSynchronously(camera, true, false, tools());
    ASSERT_TRUE(cameraOnly);
    ASSERT_EQ(cameraOnly->rows.size(), 1u);
    EXPECT_EQ(cameraOnly->rows[0], (ReportVideoFormatRow{"XAVC-I", "MXF", "1920x1080", "25", 1, 10, 10}));
    EXPECT_EQ(fake.runs().size(), 2u);
    // Asking for sound facts starts a run that holds the WAV alone.
    ASSERT_TRUE(probeSynchronously(camera, true, true, tools()));
    ASSERT_EQ(fake.runs().size(), 3u);
    auto soundOnly = head;
    soundOnly.push_back(at("S/take.wav"));
    EXPECT_EQ(fake.runs()[2], soundOnly);
}

TEST_F(VideoFormatProbeTest, EveryFailureEndsInTheFallbackResult) {
    // Complete clips plus a sound file: the fallback is the camera-only summary. With a clip that needs ExifTool it
    // is none.
    const auto camera = onDisk({reportFile("A/complete.mxf", kCompleteClip), reportFile("S/take.wav")});
    const auto needing = onDisk({reportFile("A/complete.mxf", kCompleteClip), reportFile("A/plain.mp4")});
    // With the third flag off, this report needs no run, so no failure can touch it. The WAV gets
    // empty facts.
    const auto cameraSummary = probeSynchronously(camera, false, false, tools());
    ASSERT_TRUE(cameraSummary);
    EXPECT_EQ(cameraSummary->fileMetadataByRelPath.at("S/take.wav"), ReportFileMediaMetadata{});

    using Why = ReportVideoFormatsUnavailable;
    struct Case {
        const char* what;
        std::function<void(Tools&)> arrange;
        Why why;
    };
    // Each case arms one failure and names the reason that the report needing ExifTool must
    // return. Cases cover the tool not found, a non-zero exit (also with half an array), output
    // that is not JSON, an object instead of an array, and an array holding a non-object.
    const std::vector<Case> cases{
        {"no ExifTool",
         [&](Tools& t) {
             // No first location and a second one that does not exist.
             t.locations = {kAbsent, {(dir / "missing").string()}};
         },
         Why::noExiftool},
        {"exit 1", [&](Tools&) { fake.failWith(1); }, Why::unreadableOutput},
        {"exit 1 with half an array", [&](Tools&) { fake.answer(R"([{"SourceFile":"x"},)", 1); },
         Why::unreadableOutput},
        {"not JSON", [&](Tools&) { fake.answer("Error: not a file"); }, Why::unreadableOutput},
        {"a top-level object", [&](Tools&) { fake.answer(R"({"SourceFile":"x"})"); }, Why::unreadableOutput},
        {"an array holding a non-object", [&](Tools&) { fake.answer(R"([{}, 5])"); }, Why::unreadableOutput},
        {"past the deadline",
         [&](Tools& t) {
             fake.hang();
             // A 300 ms base with no allowance per hundred paths sets the deadline at 300 ms,
             // whatever the number of paths.
             t.limits.base = std::chrono::milliseconds(300);
             t.limits.perHundredPaths = std::chrono::milliseconds(0);
         },
         Why::timedOut},
    };
    for (const auto& c : cases) {
        // Each case starts from a freshly made tool folder, so a failure armed in the previous
        // case is gone.
        fs::remove_all(dir / "tool");
        quivane::test::FakeExiftool reset{dir / "tool"};
        for (const auto* report : {&camera, &needing}) {
            Tools t = tools();
            c.arrange(t);
            const auto started = std::chrono::steady_clock::now();
            const auto result = probeFormatsSynchronously(*report, false, true, t);
            // A 20 s bound shows that the hang is ended by the deadline rather than waited out.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
            // Even after each failure, the report of complete clips plus a WAV equals the
            // reference built without a run. The other report carries the case's reason, and
            // probeSynchronously with the same tools returns no summary for it.
            if (report == &camera) {
                ASSERT_TRUE(result) << c.what;
                EXPECT_EQ(*result, *cameraSummary) << c.what;
            } else {
                ASSERT_FALSE(result) << c.what;
                EXPECT_EQ(result.error(), c.why) << c.what;
                EXPECT_EQ(probeSynchronously(*report, false, true, t), kAbsent) << c.what;
            }
        }
    }
}

TEST_F(VideoFormatProbeTest, AClipExiftoolCannotReadLeavesTheOthersTheirFacts) {
    // The real ExifTool over a card with one zero-byte clip: it exits with status 1, and its JSON still describes
    // every file. The readable clip keeps its facts; the empty one is Unknown.
    ASSERT_TRUE(resolveExiftoolInvocation()) << "ExifTool (libimage-exiftool-perl) is installed by scripts/setup.sh";
    quivane::test::write_file(root / "A/C0001.MP4", quivane::test::tiny_mp4());
    quivane::test::write_file(root / "A/C0002.MP4", "");
    // 96000 frames, expected below to last 2 s.
    quivane::test::BwfClip twoSeconds;
    twoSeconds.frames = 96000;
    quivane::test::write_file(root / "S/T001.WAV", quivane::test::bwf_bytes(twoSeconds));
    const auto report = runOn(root, {reportFile("A/C0001.MP4"), reportFile("A/C0002.MP4"), reportFile("S/T001.WAV")});
    // The real ExifTool and codec reader; only MediaInfo is silenced.
    Tools t = Tools::real();
    t.mediaInfo = [](const std::string&) { return std::optional<MediaInfoVideoFormat>(); };
    const auto summary = probeFormatsSynchronously(report, true, true, t);
    ASSERT_TRUE(summary) << static_cast<int>(summary.error());
    ASSERT_EQ(summary->rows.size(), 2u);
    EXPECT_EQ(summary->rows[0].resolution, "64x48");
    EXPECT_EQ(summary->rows[0].fps, "25");
    // The empty clip forms its own Unknown row. Its size is 10 from the catalog entry, not 0 from
    // disk.
    EXPECT_EQ(summary->rows[1], (ReportVideoFormatRow{"Unknown", "MP4", "Unknown", "Unknown", 1, 0, 10}));
    EXPECT_EQ(summary->fileMetadataByRelPath.at("A/C0002.MP4"), ReportFileMediaMetadata{});
    EXPECT_NEAR(summary->fileMetadataByRelPath.at("S/T001.WAV").durationSeconds.value_or(0), 2.0, 0.01);

    // An element naming an error gives its file nothing, even beside facts.
    const std::vector<std::string> given{at("A/C0001.MP4"), at("A/C0002.MP4")};
    // Calls the parser directly. The "Error" key discards ImageWidth 1 for its path, leaving
    // default metadata, while the other element keeps its width of 64.
    const auto parsed = parseExiftoolOutput(
        nlohmann::json::array({{{"SourceFile", given[0]}, {"ImageWidth", 64}},
                               {{"SourceFile", given[1]}, {"Error", "File is empty"}, {"ImageWidth", 1}}})
            .dump(),
        given, t);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->at(given[0]).imageWidth, 64);
    EXPECT_EQ(parsed->at(given[1]), ReportVideoFormatMetadata{});
}

TEST_F(VideoFormatProbeTest, WithoutAReachableDestinationOrCopies) {
    // The root required and missing: none, before anything runs; not required: no root is the fallback.
    const auto camera = runOn(dir / "gone", {reportFile("A/complete.mxf", kCompleteClip), reportFile("S/take.wav")});
    // With the root required and gone, there is no summary, even though the described clip needs
    // nothing from disk. The error form names destinationNotFound, as it does with both flags off.
    EXPECT_EQ(probeSynchronously(camera, true, true, tools()), kAbsent);
    EXPECT_EQ(probeFormatsSynchronously(camera, true, true, tools()),
              std::unexpected(ReportVideoFormatsUnavailable::destinationNotFound));
    const auto gone = runOn(dir / "gone", {reportFile("A/plain.mp4")});
    EXPECT_EQ(probeFormatsSynchronously(gone, false, false, tools()),
              std::unexpected(ReportVideoFormatsUnavailable::destinationNotFound));
    quivane::test::write_file(dir / "file-not-folder", "x");
    // A regular file where the root should be counts as no root.
    EXPECT_EQ(probeSynchronously(runOn(dir / "file-not-folder", camera.files), true, true, tools()), kAbsent);
    // With the root not required, the camera row still comes out. No run is made, although sound
    // facts were asked for.
    const auto offline = probeSynchronously(camera, false, true, tools());
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->rows.size(), 1u);
    EXPECT_TRUE(fake.runs().empty());

    // No copy found: camera rows whether or not a clip needs ExifTool; nothing without video files.
    fs::create_directories(root);
    const auto needing = runOn(root, {reportFile("A/complete.mxf", kCompleteClip), reportFile("A/plain.mp4")});
    const auto noCopy = probeSynchronously(needing, true, false, tools());
    ASSERT_TRUE(noCopy);
    ASSERT_EQ(noCopy->rows.size(), 2u);
    EXPECT_EQ(noCopy->rows[0], (ReportVideoFormatRow{"Unknown", "MP4", "Unknown", "Unknown", 1, 0, 10}));
    EXPECT_EQ(noCopy->rows[1].codec, "XAVC-I");
    EXPECT_EQ(noCopy->fileMetadataByRelPath.at("A/plain.mp4"), ReportFileMediaMetadata{});
    // A report with only a sound file and no copy gives no summary.
    EXPECT_EQ(probeSynchronously(runOn(root, {reportFile("S/take.wav")}), true, true, tools()), kAbsent);
    EXPECT_TRUE(fake.runs().empty());

    // A catalog path that would leave the root, and a folder standing where a clip should be, are never handed over.
    quivane::test::write_file(dir / "outside.mp4", "x");
    fs::create_directories(root / "A/folder.mov");
    // "../outside.mp4" exists but lies above the root, "/etc/hostname.mp4" is absolute, and
    // "A/folder.mov" is a directory. The two MP4 paths share the Unknown MP4 row.
    const auto escaping =
        runOn(root, {reportFile("../outside.mp4"), reportFile("/etc/hostname.mp4"), reportFile("A/folder.mov")});
    const auto unprobed = probeSynchronously(escaping, true, false, tools());
    ASSERT_TRUE(unprobed);
    EXPECT_EQ(unprobed->rows.size(), 2u);  // Unknown MOV, Unknown MP4
    EXPECT_TRUE(fake.runs().empty());
}

TEST_F(VideoFormatProbeTest, SoundFilesAloneGiveFactsWithoutRows) {
    const auto report = onDisk({reportFile("S/take.wav"), reportFile("S/other.flac")});
    // TimeReference 172800000 is 3600 × 48000 samples, one hour at 48000 per second; at rate 25 it
    // gives 01:00:00:00. other.flac is absent from the answer and gets empty facts.
    fake.answer(nlohmann::json::array({{{"SourceFile", at("S/take.wav")},
                                        {"Duration", 2.5},
                                        {"TimeReference", 172800000},
                                        {"SampleRate", 48000},
                                        {"BwfxmlSpeedTimecodeRate", "25"}}})
                    .dump());
    const auto summary = probeSynchronously(report, true, true, tools());
    ASSERT_TRUE(summary);
    // Sound files alone add no rows; their facts live only in the per-file map.
    EXPECT_TRUE(summary->rows.empty());
    EXPECT_EQ(summary->fileMetadataByRelPath.at("S/take.wav"),
              (ReportFileMediaMetadata{2.5, "01:00:00:00", kAbsent, kAbsent, kAbsent}));
    EXPECT_EQ(summary->fileMetadataByRelPath.at("S/other.flac"), ReportFileMediaMetadata{});
}

TEST_F(VideoFormatProbeTest, ExiftoolOutputIsReadOnlyForThePathsItWasGiven) {
    const std::vector<std::string> given{at("A/a.mp4"), at("A/b.mov"), at("S/c.wav")};
    std::vector<std::string> readers;
    Tools t = tools();
    // Records every path it is asked about and always returns the same configuration.
    t.codecConfig = [&](const std::string& path) {
        readers.push_back(path);
        return std::optional<ReportCodecConfig>(ReportCodecConfig{"ProRes 422 HQ", "apch", kAbsent, 10, "4:2:2"});
    };
    // Elements are taken by index. A SourceFile that is not one of the given paths, or not a
    // string, is replaced by the given path at the same index. A padded given path still matches
    // after trimming. An element past the end of the list has no path and is dropped.
    const auto output = nlohmann::json::array({
        {{"SourceFile", "/etc/passwd.mp4"}, {"CompressorID", "avc1"}},  // not given: the path at its index
        {{"SourceFile", "  " + given[1] + "\n"}, {"ImageWidth", "1920"}, {"ImageHeight", 1080.7}},
        {{"SourceFile", 7}, {"TimeReference", 5}},     // not a string: the path at its index
        {{"SourceFile", "/beyond"}, {"Duration", 1}},  // past the list: dropped
    });
    const auto parsed = parseExiftoolOutput(output.dump(), given, t);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->size(), 3u);
    EXPECT_EQ(parsed->at(given[0]).compressorID, "avc1");
    EXPECT_EQ(parsed->at(given[0]).codecConfigLabel, "ProRes 422 HQ");
    // The string "1920" is read as an integer, and 1080.7 is truncated to 1080.
    EXPECT_EQ(parsed->at(given[1]).imageWidth, 1920);
    EXPECT_EQ(parsed->at(given[1]).imageHeight, 1080);
    EXPECT_EQ(parsed->at(given[2]).timeReference, 5u);
    EXPECT_EQ(parsed->at(given[2]).codecConfigLabel, kAbsent);  // sound files get no codec read
    // Only the two clips reach the codec reader.
    EXPECT_EQ(readers, (std::vector<std::string>{given[0], given[1]}));
    // An empty array is a valid answer: an empty map, not an error.
    EXPECT_EQ(parseExiftoolOutput("[]", given, t), (std::map<std::string, ReportVideoFormatMetadata>{}));
}

TEST_F(VideoFormatProbeTest, EachClipKeepsItsOwnFactsFromTheReadsBesideEachOther) {
    std::vector<std::string> paths;
    nlohmann::json output = nlohmann::json::array();
    for (int i = 0; i < 48; ++i) {
        const std::string path = at("A/C" + std::to_string(i) + (i % 3 == 0 ? ".wav" : ".mp4"));
        // Every fourth clip has a 4:2:2 10-bit ProRes sample entry in place of H.264.
        quivane::test::TinyMp4 shape;
        if (i % 4 == 1) shape.sample_entries = {quivane::test::visual_sample_entry("apch", "")};
        quivane::test::write_file(path, i % 3 == 0 ? quivane::test::bwf_bytes() : quivane::test::tiny_mp4(shape));
        paths.push_back(path);
        // Each element's ImageWidth is its index, so a fact landing on the wrong path shows as a
        // width mismatch.
        output.push_back({{"SourceFile", path}, {"ImageWidth", i}});
    }
    const Tools real = Tools::real();
    const auto parsed = parseExiftoolOutput(output.dump(), paths, real);
    ASSERT_TRUE(parsed);
    for (int i = 0; i < 48; ++i) {
        SCOPED_TRACE(paths[i]);
        const auto& facts = parsed->at(paths[i]);
        EXPECT_EQ(facts.imageWidth, i);
        if (i % 3 == 0) {
            EXPECT_EQ(facts.mediaInfoFormat, kAbsent);  // sound files are not read
            EXPECT_EQ(facts.codecConfigLabel, kAbsent);
            continue;
        }
        // The same as each clip's own reads one at a time.
        const auto config = real.codecConfig(paths[i]);
        const auto info = real.mediaInfo(paths[i]);
        ASSERT_TRUE(config && info);
        EXPECT_EQ(facts.codecConfigLabel, config->codecLabel);
        EXPECT_EQ(facts.codecBitDepth, config->bitDepthLuma);
        EXPECT_EQ(facts.mediaInfoFormat, info->format);
        EXPECT_EQ(facts.mediaInfoCodecID, info->codecId);
    }
    // Index 2 is an MP4 with 2 % 4 ≠ 1, so it keeps its H.264 entry. Index 1 has 1 % 4 == 1, so it
    // has the ProRes entry.
    EXPECT_EQ(parsed->at(paths[2]).mediaInfoFormat, "AVC");
    EXPECT_EQ(parsed->at(paths[1]).mediaInfoFormat, "ProRes");
}

// Waits, at most 20 s, until `ready` holds; the fakes below call from the probe's reading threads.
struct Meeting {
    std::mutex mutex;
    std::condition_variable changed;
    template <class Ready>
    bool waitFor(Ready ready) {
        std::unique_lock lock(mutex);
        // With a predicate, wait_for returns the predicate's last value, so false means 20 s
        // passed without it holding.
        return changed.wait_for(lock, std::chrono::seconds(20), ready);
    }
};

TEST_F(VideoFormatProbeTest, MediaInfoReadsGoSideBySideAndTheCodecReadsBesideThem) {
    constexpr int kClips = 40;
    std::vector<std::string> paths;
    nlohmann::json output = nlohmann::json::array();
    for (int i = 0; i < kClips; ++i) {
        paths.push_back(at("A/C" + std::to_string(i) + ".mp4"));
        output.push_back({{"SourceFile", paths.back()}});
    }
    Meeting meeting;
    int codecReads = 0;
    int reading = 0;
    int mostReadingAtOnce = 0;
    std::vector<std::string> readByMediaInfo;
    Tools t = tools();
    // Overlap can only show with more than one reading thread.
    ASSERT_GT(t.mediaInfoReaders, 1);
    // Counts codec reads under the meeting's lock and wakes the waiting MediaInfo reads; it
    // returns no configuration.
    t.codecConfig = [&](const std::string&) {
        {
            const std::lock_guard lock(meeting.mutex);
            ++codecReads;
        }
        meeting.changed.notify_all();
        return std::optional<ReportCodecConfig>();
    };
    // The first reads last until as many are under way as there are reading threads, and every clip's codec
    // configuration was read meanwhile (waited for at most 20 s in all).
    bool allTogetherBesideTheCodecReads = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    t.mediaInfo = [&](const std::string& path) {
        std::unique_lock lock(meeting.mutex);
        readByMediaInfo.push_back(path);
        mostReadingAtOnce = std::max(mostReadingAtOnce, ++reading);
        meeting.changed.notify_all();
        // Only the first mediaInfoReaders reads wait. Waiting releases the lock, so further reads
        // can start and raise the peak. They wait until the peak equals the number of reading
        // threads and all 40 codec reads are done. If the codec reads were queued behind
        // MediaInfo, this would not happen before the deadline.
        if (readByMediaInfo.size() <= static_cast<std::size_t>(t.mediaInfoReaders)) {
            const bool met = meeting.changed.wait_until(
                lock, deadline, [&] { return mostReadingAtOnce == t.mediaInfoReaders && codecReads == kClips; });
            if (met) allTogetherBesideTheCodecReads = true;
        }
        --reading;
        MediaInfoVideoFormat info;
        // Each answer carries its own path as its format, so a swapped answer shows below.
        info.format = path;
        return std::optional(info);
    };
    const auto parsed = parseExiftoolOutput(output.dump(), paths, t);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(allTogetherBesideTheCodecReads);
    EXPECT_EQ(mostReadingAtOnce, t.mediaInfoReaders);
    // Each clip read once, and its answer kept with it.
    std::sort(readByMediaInfo.begin(), readByMediaInfo.end());
    std::vector<std::string> sorted = paths;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(readByMediaInfo, sorted);
    ASSERT_EQ(parsed->size(), static_cast<std::size_t>(kClips));
    for (const auto& path : paths)
        EXPECT_EQ(parsed->at(path).mediaInfoFormat, path);
}

TEST_F(VideoFormatProbeTest, ClipReadsRunBesideExiftoolAndAClipItCannotReadStillGetsNone) {
    const auto report = onDisk({reportFile("A/good.mp4"), reportFile("A/empty.mp4"), reportFile("S/take.wav")});
    Meeting meeting;
    std::vector<std::string> read;
    Tools t = tools();
    t.codecConfig = [&](const std::string& path) {
        {
            const std::lock_guard lock(meeting.mutex);
            read.push_back(path);
        }
        meeting.changed.notify_all();
        return std::optional<ReportCodecConfig>(ReportCodecConfig{"ProRes 422 HQ", "apch", kAbsent, 10, "4:2:2"});
    };
    t.mediaInfo = [](const std::string&) {
        MediaInfoVideoFormat info;
        info.format = "ProRes";
        info.formatProfile = "422 HQ";
        return std::optional(info);
    };
    // ExifTool answers only once both clips were read, and cannot read the empty one.
    bool readBeforeAnswer = false;
    // Used instead of starting ExifTool. It waits until both clips' codec reads have happened,
    // then answers, giving empty.mp4 an Error.
    t.runner = [&](const ReportExiftoolInvocation&, const std::vector<std::string>&, const std::vector<std::string>&,
                   const ExiftoolRunLimits&) -> std::expected<std::string, ExiftoolFailure> {
        readBeforeAnswer = meeting.waitFor([&] { return read.size() == 2; });
        return nlohmann::json::array(
                   {{{"SourceFile", at("S/take.wav")}, {"Duration", 2}},
                    {{"SourceFile", at("A/good.mp4")}, {"ImageWidth", 1920}, {"ImageHeight", 1080}},
                    {{"SourceFile", at("A/empty.mp4")}, {"Error", "File is empty"}, {"ImageWidth", 1}}})
            .dump();
    };
    const auto summary = probeFormatsSynchronously(report, true, true, t);
    EXPECT_TRUE(readBeforeAnswer);
    ASSERT_TRUE(summary);
    std::sort(read.begin(), read.end());
    EXPECT_EQ(read, (std::vector<std::string>{at("A/empty.mp4"), at("A/good.mp4")}));  // never the sound file
    ASSERT_EQ(summary->rows.size(), 2u);
    // The label is built from MediaInfo's format and profile. The fps is Unknown because ExifTool
    // gave no rate. empty.mp4 has an Unknown row although both readers answered for it, because
    // ExifTool's Error leaves that file with nothing.
    EXPECT_EQ(summary->rows[0], (ReportVideoFormatRow{"ProRes (422 HQ)", "MP4", "1920x1080", "Unknown", 1, 0, 10}));
    EXPECT_EQ(summary->rows[1], (ReportVideoFormatRow{"Unknown", "MP4", "Unknown", "Unknown", 1, 0, 10}));
    EXPECT_EQ(summary->fileMetadataByRelPath.at("A/empty.mp4"), ReportFileMediaMetadata{});
    EXPECT_EQ(summary->fileMetadataByRelPath.at("A/good.mp4").codec, "ProRes (422 HQ)");
    EXPECT_EQ(summary->fileMetadataByRelPath.at("S/take.wav").durationSeconds, 2.0);
}

TEST_F(VideoFormatProbeTest, QuittingWhileExiftoolRunsEndsTheClipReadsBesideIt) {
    std::vector<ReportFile> files;
    for (int i = 0; i < 64; ++i)
        files.push_back(reportFile("A/C" + std::to_string(i) + ".mp4"));
    const auto report = onDisk(std::move(files));
    Meeting meeting;
    int reads = 0;
    bool released = false;
    Tools t = tools();
    // Each read waits until the application has quit.
    t.mediaInfo = [&](const std::string&) {
        std::unique_lock lock(meeting.mutex);
        ++reads;
        meeting.changed.notify_all();
        meeting.changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        return std::optional<MediaInfoVideoFormat>();
    };
    bool readingWhenStopped = false;
    t.runner = [&](const ReportExiftoolInvocation&, const std::vector<std::string>&, const std::vector<std::string>&,
                   const ExiftoolRunLimits&) -> std::expected<std::string, ExiftoolFailure> {
        // Waits until a read is under way, then calls stopReportProbes before releasing the
        // waiting reads.
        readingWhenStopped = meeting.waitFor([&] { return reads > 0; });
        stopReportProbes();
        {
            const std::lock_guard lock(meeting.mutex);
            released = true;
        }
        meeting.changed.notify_all();
        // ExifTool itself had just finished.
        return std::string("[]");
    };
    probeFormatsSynchronously(report, true, false, t);
    // stopReportProbes takes no probe, so its state outlives this call; allowReportProbes undoes
    // it for the tests that follow.
    allowReportProbes();
    EXPECT_TRUE(readingWhenStopped);
    // Only the clips being read when the application quit were read, at most one on each reading thread; the reading
    // threads had ended by the return.
    EXPECT_GE(reads, 1);
    // Of the 64 clips, only those already being read were read. There is at most one per reading
    // thread, and none began after the stop.
    EXPECT_LE(reads, t.mediaInfoReaders);
}

TEST(VideoFormatProbeReaders, ExiftoolValues) {
    const auto j = [](const char* text) { return nlohmann::json::parse(text); };
    struct Int {
        const char* json;
        std::optional<std::int64_t> value;
    };
    // Numbers are truncated toward zero (1920.7 gives 1920, -3.9 gives -3). Strings must be an
    // optional sign followed by digits. Spaces, trailing text, empty strings, values out of range,
    // 1e300, arrays and booleans give nothing.
    for (const auto& [json, value] : std::vector<Int>{{R"("1920")", 1920},
                                                      {"1920.7", 1920},
                                                      {"-3.9", -3},
                                                      {R"("+5")", 5},
                                                      {R"("-5")", -5},
                                                      {R"(" 5")", kAbsent},
                                                      {R"("5x")", kAbsent},
                                                      {R"("")", kAbsent},
                                                      {R"("99999999999999999999")", kAbsent},
                                                      {"1e300", kAbsent},
                                                      {"[5]", kAbsent},
                                                      {"true", kAbsent}}) {
        const auto parsed = j(json);
        EXPECT_EQ(integerValue(&parsed), value) << json;
    }
    EXPECT_EQ(integerValue(nullptr), kAbsent);

    struct U64 {
        const char* json;
        std::optional<std::uint64_t> value;
    };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the full 64 bits must
    // survive from both the number and the string. Negatives, fractions and trailing spaces give
    // nothing.
    for (const auto& [json, value] : std::vector<U64>{{"9007199254740993", 9007199254740993ULL},
                                                      {R"("9007199254740993")", 9007199254740993ULL},
                                                      {"18446744073709551615", 18446744073709551615ULL},
                                                      {"-1", kAbsent},
                                                      {"1.5", kAbsent},
                                                      {R"("-1")", kAbsent},
                                                      {R"("12 ")", kAbsent}}) {
        const auto parsed = j(json);
        EXPECT_EQ(uint64Value(&parsed), value) << json;
    }

    struct Double {
        const char* json;
        std::optional<double> value;
    };
    // Numbers and numeric strings are accepted. A ratio string, "nan" and null give nothing.
    for (const auto& [json, value] : std::vector<Double>{{"23.976", 23.976},
                                                         {R"("29.97")", 29.97},
                                                         {R"("25/1")", kAbsent},
                                                         {R"("nan")", kAbsent},
                                                         {"null", kAbsent}}) {
        const auto parsed = j(json);
        EXPECT_EQ(doubleValue(&parsed), value) << json;
    }

    // A lone string becomes a one-element list, and non-strings inside an array are skipped. Any
    // other type, or null, gives an empty list.
    const auto one = j(R"("XAVC")");
    EXPECT_EQ(stringArrayValue(&one), std::vector<std::string>{"XAVC"});
    const auto mixed = j(R"(["isom", 5, "XAVC", null])");
    EXPECT_EQ(stringArrayValue(&mixed), (std::vector<std::string>{"isom", "XAVC"}));
    const auto number = j("5");
    EXPECT_TRUE(stringArrayValue(&number).empty());
    EXPECT_TRUE(stringArrayValue(nullptr).empty());
}

// ---- real ExifTool and MediaInfo over a run copied through the bridge ----

class VideoFormatProbeRealBridge : public ::testing::Test {
protected:
    quivane::test::TempDir temp{"quivane-video-e2e"};
    // XDG_DATA_HOME points into the temp folder for the fixture's life.
    quivane::test::ScopedEnv data{"XDG_DATA_HOME", (temp / "data").string()};
    fs::path source = temp / "shoot" / "A001";
    fs::path destination = temp / "backup" / "Shoot";
    // The volumes root named here is created in SetUp.
    app::test::FakeDefaultsStore defaults{
        {{settings::keys::VolumesRoot, QString::fromStdString((temp / "volumes").string())}}};

    void SetUp() override {
        fs::create_directories(temp / "volumes");
        fs::create_directories(destination);
        quivane::test::write_file(source / "CLIP0001.MP4", quivane::test::tiny_mp4());
        // The time reference is one hour plus 24000 samples, so at 25 fps the start reads
        // 01:00:00:12, as asserted below.
        quivane::test::write_file(source / "T001.WAV",
                                  quivane::test::bwf_bytes({.frames = 48000,
                                                            .time_reference = 3600ULL * 48000 + 24000,
                                                            .timecode_rate = "25",
                                                            .timecode_flag = "NDF"}));
    }

    // The run's files copied to `into` through the bridge, then probed as a report does.
    std::optional<ReportVideoFormatSummary> probedCopies(const fs::path& into) {
        EXPECT_TRUE(resolveExiftoolInvocation())
            << "ExifTool (libimage-exiftool-perl) is installed by scripts/setup.sh";
        // Copies the source folder into `into` as a run and returns its id; an empty id means the
        // ingest failed.
        const std::string runId = app::testing::ingestFolder(defaults, {"v", "Cam A", "A001", source, into});
        EXPECT_FALSE(runId.empty());
        auto client = applicationBridgeFactory(defaults)();
        EXPECT_TRUE(client) << client.error().description();
        if (!client) return std::nullopt;
        auto report = reportDataForRun(**client, runId);
        EXPECT_TRUE(report) << report.error().description();
        // The bridge client is released before probing, and the probe works from the report data
        // alone.
        client->reset();
        if (!report) return std::nullopt;

        // The outer optional tells whether the callback ran; the inner one is the probe's answer.
        std::optional<std::optional<ReportVideoFormatSummary>> result;
        QObject receiver;
        probe(*report, true, true, &receiver,
              [&](std::optional<ReportVideoFormatSummary> s) { result = std::move(s); });
        EXPECT_FALSE(result);  // handed back through the event loop, never inside the call
        // qWaitFor spins the event loop for up to 30 s, and that is where the callback is
        // delivered.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30000));
        return result.value_or(std::nullopt);
    }
};

TEST_F(VideoFormatProbeRealBridge, ACopiedClipAndSoundFileGiveTheirFormats) {
    const std::optional<ReportVideoFormatSummary> result = probedCopies(destination);
    ASSERT_TRUE(result);
    const auto& summary = *result;
    ASSERT_EQ(summary.rows.size(), 1u);
    const auto& row = summary.rows[0];
    EXPECT_EQ(row.codec, "AVC (High 10@L4 10-bit 4:2:0)");
    EXPECT_EQ(row.fileType, "MP4");
    EXPECT_EQ(row.resolution, "64x48");
    EXPECT_EQ(row.fps, "25");
    EXPECT_EQ(row.clips, 1);
    EXPECT_EQ(formattedDuration(row.durationSeconds), "<1 sec");
    EXPECT_EQ(summary.fileMetadataByRelPath.size(), 2u);
    // The WAV is found by suffix, because the ingest decides the folders above it.
    const auto wav = std::find_if(summary.fileMetadataByRelPath.begin(), summary.fileMetadataByRelPath.end(),
                                  [](const auto& entry) { return entry.first.ends_with("T001.WAV"); });
    ASSERT_NE(wav, summary.fileMetadataByRelPath.end());
    EXPECT_EQ(wav->second.startTimecode, "01:00:00:12");
}

TEST_F(VideoFormatProbeRealBridge, ACopyBelowAFolderNamedBeyondAsciiGivesItsFormatInACLocale) {
    const fs::path cologne = temp / "Drehtag_Köln" / "Shoot";
    fs::create_directories(cologne);
    // The process as under LC_ALL=C (what Qt leaves when the environment names no UTF-8 locale).
    const std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const std::optional<ReportVideoFormatSummary> result = probedCopies(cologne);
    // Restored before any ASSERT, so a failing check cannot leave the process in the C locale.
    std::setlocale(LC_ALL, before.c_str());

    ASSERT_TRUE(result);
    ASSERT_EQ(result->rows.size(), 1u);
    EXPECT_EQ(result->rows[0].codec, "AVC (High 10@L4 10-bit 4:2:0)");
    EXPECT_EQ(result->rows[0].resolution, "64x48");
}

TEST_F(VideoFormatProbeTest, QuittingEndsAProbeWaitingForExiftoolAtOnce) {
    // A probe whose ExifTool hangs for 30 s within a deadline of minutes: the application quits.
    const auto report = onDisk({reportFile("A/plain.mp4"), reportFile("S/take.wav")});
    fake.hang();
    Tools t = tools();
    // A five-minute deadline, so within the waits below only the stop can end the hanging run.
    t.limits.base = std::chrono::minutes(5);
    bool answered = false;
    QObject receiver;
    probeFormats(
        std::make_shared<const ReportData>(report), false, true, &receiver,
        [&](ReportVideoFormats) { answered = true; }, t);
    // Waits until the fake has recorded the hanging run before stopping.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.runs().size() == 1; }, 20'000));
    stopReportProbes();
    // The pool the application object waits for on its way out is free long before ExifTool would have ended.
    const bool free = QThreadPool::globalInstance()->waitForDone(20'000);
    allowReportProbes();
    EXPECT_TRUE(free);
    // Signal 0 only checks whether the process exists. A result of -1 means no process with that
    // id remains.
    EXPECT_EQ(::kill(fake.lastPid(), 0), -1) << "the hanging ExifTool was killed and reaped";
    // Even after the stop, the callback still arrives within 5 s.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 5'000));
}

TEST(VideoFormatProbeAsync, NoHandOverToAReceiverThatIsGone) {
    bool called = false;
    auto receiver = std::make_unique<QObject>();
    // The receiver is destroyed before the pool work hands its result back. The callback must then
    // never run, even after awaitPoolWorkHandedBack reports that the hand-over is done.
    probe(ReportData{}, false, false, receiver.get(), [&](auto) { called = true; });
    receiver.reset();
    ASSERT_TRUE(quivane::app::test::awaitPoolWorkHandedBack());
    EXPECT_FALSE(called);
}

}  // namespace
