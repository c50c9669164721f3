// Drawing the offload report of one large run: a report of 10,000 files (clips, photos, sound files; two
// destinations each, some integrity issues and failed copies, per-file durations and timecodes) drawn as the summary
// page and the files pages into a PDF file in a temporary folder. Prints the best of a few rounds, the pages and the
// file's size.
//
// With --layout-only the pages are worked out on a recording canvas and not painted, which splits the figure into
// layout and painting. --path-length N lengthens every relative path to N characters (a deep folder of a long
// name), as cards copied below long project folders have them: every path is then cut to fit its cell.
//
//   app_report_pages_bench [--files N] [--rounds N] [--layout-only] [--path-length N]
//   exit status 1 when a round takes 5 s or more
#include "bench/bench_help.hpp"
#include "app/reports/report_pdf_renderer.hpp"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace quivane::app;

const char* const kExtensions[] = {"MP4", "MP4", "MP4", "JPG", "WAV", "XML"};

ReportData bigReport(int files, int pathLength) {
    ReportData report;
    report.run.id = "run-bench";
    report.run.startedAt = 1781911800;
    report.run.finishedAt = 1781915400;
    report.run.status = "completed_with_warnings";
    report.run.camDisplay = "A Cam";
    report.run.cardDisplay = "A001";
    report.run.cameraModel = "ILME-FX6";
    report.run.filesCopied = files;
    report.run.warnings = 40;
    std::vector<ReportWarningDetail> details;
    for (int i = 0; i < 40; ++i) {
        details.push_back({"A001/CLIP" + std::to_string(i), i % 2 ? "name_collision_resolved" : "dest_missing_recopied",
                           "File " + std::to_string(i) + " was handled"});
    }
    report.run.warningDetails = details;
    for (const char* root : {"/media/backup/Shoot", "/media/mirror/Shoot"}) {
        ReportDestinationSummary summary;
        summary.rootPath = root;
        summary.volumeName = std::string(root).find("backup") != std::string::npos ? "Backup" : "Mirror";
        summary.role = std::string(root).find("backup") != std::string::npos ? "primary" : "mirror";
        summary.filesVerified = files;
        report.destinations.push_back(summary);
    }
    char hash[17];
    for (int i = 0; i < files; ++i) {
        ReportFile file;
        file.relPath = "A001/CLIPS/A001C" + std::to_string(i) + "_230714_R1." + kExtensions[i % 6];
        const int missing = pathLength - static_cast<int>(file.relPath.size()) - 1;
        if (missing > 0) {
            std::string folder;
            while (folder.size() < static_cast<std::size_t>(missing))
                folder += "Feature_Unit_2_Day_14_Camera_A_";
            folder.resize(static_cast<std::size_t>(missing));
            file.relPath.insert(5, folder + "/");
        }
        file.size = 1'000'000'000ull + static_cast<std::uint64_t>(i) * 4096;
        std::snprintf(hash, sizeof hash, "%016llx", 0x9e3779b97f4a7c15ull * static_cast<unsigned long long>(i + 1));
        file.xxh64 = hash;
        for (const char* root : {"/media/backup/Shoot", "/media/mirror/Shoot"}) {
            ReportFileDestination destination;
            destination.rootPath = root;
            destination.status = i % 500 == 7 ? "failed" : "verified";
            destination.xxh64 = file.xxh64;
            file.destinations.push_back(destination);
        }
        if (i % 1000 == 3) report.run.integrityIssues.push_back({file.relPath, "integrity_suspect", "short read"});
        report.files.push_back(std::move(file));
    }
    return report;
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(
        argc, argv,
        "usage: app_report_pages_bench [--files N] [--rounds N] [--path-length N] [--layout-only]\n"
        "  --files N        files of the run\n"
        "  --rounds N       rounds timed\n"
        "  --path-length N  length of each file's path\n"
        "  --layout-only    lay the pages out without painting them\n");
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    int files = 10'000;
    int rounds = 3;
    bool layoutOnly = false;
    int pathLength = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--layout-only") == 0) layoutOnly = true;
    }
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--path-length") == 0) pathLength = std::atoi(argv[++i]);
    }
    const ReportData report = bigReport(files, pathLength);
    std::map<std::string, ReportFileMediaMetadata> metadata;
    for (const ReportFile& file : report.files) {
        if (file.relPath.ends_with(".MP4") || file.relPath.ends_with(".WAV")) {
            metadata[file.relPath] =
                ReportFileMediaMetadata{12.5, "01:02:03:04", std::nullopt, std::nullopt, std::nullopt};
        }
    }
    ReportVideoFormatSummary video;
    video.rows = {ReportVideoFormatRow{"XAVC S-I 4K 4:2:2 10-bit", "MP4", "3840x2160", "25", files / 2, 60'000, 1}};

    QTemporaryDir dir;
    double best = 1e300;
    int pages = 0;
    qint64 size = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString path = dir.filePath(QStringLiteral("report-%1.pdf").arg(round));
        QElapsedTimer timer;
        timer.start();
        if (layoutOnly) {
            auto canvas = ReportPDFCanvas::recording();
            ReportPDFRenderer::drawSummaryPage(report, IngestRunRow{}, QStringLiteral("Bench"), QStringLiteral("Day 1"),
                                               video, std::nullopt, std::nullopt, *canvas);
            ReportPDFRenderer::drawFilesPages(report, metadata, *canvas);
            pages = canvas->pageCount();
        } else {
            QPdfWriter writer(path);
            auto canvas = ReportPDFCanvas::open(writer);
            if (!canvas) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 2;
            }
            ReportPDFRenderer::drawSummaryPage(report, IngestRunRow{}, QStringLiteral("Bench"), QStringLiteral("Day 1"),
                                               video, std::nullopt, std::nullopt, **canvas);
            ReportPDFRenderer::drawFilesPages(report, metadata, **canvas);
            (*canvas)->finish();
            pages = (*canvas)->pageCount();
        }
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        size = QFileInfo(path).size();
    }
    std::printf("report of %d files%s%s: best %.3f s over %d rounds, %d pages, %.1f MB\n", files,
                layoutOnly ? " (layout only)" : "",
                pathLength > 0 ? (", paths of " + std::to_string(pathLength) + " characters").c_str() : "", best,
                rounds, pages, size / 1e6);
    return best < 5.0 ? 0 : 1;
}
