// The PDF report of one run of 10,000 files, exported end to end: the files (small MP4 clips, Broadcast Wave files
// and JPEGs) are copied into a temporary destination through the real bridge first (not timed), then the export
// runs as the history receipt starts it: the report data loaded on a worker, the video and audio probes over the
// real copies (ExifTool, the codec reader, MediaInfo), the pages drawn and the file committed.
//
// The yardstick is ExifTool alone over the same copies with the report's own arguments, the clips' and the sound
// files' readings shared over one set of 8 processes. Each round runs the yardstick and the export once, their order
// alternating from round to round so that a change in the machine's load weighs on both alike, and prints the export's
// phases, its time as a multiple of the yardstick's, and the processor time of the application's own threads beside
// ExifTool's (a figure a busy machine disturbs less than wall time). The last line gives the median of the multiples.
//
// The window's thread: a timer on it ticks every 5 ms and measures its own lateness, over the whole export and the
// second after it (when the export's memory is given back). The longest gap is printed with what the thread did in
// it: ran, or waited for a processor (the kernel's run-queue delay), so a pause the machine's load causes is told from
// one the export's own work on that thread causes; the longest the thread ran between two ticks is the latter.
//
//   app_report_export_bench [files] [--rounds N] [--pdf PATH]   (--pdf keeps a copy of the report at PATH)
#include "bench/bench_help.hpp"
#include "bench/main_thread_time.hpp"
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>

#include <sys/resource.h>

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

// ExifTool alone over the report's clips and sound files with the probes' arguments, both readings shared over one
// set of 8 processes: seconds, or a negative value when it failed.
double exiftoolAlone(const ReportExiftoolInvocation& invocation, const std::vector<std::string>& clips,
                     const std::vector<std::string>& sounds) {
    ExiftoolRunLimits limits;
    limits.processes = 8;
    std::vector<ExiftoolCommand> commands;
    if (!clips.empty()) commands.push_back({ReportVideoFormatProbe::exiftoolArguments(), clips});
    if (!sounds.empty()) commands.push_back({ReportAudioFormatProbe::exiftoolArguments(), sounds});
    if (commands.empty()) return 0;
    const auto started = std::chrono::steady_clock::now();
    const auto output = runExiftoolCommands(invocation, commands, limits);
    return output ? secondsSince(started) : -1;
}

// One export's figures, in milliseconds since it started.
struct ExportFigures {
    bool written = false;
    qint64 loaded = 0, probeStart = 0, probeEnd = 0, total = 0;
    // The longest the main thread's event loop went without running, over the export and the second after it.
    qint64 longestPause = 0;
    qint64 longestPauseEnd = 0;  // when it ended
    // How much of it the main thread spent running (the rest it waited for a processor, or in the kernel for a lock),
    // and the longest time it ran between two ticks.
    qint64 longestPauseRunning = 0;
    qint64 longestPauseQueued = 0;  // of it, waiting for a processor
    qint64 longestRunning = 0;
    qint64 pdfBytes = 0;
    // Processor seconds of the application's own threads, and of the ExifTool processes it started.
    double ownCpu = 0, exiftoolCpu = 0;
    // The application's own processor seconds at the phase marks (loaded, probes started, probes ended).
    double ownCpuLoaded = 0, ownCpuProbeStart = 0, ownCpuProbeEnd = 0;
};

// Processor seconds (user and system) this process has used so far, or its waited-for children (ExifTool).
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Milliseconds this thread has waited, runnable, for a processor (the kernel's run-queue delay), or −1 when the
// kernel does not say.
double runQueueWaitMillis() {
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (file == nullptr) return -1;
    unsigned long long running = 0, waiting = 0;
    const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
    std::fclose(file);
    return read == 2 ? static_cast<double>(waiting) / 1e6 : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(argc, argv,
                                     "usage: app_report_export_bench [FILES] [--rounds N] [--pdf PATH]\n"
                                     "  FILES       files of the run whose report is exported (default 10000)\n"
                                     "  --rounds N  rounds of the export and ExifTool alone, alternated (default 3)\n"
                                     "  --pdf PATH  keep a copy of the exported report at PATH\n");
    int files = 10'000;
    int rounds = 3;
    std::optional<std::string> keptPdf;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--pdf" && i + 1 < argc) {
            keptPdf = argv[++i];
        } else if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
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

    // The copies ExifTool alone reads: the ones the probes give it, from the run's report (loaded here, not timed).
    const auto invocation = resolveExiftoolInvocation();
    if (!invocation) {
        std::fprintf(stderr, "no ExifTool installed (scripts/setup.sh installs it)\n");
        return 3;
    }
    std::vector<std::string> clips, sounds;
    {
        auto client = applicationBridgeFactory(defaults)();
        auto report =
            client ? reportDataForRun(**client, runId) : BridgeResult<ReportData>(std::unexpected(client.error()));
        if (!report) {
            std::fprintf(stderr, "the run's report could not be loaded: %s\n", report.error().description().c_str());
            return 1;
        }
        clips = copiesOf(*report, isClip);
        sounds = copiesOf(*report, ReportAudioFormatProbe::isAudioFile);
    }
    std::printf("  ExifTool alone reads %zu clips and %zu sound files with the probes' arguments in 8 processes\n",
                clips.size(), sounds.size());

    const QString target = QString::fromStdString((dir / "exports" / "report.pdf").string());
    fs::create_directories(dir / "exports");
    ChosenPath chooser(target);
    NoReveal reveal;

    // One export of the run's report, as the history receipt starts it.
    const auto exportOnce = [&]() -> ExportFigures {
        ExportFigures figures;
        ReportExportServices services = ReportExportServices::real(chooser, reveal, defaults);
        QElapsedTimer run;
        auto realProbe = services.runFormatsProbe;
        services.runFormatsProbe = [&](std::shared_ptr<const ReportData> report, QObject* context, auto done) {
            figures.probeStart = run.elapsed();
            figures.ownCpuProbeStart = cpuSeconds(RUSAGE_SELF);
            realProbe(std::move(report), context, [&, done](ReportRunFormats formats) {
                figures.probeEnd = run.elapsed();
                figures.ownCpuProbeEnd = cpuSeconds(RUSAGE_SELF);
                done(std::move(formats));
            });
        };
        const HistoryReportDataLoader loader = [&](const IngestRunRow& row, HistoryCompletion<ReportData> done) {
            QThreadPool::globalInstance()->start([&defaults, &figures, &run, id = row.id, done] {
                auto client = applicationBridgeFactory(defaults)();
                BridgeResult<ReportData> result =
                    client ? reportDataForRun(**client, id) : BridgeResult<ReportData>(std::unexpected(client.error()));
                QMetaObject::invokeMethod(
                    qApp,
                    [&figures, &run, done, result = std::move(result)]() mutable {
                        figures.loaded = run.elapsed();
                        figures.ownCpuLoaded = cpuSeconds(RUSAGE_SELF);
                        done(std::move(result));
                    },
                    Qt::QueuedConnection);
            });
        };

        // The main thread's pulse: each tick measures how late it came, over the whole export and the second after.
        qint64 lastTick = 0;
        double lastCpu = bench::threadCpuSeconds();
        double lastQueued = runQueueWaitMillis();
        QTimer pulse;
        pulse.setInterval(5);
        QObject::connect(&pulse, &QTimer::timeout, [&] {
            const qint64 now = run.elapsed();
            const double cpu = bench::threadCpuSeconds();
            const auto running = static_cast<qint64>((cpu - lastCpu) * 1000);
            const double queued = runQueueWaitMillis();
            if (now - lastTick > figures.longestPause) {
                figures.longestPause = now - lastTick;
                figures.longestPauseEnd = now;
                figures.longestPauseRunning = running;
                figures.longestPauseQueued = static_cast<qint64>(queued - lastQueued);
            }
            figures.longestRunning = std::max(figures.longestRunning, running);
            lastTick = now;
            lastCpu = cpu;
            lastQueued = queued;
        });

        ReportExportController controller(std::move(services));
        IngestRunRow row;
        row.id = runId;
        row.camName = "Cam A";
        row.cardId = "card-bench";
        row.cardSubfolder = "A001";
        std::optional<HistoryExportOutcome> outcome;
        const double ownBefore = cpuSeconds(RUSAGE_SELF);
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        run.start();
        pulse.start();
        controller.exportReport(row, "Bench", "Day 1", {}, loader, [&](HistoryExportOutcome o) {
            outcome = std::move(o);
            figures.total = run.elapsed();
            QTimer::singleShot(1000, &application, [&] { application.quit(); });
        });
        application.exec();
        pulse.stop();
        figures.ownCpu = cpuSeconds(RUSAGE_SELF) - ownBefore;
        figures.ownCpuProbeEnd -= ownBefore;
        figures.ownCpuProbeStart -= ownBefore;
        figures.ownCpuLoaded -= ownBefore;
        figures.exiftoolCpu = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
        if (!outcome || !*outcome || !**outcome) {
            std::fprintf(stderr, "the export failed: %s\n",
                         outcome && !*outcome ? outcome->error().toUtf8().constData() : "cancelled");
            return figures;
        }
        figures.written = true;
        figures.pdfBytes = QFileInfo(target).size();
        return figures;
    };

    std::vector<double> ratios;
    qint64 longestPause = 0;
    for (int round = 0; round < rounds; ++round) {
        std::optional<ExportFigures> figures;
        double exiftool = 0, exiftoolAloneCpu = 0;
        // Even rounds run the yardstick first, odd ones the export.
        for (int step = 0; step < 2; ++step) {
            if ((step == 0) == (round % 2 == 0)) {
                const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
                exiftool = exiftoolAlone(*invocation, clips, sounds);
                exiftoolAloneCpu = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
                if (exiftool < 0) {
                    std::fprintf(stderr, "ExifTool alone failed\n");
                    return 4;
                }
            } else {
                figures = exportOnce();
                if (!figures->written) return 2;
            }
        }
        const double total = figures->total / 1000.0;
        const double ratio = exiftool > 0 ? total / exiftool : 0;
        ratios.push_back(ratio);
        longestPause = std::max(longestPause, figures->longestPause);
        double load[3] = {};
        getloadavg(load, 3);
        std::printf(
            "round %d (load %.1f): export %.2f s (load %.2f, probes %.2f, drawing and commit %.2f; PDF %.1f MB);"
            " ExifTool alone %.2f s; export / ExifTool alone %.2f; longest main-thread pause %lld ms (ending at %.2f "
            "s, running %lld ms of it and waiting for a processor %lld ms; longest run between ticks %lld ms)\n",
            round + 1, load[0], total, figures->loaded / 1000.0, (figures->probeEnd - figures->probeStart) / 1000.0,
            (figures->total - figures->probeEnd) / 1000.0, figures->pdfBytes / 1e6, exiftool, ratio,
            static_cast<long long>(figures->longestPause), figures->longestPauseEnd / 1000.0,
            static_cast<long long>(figures->longestPauseRunning), static_cast<long long>(figures->longestPauseQueued),
            static_cast<long long>(figures->longestRunning));
        // Processor time holds better than wall time on a busy machine: what the export spends beside ExifTool.
        std::printf(
            "  processor time: export's own threads %.2f s (load %.2f, probes %.2f, drawing and the second after"
            " %.2f), its ExifTool %.2f s; ExifTool alone %.2f s\n",
            figures->ownCpu, figures->ownCpuLoaded, figures->ownCpuProbeEnd - figures->ownCpuProbeStart,
            figures->ownCpu - figures->ownCpuProbeEnd, figures->exiftoolCpu, exiftoolAloneCpu);
    }
    std::printf("median export / ExifTool alone over %d rounds: %.2f; longest main-thread pause %lld ms\n", rounds,
                median(ratios), static_cast<long long>(longestPause));
    if (keptPdf) {
        std::error_code ec;
        fs::copy_file(target.toStdString(), *keptPdf, fs::copy_options::overwrite_existing, ec);
        if (ec) std::fprintf(stderr, "could not keep the PDF at %s: %s\n", keptPdf->c_str(), ec.message().c_str());
    }
    return 0;
}
