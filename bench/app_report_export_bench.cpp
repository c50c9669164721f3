// The PDF report of one run of 10,000 files, exported end to end: the files (small MP4 clips, Broadcast Wave files
// and JPEGs) are copied into a temporary destination through the real bridge first (not timed), then the export
// runs as the history receipt starts it: the report data loaded on a worker, the video and audio probes over the
// real copies (ExifTool, the codec reader, MediaInfo), the pages drawn and the file committed. Prints each phase and
// the longest time the main thread's event loop went without running (a timer ticking every 5 ms): while the load
// and the probes ran, and over the whole export and the second after it (when the export's memory is given back).
//
// Then, as the yardstick, ExifTool alone over the same copies with the report's own arguments, each probe's batch in
// 8 processes, one batch after the other, and both readings shared over one set of 8 processes: the export's time is
// printed as a multiple of each.
//
//   app_report_export_bench [files] [--pdf PATH]   (--pdf keeps a copy of the report at PATH)
#include "bench/bench_help.hpp"
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/bridge_client/bridge_client.hpp"
#include "app/settings/application_bridge.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/reports/report_export_controller.hpp"
#include "app/reports/report_paths.hpp"
#include "app/settings/defaults_keys.hpp"
#include "tests/support/bmff_clip.hpp"
#include "tests/support/bwf_clip.hpp"
#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::app;
namespace fs = std::filesystem;

namespace {

class ChosenPath final : public platform::SaveChooser {
public:
    explicit ChosenPath(QString path) : path_(std::move(path)) {}
    std::optional<QString> chooseSaveFile(const platform::SaveChoice&) override { return path_; }

private:
    QString path_;
};

class NoReveal final : public platform::FileReveal {
public:
    void reveal(const QString&) override {}
    bool openUrl(const QUrl&) override { return false; }
};

// A minimal JPEG: start of image, one comment, end of image.
std::string jpegBytes(int size) {
    std::string bytes = "\xFF\xD8\xFF\xFE";
    const std::string comment(static_cast<std::size_t>(size), 'x');
    bytes += static_cast<char>((comment.size() + 2) >> 8);
    bytes += static_cast<char>((comment.size() + 2) & 0xFF);
    bytes += comment;
    bytes += "\xFF\xD9";
    return bytes;
}

std::string ingest(platform::DefaultsStore& defaults, const fs::path& source, const fs::path& destination) {
    auto client = applicationBridgeFactory(defaults)();
    if (!client) {
        std::fprintf(stderr, "no bridge client: %s\n", client.error().description().c_str());
        return {};
    }
    StartIngestRequest start;
    start.sessionId = "session-bench";
    start.uiSlotId = "row-bench";
    start.sourcePath = source.string();
    start.destinationRoot = destination.string();
    start.dateFolderOrganization = {false, "YYYY-MM-DD", "YYYY-MM-DD"};
    start.projectId = destination.string();
    start.camId = "cam-bench";
    start.camName = "Cam A";
    start.cardId = "card-bench";
    start.cardSubfolder = "A001";
    start.filterPreset = "recognized-media";
    if (auto started = (*client)->startIngest(start); !started) {
        std::fprintf(stderr, "the ingest did not start: %s\n", started.error().description().c_str());
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(15);
    while (std::chrono::steady_clock::now() < deadline) {
        auto envelope = (*client)->nextEvent(std::chrono::milliseconds(250));
        if (!envelope) {
            std::fprintf(stderr, "event: %s\n", envelope.error().description().c_str());
            return {};
        }
        if (const auto* finished = std::get_if<event::Finished>(&envelope->payload)) {
            if (finished->event.status != RunStatus::completed)
                std::fprintf(stderr, "run ended %s\n", std::string(runStatusWord(finished->event.status)).c_str());
        }
        if (const auto* finished = std::get_if<event::Finished>(&envelope->payload)) {
            return finished->event.runId.value_or("");
        }
    }
    return {};
}

double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The copies a probe gives ExifTool: the report's files that `wanted` picks, below the primary destination.
std::vector<std::string> copiesOf(const ReportData& report, bool (*wanted)(std::string_view relPath)) {
    std::vector<std::string> paths;
    const auto root = primaryDestinationRoot(report);
    if (!root) return paths;
    for (const auto& file : report.files) {
        if (!wanted(file.relPath)) continue;
        const auto relative = destinationRelativePath(file, *root);
        if (!relative) continue;
        if (auto absolute = checkedJoin(*root, *relative)) paths.push_back(std::move(*absolute));
    }
    return paths;
}

bool isClip(std::string_view relPath) {
    return ReportVideoFormatProbe::videoExtensions().contains(lowercasedExtension(relPath).value_or(""));
}

// ExifTool alone over one probe's copies with its arguments, in 8 processes: seconds, or a negative value when it
// failed.
double exiftoolAlone(const ReportExiftoolInvocation& invocation, const std::vector<std::string>& paths,
                     const std::vector<std::string>& arguments) {
    if (paths.empty()) return 0;
    ExiftoolRunLimits limits;
    limits.processes = 8;
    const auto started = std::chrono::steady_clock::now();
    const auto output = runExiftoolBatch(invocation, paths, arguments, limits);
    return output ? secondsSince(started) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(argc, argv,
                                     "usage: app_report_export_bench [FILES] [--pdf PATH]\n"
                                     "  FILES       files of the run whose report is exported (default 10000)\n"
                                     "  --pdf PATH  keep a copy of the exported report at PATH\n");
    int files = 10'000;
    std::optional<std::string> keptPdf;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--pdf" && i + 1 < argc) {
            keptPdf = argv[++i];
        } else {
            files = std::atoi(argv[i]);
        }
    }
    test::TempDir dir("quivane-report-export-bench");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", QByteArray::fromStdString((dir / "home").string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "data").string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
    QApplication application(argc, argv);

    fs::create_directories(dir / "volumes");
    platform::LinuxDefaultsStore defaults(QString::fromStdString((dir / "config").string()));
    defaults.setValue(QString(settings::keys::VolumesRoot), QString::fromStdString((dir / "volumes").string()));

    const fs::path source = dir / "shoot" / "A001";
    const fs::path destination = dir / "backup" / "Shoot";
    fs::create_directories(destination);
    const std::string movie = test::tiny_mp4();
    const std::string sound = test::bwf_bytes(
        {.frames = 480, .time_reference = 3600ull * 48000, .timecode_rate = "25/1", .timecode_flag = "NDF"});
    for (int i = 0; i < files; ++i) {
        char name[64];
        switch (i % 5) {
            case 0:
            case 1:
                std::snprintf(name, sizeof name, "CLIP/C%05d.MP4", i);
                test::write_file(source / name, movie);
                break;
            case 2:
                std::snprintf(name, sizeof name, "SOUND/T%05d.WAV", i);
                test::write_file(source / name, sound);
                break;
            default:
                std::snprintf(name, sizeof name, "DCIM/IMG_%05d.JPG", i);
                test::write_file(source / name, jpegBytes(100 + i % 50));
        }
    }
    QElapsedTimer clock;
    clock.start();
    const std::string runId = ingest(defaults, source, destination);
    if (runId.empty()) {
        std::fprintf(stderr, "the ingest did not finish\n");
        return 1;
    }
    std::printf("report export: a run of %d files (copied through the bridge in %.1f s)\n", files,
                clock.elapsed() / 1000.0);

    const QString target = QString::fromStdString((dir / "exports" / "report.pdf").string());
    fs::create_directories(dir / "exports");
    ChosenPath chooser(target);
    NoReveal reveal;
    ReportExportServices services = ReportExportServices::real(chooser, reveal, defaults);

    // Phase marks, in milliseconds since the export started.
    qint64 loaded = 0, probeStart = 0, probeEnd = 0;
    // The report as loaded, for ExifTool's yardstick afterwards.
    ReportData loadedReport;
    QElapsedTimer run;
    auto realProbe = services.runFormatsProbe;
    services.runFormatsProbe = [&](std::shared_ptr<const ReportData> report, QObject* context, auto done) {
        probeStart = run.elapsed();
        realProbe(std::move(report), context, [&, done](ReportRunFormats formats) {
            probeEnd = run.elapsed();
            done(std::move(formats));
        });
    };
    const HistoryReportDataLoader loader = [&](const IngestRunRow& row, HistoryCompletion<ReportData> done) {
        QThreadPool::globalInstance()->start([&defaults, &loaded, &loadedReport, &run, id = row.id, done] {
            auto client = applicationBridgeFactory(defaults)();
            BridgeResult<ReportData> result =
                client ? reportDataForRun(**client, id) : BridgeResult<ReportData>(std::unexpected(client.error()));
            // The bench's own copy is made here: the main thread's pauses are the export's alone.
            if (result) loadedReport = *result;
            QMetaObject::invokeMethod(
                qApp,
                [&loaded, &run, done, result = std::move(result)]() mutable {
                    loaded = run.elapsed();
                    done(std::move(result));
                },
                Qt::QueuedConnection);
        });
    };

    // The event loop's pulse while the load and the probes run, and over the whole export and the second after it.
    qint64 lastTick = 0, longestGap = 0, longestGapAll = 0, finished = 0;
    QTimer pulse;
    pulse.setInterval(5);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        const qint64 now = run.elapsed();
        if (probeEnd == 0) longestGap = std::max(longestGap, now - lastTick);
        longestGapAll = std::max(longestGapAll, now - lastTick);
        lastTick = now;
    });

    ReportExportController controller(std::move(services));
    IngestRunRow row;
    row.id = runId;
    row.camName = "Cam A";
    row.cardId = "card-bench";
    row.cardSubfolder = "A001";
    std::optional<HistoryExportOutcome> outcome;
    run.start();
    pulse.start();
    controller.exportReport(row, "Bench", "Day 1", {}, loader, [&](HistoryExportOutcome o) {
        outcome = std::move(o);
        finished = run.elapsed();
        QTimer::singleShot(1000, &application, [&] { application.quit(); });
    });
    application.exec();
    const qint64 total = finished;
    if (!outcome || !*outcome || !**outcome) {
        std::fprintf(stderr, "the export failed: %s\n",
                     outcome && !*outcome ? outcome->error().toUtf8().constData() : "cancelled");
        return 2;
    }
    std::printf("  load (worker):             %6.2f s\n", loaded / 1000.0);
    std::printf("  video and audio probes (worker): %6.2f s (%.2f to %.2f)\n", (probeEnd - probeStart) / 1000.0,
                probeStart / 1000.0, probeEnd / 1000.0);
    std::printf("  drawing and commit:        %6.2f s\n", (total - probeEnd) / 1000.0);
    std::printf("  whole export:              %6.2f s; PDF %.1f MB\n", total / 1000.0, QFileInfo(target).size() / 1e6);
    std::printf("  longest main-thread pause while loading and probing: %lld ms\n", static_cast<long long>(longestGap));
    std::printf("  longest main-thread pause over the whole export and the second after it: %lld ms\n",
                static_cast<long long>(longestGapAll));
    if (keptPdf) {
        std::error_code ec;
        fs::copy_file(target.toStdString(), *keptPdf, fs::copy_options::overwrite_existing, ec);
        if (ec) std::fprintf(stderr, "could not keep the PDF at %s: %s\n", keptPdf->c_str(), ec.message().c_str());
    }

    const auto invocation = resolveExiftoolInvocation();
    if (!invocation) {
        std::fprintf(stderr, "no ExifTool installed (scripts/setup.sh installs it)\n");
        return 3;
    }
    const auto clips = copiesOf(loadedReport, isClip);
    const auto sounds = copiesOf(loadedReport, ReportAudioFormatProbe::isAudioFile);
    const double clipSeconds = exiftoolAlone(*invocation, clips, ReportVideoFormatProbe::exiftoolArguments());
    const double soundSeconds = exiftoolAlone(*invocation, sounds, ReportAudioFormatProbe::exiftoolArguments());
    if (clipSeconds < 0 || soundSeconds < 0) {
        std::fprintf(stderr, "ExifTool alone failed\n");
        return 4;
    }
    const double exiftool = clipSeconds + soundSeconds;
    std::printf("  ExifTool alone, 8 processes: %zu clips %.2f s + %zu sound files %.2f s = %.2f s\n", clips.size(),
                clipSeconds, sounds.size(), soundSeconds, exiftool);
    std::printf("  export / ExifTool alone:   %6.2f\n", total / 1000.0 / exiftool);

    // The stricter yardstick: both readings shared over one set of 8 processes, as the export now runs them, so
    // ExifTool pays its starts once here too.
    ExiftoolRunLimits limits;
    limits.processes = 8;
    const auto sharedStarted = std::chrono::steady_clock::now();
    const auto shared = runExiftoolCommands(*invocation,
                                            {ExiftoolCommand{ReportVideoFormatProbe::exiftoolArguments(), clips},
                                             ExiftoolCommand{ReportAudioFormatProbe::exiftoolArguments(), sounds}},
                                            limits);
    if (!shared) {
        std::fprintf(stderr, "ExifTool alone, one set of processes, failed\n");
        return 4;
    }
    const double sharedSeconds = secondsSince(sharedStarted);
    std::printf("  ExifTool alone, one set of 8 processes for both: %.2f s\n", sharedSeconds);
    std::printf("  export / ExifTool alone, one set:   %6.2f\n", total / 1000.0 / sharedSeconds);
    return 0;
}
