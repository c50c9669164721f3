// The audio format probe over a project of 10,000 sound files on one destination (ten runs of 1,000 Broadcast Wave
// files each), with the real ExifTool: how many ExifTool runs the batch takes and how long the probe lasts.
//
//   app_audio_probe_bench [files] [runs]
#include "bench/bench_help.hpp"
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/reports/audio_format_probe.hpp"
#include "tests/support/bwf_clip.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::app;

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(argc, argv,
                                     "usage: app_audio_probe_bench [FILES [RUNS]]\n"
                                     "  FILES  sound files in the project (default 10000)\n"
                                     "  RUNS   runs they are spread over (default 10)\n");
    QCoreApplication application(argc, argv);
    // Positional arguments: files, then runs, with defaults 10,000 and 10.
    const int files = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 10;

    // Without ExifTool the bench exits with 1 before any file is written.
    const auto invocation = resolveExiftoolInvocation();
    if (!invocation) {
        std::fprintf(stderr, "no ExifTool installed (scripts/setup.sh installs it)\n");
        return 1;
    }

    test::TempDir dir("quivane-audio-bench");
    const std::string root = (dir / "Backup").string();
    // Every file gets the same clip bytes. Its time reference is 3600 × 48000 = 172,800,000, and
    // the count below looks for the start timecode 01:00:00:00.
    const std::string clip = test::bwf_bytes(
        {.frames = 480, .time_reference = 3600ull * 48000, .timecode_rate = "25/1", .timecode_flag = "NDF"});
    std::vector<ReportData> reports(static_cast<std::size_t>(runs));
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        // Files are dealt round-robin over the runs. With 10 runs, file 23 goes to run 3 as
        // Card03/Sound/T00023.WAV.
        const int run = i % runs;
        char name[64];
        std::snprintf(name, sizeof name, "Card%02d/Sound/T%05d.WAV", run, i);
        // On disk each file sits under "Day1/", while the report's relPath is the name without
        // that prefix.
        const std::string relative = std::string("Day1/") + name;
        test::write_file(std::filesystem::path(root) / relative, clip);
        ReportFile file;
        file.relPath = name;
        file.size = clip.size();
        ReportFileDestination destination;
        destination.rootPath = root;
        destination.destRelPath = relative;
        destination.status = "verified";
        file.destinations.push_back(destination);
        reports[static_cast<std::size_t>(run)].files.push_back(file);
        // The absolute paths serve only the batch count below; the probe itself works from the
        // reports.
        paths.push_back(root + "/" + relative);
    }
    // Each run gets an id and one primary destination at the same root the files were written to.
    for (int run = 0; run < runs; ++run) {
        auto& report = reports[static_cast<std::size_t>(run)];
        report.run.id = "run-" + std::to_string(run);
        ReportDestinationSummary primary;
        primary.role = "primary";
        primary.rootPath = root;
        report.destinations.push_back(primary);
    }

    // The ExifTool batches are worked out apart from the probe and outside the timing, only to
    // report how many runs fit the command-line room.
    const auto batches =
        exiftoolRuns(*invocation, paths, ReportAudioFormatProbe::exiftoolArguments(), systemArgumentRoom());
    // Only the probe is timed, not writing the files or planning the batches.
    const auto started = std::chrono::steady_clock::now();
    const auto summaries = ReportAudioFormatProbe::probeSynchronously(reports);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::int64_t probed = 0;
    std::int64_t withTimecode = 0;
    for (const auto& [runId, summary] : summaries) {
        for (const auto& row : summary.rows) {
            // A row adds its file count only when it carries a sample rate.
            if (row.sampleRate) probed += row.files;
        }
        for (const auto& [relPath, metadata] : summary.fileMetadataByRelPath) {
            if (metadata.startTimecode == "01:00:00:00") ++withTimecode;
        }
    }
    std::printf("audio probe: %d files in %d runs on one destination, ExifTool %s\n", files, runs,
                invocation->executablePath.c_str());
    std::printf("  ExifTool runs: %zu (command-line room %zu bytes)\n", batches ? batches->size() : 0,
                systemArgumentRoom());
    std::printf("  probed %lld files, %lld with timecode 01:00:00:00, in %.2f s (%.0f files/s)\n",
                static_cast<long long>(probed), static_cast<long long>(withTimecode), seconds, files / seconds);
    // Exit 0 when every file was probed and 2 when some were not, distinct from 1 for a missing
    // ExifTool.
    return probed == files ? 0 : 2;
}
