// Building and writing the data export of one large run: a report of 100,000 files (two destinations each, a few
// names that need quoting, some integrity issues) turned into the CSV and into the JSON document, each written to a
// temporary folder through the atomic writer. Prints the best of a few rounds for each format, split into building
// and writing, and the size of each file.
//
//   app_run_data_export_bench [--files N] [--rounds N]    exit status 1 when a format takes 1 s or more
#include "bench/bench_help.hpp"
#include "app/history/history_data_export_builder.hpp"
#include "app/platform/atomic_file.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace quivane::app;

ReportData bigReport(int files) {
    ReportData report;
    report.run.id = "2f4c7d1e-0b59-4a43-9d8e-3c1a7b6e5f20";
    report.run.startedAt = 1781911800;
    report.run.finishedAt = 1781915400;
    report.run.status = "completed";
    report.run.camDisplay = "A Cam";
    report.run.cardDisplay = "A001";
    report.run.cameraModel = "ALEXA 35";
    report.run.cameraSerial = "60123";
    report.run.filesCopied = files;
    for (const char* root : {"/media/backup/Shoot", "/media/mirror/Shoot"}) {
        ReportDestinationSummary summary;
        summary.rootPath = root;
        summary.volumeName = std::string(root).find("backup") != std::string::npos ? "Backup" : "Mirror";
        summary.filesVerified = files;
        report.destinations.push_back(summary);
    }
    // Reserving the full count up front means the vector never reallocates while 100,000 files are
    // moved into it.
    report.files.reserve(static_cast<std::size_t>(files));
    char hash[17];
    for (int i = 0; i < files; ++i) {
        ReportFile file;
        // Every 100th file name (i = 0, 100, 200, …) carries a comma and double quotes, so the CSV
        // writer has to quote it. With 100,000 files that is 1,000 quoted names.
        file.relPath = "A001/CLIPS/A001C" + std::to_string(i) + (i % 100 == 0 ? "_take, \"best\".mov" : "_R1.mov");
        file.size = 1'000'000'000ull + static_cast<std::uint64_t>(i) * 4096;
        // The product wraps modulo 2^64, and %016llx zero-pads it to exactly 16 hex digits. Those
        // digits plus the terminator fill hash[17]. Using i + 1 keeps file 0 from getting a zero
        // multiplier.
        std::snprintf(hash, sizeof hash, "%016llx", 0x9e3779b97f4a7c15ull * static_cast<unsigned long long>(i + 1));
        file.xxh64 = hash;
        file.mtimeUnix = 1781900000 + i;
        for (const char* root : {"/media/backup/Shoot", "/media/mirror/Shoot"}) {
            ReportFileDestination destination;
            destination.rootPath = root;
            destination.destRelPath = "Day 1/" + file.relPath;
            // Files 7, 1007, 2007 and so on fail on both destinations, which gives 100 failed
            // files for 100,000.
            destination.status = i % 1000 == 7 ? "failed" : "verified";
            destination.verifiedAt = 1781915000 + i;
            destination.xxh64 = file.xxh64;  // the hashes differ from the file's in letter case only
            destination.xxh64[0] = static_cast<char>(std::toupper(destination.xxh64[0]));
            file.destinations.push_back(destination);
        }
        // Files 3, 5003, 10003 and so on get an integrity issue, which gives 20 issues for 100,000
        // files.
        if (i % 5000 == 3) report.run.integrityIssues.push_back({file.relPath, "integrity_suspect", "size changed"});
        report.files.push_back(std::move(file));
    }
    return report;
}

// This holds the best time seen over all rounds for one format. The 1e9 start value is replaced by
// the first round's time through std::min. `bytes` is the size from the last round.
struct Timing {
    double build = 1e9;
    double write = 1e9;
    qint64 bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(argc, argv,
                                     "usage: app_run_data_export_bench [--files N] [--rounds N]\n"
                                     "  --files N   files of the run (default 100000)\n"
                                     "  --rounds N  rounds timed\n");
    int files = 100'000;
    int rounds = 3;
    // Arguments are read as flag-value pairs starting at argv[1], and unknown pairs are skipped. A
    // lone trailing argument is never read. --files is not clamped, so a non-number gives 0 files.
    // --rounds is kept at 1 or more so the timings never stay at 1e9.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const ReportData report = bigReport(files);
    IngestRunRow row;
    row.id = report.run.id;
    row.camName = "A Cam";
    row.cardSubfolder = "A001";
    // The CSV's local times use a fixed offset of 7200 seconds from UTC.
    const QTimeZone zone(7200);
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 2;
    }

    Timing csvTiming;
    Timing jsonTiming;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        // The build time includes copying the string into the QByteArray that is written next.
        timer.start();
        const std::string text = history_export::csv(report, row, zone);
        const QByteArray csvBytes(text.data(), qsizetype(text.size()));
        csvTiming.build = std::min(csvTiming.build, timer.nsecsElapsed() / 1e9);
        timer.start();
        // Every round writes the same file name, so each write replaces the previous round's file.
        // A failed write exits with status 2.
        if (!platform::writeFileAtomically(folder.filePath("run.csv"), csvBytes)) return 2;
        csvTiming.write = std::min(csvTiming.write, timer.nsecsElapsed() / 1e9);
        csvTiming.bytes = csvBytes.size();

        timer.start();
        const auto jsonBytes = history_export::json(report, QDateTime::currentDateTimeUtc(), "bench");
        // An empty result means the JSON could not be built, which also ends the program with
        // status 2.
        if (!jsonBytes) return 2;
        jsonTiming.build = std::min(jsonTiming.build, timer.nsecsElapsed() / 1e9);
        timer.start();
        if (!platform::writeFileAtomically(folder.filePath("run.json"), *jsonBytes)) return 2;
        jsonTiming.write = std::min(jsonTiming.write, timer.nsecsElapsed() / 1e9);
        jsonTiming.bytes = jsonBytes->size();
    }

    bool ok = true;
    for (const auto& [name, t] : {std::pair{"CSV ", csvTiming}, std::pair{"JSON", jsonTiming}}) {
        // The total adds the best build time to the best write time, and these two may come from
        // different rounds.
        const double total = t.build + t.write;
        std::printf("%s  %d files  build %.3f s  write %.3f s  total %.3f s  %.1f MB  %s\n", name, files, t.build,
                    t.write, total, t.bytes / 1e6, total < 1.0 ? "ok" : "TOO SLOW (goal: under 1 s)");
        ok = ok && total < 1.0;
    }
    return ok ? 0 : 1;
}
