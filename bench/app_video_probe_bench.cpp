// The video format probe over a run of 10,000 files on one destination (half small H.264 MP4 clips without camera
// metadata, half Broadcast Wave files), sound files included, with the real ExifTool, codec reader and MediaInfo:
// how many ExifTool runs it takes, how long ExifTool and each kind of per-clip read last (MediaInfo does its work under
// one process-wide lock, so its reads go one at a time; the codec configuration reads go beside them), and the whole
// probe, which reads the clips while ExifTool runs.
//
//   app_video_probe_bench [files]
#include "bench/bench_help.hpp"
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/reports/video_format_probe.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/bwf_clip.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::app;
using namespace quivane::app::ReportVideoFormatProbe;

namespace {

double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

bool isClip(const std::string& path) { return path.ends_with(".MP4"); }

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(argc, argv,
                                     "usage: app_video_probe_bench [FILES]\n"
                                     "  FILES  video files in the project (default 10000)\n");
    QCoreApplication application(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10'000;

    const auto invocation = resolveExiftoolInvocation();
    if (!invocation) {
        std::fprintf(stderr, "no ExifTool installed (scripts/setup.sh installs it)\n");
        return 1;
    }

    test::TempDir dir("quivane-video-bench");
    const std::string root = (dir / "Backup").string();
    const std::string movie = test::tiny_mp4();
    const std::string sound = test::bwf_bytes(
        {.frames = 480, .time_reference = 3600ull * 48000, .timecode_rate = "25/1", .timecode_flag = "NDF"});
    ReportData report;
    report.run.id = "run-1";
    ReportDestinationSummary primary;
    primary.role = "primary";
    primary.rootPath = root;
    report.destinations.push_back(primary);
    std::vector<std::string> paths;
    int clips = 0;
    for (int i = 0; i < files; ++i) {
        const bool isClip = i % 2 == 0;
        char name[64];
        std::snprintf(name, sizeof name, isClip ? "A001/CLIP%05d.MP4" : "Sound/T%05d.WAV", i);
        const std::string relative = std::string("Day1/") + name;
        const std::string& bytes = isClip ? movie : sound;
        test::write_file(std::filesystem::path(root) / relative, bytes);
        ReportFile file;
        file.relPath = name;
        file.size = bytes.size();
        ReportFileDestination destination;
        destination.rootPath = root;
        destination.destRelPath = relative;
        destination.status = "verified";
        file.destinations.push_back(destination);
        report.files.push_back(file);
        paths.push_back(root + "/" + relative);
        clips += isClip ? 1 : 0;
    }

    const auto batches = exiftoolRuns(*invocation, paths, exiftoolArguments(), systemArgumentRoom());
    std::printf("video probe: %d files (%d MP4 clips, %d WAV) on one destination, ExifTool %s\n", files, clips,
                files - clips, invocation->executablePath.c_str());
    std::printf("  ExifTool runs: %zu (command-line room %zu bytes)\n", batches ? batches->size() : 0,
                systemArgumentRoom());

    auto started = std::chrono::steady_clock::now();
    const auto output = runExiftool(*invocation, paths, exiftoolArguments());
    std::printf("  ExifTool alone: %.2f s (%zu bytes of JSON)\n", secondsSince(started), output ? output->size() : 0);
    if (!output) return 2;

    // Each per-clip read alone, one clip after another.
    const Tools real = Tools::real();
    for (const bool mediaInfo : {true, false}) {
        started = std::chrono::steady_clock::now();
        for (const auto& path : paths) {
            if (!isClip(path)) continue;
            if (mediaInfo) {
                real.mediaInfo(path);
            } else {
                real.codecConfig(path);
            }
        }
        std::printf("  %s alone, one clip after another: %.2f s\n", mediaInfo ? "MediaInfo" : "codec configuration",
                    secondsSince(started));
    }
    // After ExifTool, as parseExiftoolOutput reads them; the probe itself reads the clips while ExifTool runs.
    started = std::chrono::steady_clock::now();
    const auto parsed = parseExiftoolOutput(*output, paths, real);
    std::printf("  reading the output, codec configuration and MediaInfo per clip: %.2f s\n", secondsSince(started));
    if (!parsed || parsed->size() != paths.size()) return 3;

    started = std::chrono::steady_clock::now();
    const auto summary = probeSynchronously(report, true, true);
    const double seconds = secondsSince(started);
    if (!summary) return 4;
    std::int64_t rowClips = 0;
    for (const auto& row : summary->rows) {
        std::printf("  row: %s | %s | %s | %s | %lld clips | %s\n", row.codec.c_str(), row.fileType.c_str(),
                    row.resolution.c_str(), row.fps.c_str(), static_cast<long long>(row.clips),
                    formattedDuration(row.durationSeconds).c_str());
        rowClips += row.clips;
    }
    std::int64_t timecodes = 0;
    for (const auto& [relPath, facts] : summary->fileMetadataByRelPath) {
        if (facts.startTimecode == "01:00:00:00") ++timecodes;
    }
    std::printf("  whole probe: %.2f s (%.0f files/s); %lld clips in rows, %lld sound files with timecode\n", seconds,
                files / seconds, static_cast<long long>(rowClips), static_cast<long long>(timecodes));
    return rowClips == clips && timecodes == files - clips ? 0 : 5;
}
