// Building and encoding the publish document of a large project on the calling thread, as a publish does on the main
// thread: 50 runs of 2,000 clips each, every clip with a destination state and media facts, a few warning lines with
// paths to shorten. The full document passes the 1 MiB cap, so each round also encodes the clip-less one. Prints the
// best of a few rounds, split into building and encoding, and the body's size.
//
//   app_publish_document_bench [--runs N] [--clips N] [--rounds N]    exit status 1 when a round takes 300 ms or more
#include "bench/bench_help.hpp"
#include "app/publishing/publish_payload.hpp"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace quivane::app;

// Builds `runs` reports of `clips` files each, so the defaults of 50 and 2000 give 100,000 files.
// It also fills `media` with one entry per run id, whose clip facts are keyed by each file's
// relative path, the same key the files carry.
std::vector<ReportData> reports(int runs, int clips, PublishMediaByRunID& media) {
    std::vector<ReportData> all;
    char hash[17];
    for (int r = 0; r < runs; ++r) {
        ReportData report;
        report.run.id = "run-" + std::to_string(1781911800 + r) + "-4242-" + std::to_string(r);
        // A stride taken modulo `runs * 600` spreads the start times so they do not follow run
        // order. With 50 runs, run 1 starts 7919 % 30000 = 7919 s after the base.
        report.run.startedAt = 1781911800 + (r * 7919) % (runs * 600);
        report.run.finishedAt = report.run.startedAt + 3600;
        // Runs 0, 5, 10 and so on are marked as completed with warnings.
        report.run.status = r % 5 == 0 ? "completed_with_warnings" : "completed";
        report.run.camDisplay = "Cam " + std::string(1, static_cast<char>('A' + r % 3));
        report.run.cardDisplay = "A" + std::to_string(100 + r);
        report.run.filesCopied = clips;
        report.run.bytesCopied = static_cast<std::uint64_t>(clips) * 2'000'000'000ull;
        // Both warning messages embed absolute paths, which gives the document paths to shorten.
        report.run.warningDetails = std::vector<ReportWarningDetail>{
            {"x", "dest_write_error",
             "Copy failed: /media/alex/RAID/Day " + std::to_string(r) + "/A001.mov (disk full)"},
            {"y", "name_collision_resolved", "Renamed /Volumes/Backup - Day 2/A002.mov"}};
        // `operator[]` creates the run's media entry on first use.
        auto& facts = media[report.run.id].fileMetadataByRelPath;
        for (int c = 0; c < clips; ++c) {
            ReportFile file;
            file.relPath = "A" + std::to_string(100 + r) + "/CLIPS/A" + std::to_string(100 + r) + "C" +
                           std::to_string(c) + "_R1.MOV";
            file.size = 2'000'000'000ull + static_cast<std::uint64_t>(c);
            // The buffer holds 16 hex digits plus the terminator. The product wraps in 64 bits,
            // and its factor counts clips across all runs starting from 1.
            std::snprintf(hash, sizeof hash, "%016llX",
                          0x9e3779b97f4a7c15ull * static_cast<unsigned long long>(r * clips + c + 1));
            file.xxh64 = hash;
            file.mtimeUnix = report.run.startedAt - 60;
            ReportFileDestination destination;
            destination.rootPath = "/media/alex/RAID";
            destination.destRelPath = file.relPath;
            destination.status = "verified";
            destination.xxh64 = hash;
            file.destinations = {destination};
            // Each clip's first fact grows by one with its index, so clip 3 gets 15.5.
            facts[file.relPath] = {12.5 + c, "01:00:00:00", "ProRes 422 HQ", "3840x2160", "25"};
            report.files.push_back(std::move(file));
        }
        all.push_back(std::move(report));
    }
    return all;
}

// Returns the integer after the first occurrence of `name`, or `fallback` when the flag is absent.
// The loop stops before the last argument, so `argv[i + 1]` always exists and a trailing flag with
// no value is ignored. `atoi` gives 0 for text that is not a number, and `max` raises that and any
// negative value to 1.
int argument(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(argc, argv,
                                     "usage: app_publish_document_bench [--runs N] [--clips N] [--rounds N]\n"
                                     "  --runs N    runs in the project (default 50)\n"
                                     "  --clips N   clips per run (default 2000)\n"
                                     "  --rounds N  rounds timed (default 5)\n");
    const int runs = argument(argc, argv, "--runs", 50);
    const int clips = argument(argc, argv, "--clips", 2000);
    const int rounds = argument(argc, argv, "--rounds", 5);
    PublishMediaByRunID media;
    // The input is built once, outside any timing, and every round reuses it.
    const std::vector<ReportData> input = reports(runs, clips, media);
    QuivaneProject project;
    project.name = QStringLiteral("Feature — Block 2");
    project.projectInfo.insert(QStringLiteral("QuivaneNativeReportProjectInfoDIT"), QStringLiteral("Ana /home/ana/x"));
    const QTimeZone zone = QTimeZone::systemTimeZone();

    // A value of -1 means no round has been recorded yet.
    qint64 bestBuild = -1, bestEncode = -1, bestTotal = -1;
    qsizetype size = 0;
    bool omitted = false;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        // Building is timed up to `built`, and encoding is the rest up to `total`.
        const ProjectPublishPayload payload(project, input, media, QStringLiteral("Acme Films"), zone);
        const qint64 built = timer.nsecsElapsed();
        auto encoded = payload.encodedForPublish();
        const qint64 total = timer.nsecsElapsed();
        if (!encoded) {
            std::printf("encoding failed: %s\n", qPrintable(encoded.error().description()));
            return 1;
        }
        // `size` and `omitted` are taken from the last round, not the best.
        size = encoded->body.size();
        omitted = encoded->omittedClipDetails;
        // The kept round is the one with the lowest total. Its build and encode times are stored
        // together, so the printed parts add up to the printed total.
        if (bestTotal < 0 || total < bestTotal) {
            bestTotal = total;
            bestBuild = built;
            bestEncode = total - built;
        }
    }
    std::printf(
        "publish document, %d runs x %d clips: build %.1f ms, encode %.1f ms, total %.1f ms (best of %d); "
        "body %lld bytes, clips %s\n",
        runs, clips, bestBuild / 1e6, bestEncode / 1e6, bestTotal / 1e6, rounds, static_cast<long long>(size),
        omitted ? "omitted" : "kept");
    // 300,000,000 ns is 300 ms, and only the best round's total decides the exit status.
    return bestTotal < 300'000'000 ? 0 : 1;
}
