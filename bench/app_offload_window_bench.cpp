// A real offload shown in the real main window (offscreen) against the same card ingested through the C interface
// alone. The card is small photos (20,000 by default) under a temporary volumes folder, copied through the real
// bridge into a temporary destination on the same disk. Each round runs both sides, each in a child process of its
// own so neither warms the other's caches, in alternating order:
//
//   window  the card beside three cards of a few, listed and previewed by the application, then started: timed from
//           Start until the row's detail line says "Safe to remove - N files verified", and on until the run is
//           over (the row done and its session ended).
//   engine  the same card listed and previewed through the bridge client (qv_*_json under it, no window, no
//           event loop), then started: timed from the start request until the engine reports the source safe to
//           remove (without a safety backup, the run's state change to "completed"), and on until the session's
//           finished event.
//
// Both sides drop the card's cached pages after the preview, so each reads the card from the disk. Prints every
// round, the medians and their ratio (goal: the window within 1.2 times the engine), and how busy the window's main
// thread was.
//
//   app_offload_window_bench [--files N] [--rounds N] [--grab DIR] [--lag] [--tmpfs]
//
// --grab DIR saves the window before Start, at a quarter, at half and after the run (first window side only).
// --lag also counts the copies on disk every 250 ms to give how far the row's figures were behind them; that count
// runs on the main thread and delays the window, so it is off for the timed figures unless asked for.
// --tmpfs puts each side's card, destination and catalog on a tmpfs of its own (when the process may mount): no
// disk, so the engine runs as fast as it can and what the window adds stands out; the dropped pages mean nothing
// there.
#include "bench/bench_help.hpp"
#include <QApplication>
#include <QDir>
#include <QWidget>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/card_session/card_session_model.hpp"
#include "app/card_session/preview_plans.hpp"
#include "app/card_session/row_identity.hpp"
#include "app/card_session/row_presentation.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"
#include "app/card_session/ui/card_row_view.hpp"
#include "app/platform/unmount_watcher.hpp"
#include "app/platform/volume_facts.hpp"
#include "app/projects/project_store.hpp"
#include "app/settings/application_bridge.hpp"
#include "app/shell/ui/app_delegate.hpp"
#include "app/shell/ui/card_model_wiring.hpp"
#include "app/shell/ui/main_window.hpp"
#include "app/shell/updater.hpp"
#include "bench/main_thread_time.hpp"
#include "bench/real_cards.hpp"
#include "tests/app/support/fake_defaults_store.hpp"

using namespace quivane::app;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using quivane::bench::threadCpuSeconds;
using quivane::bench::writePhotos;

struct Options {
    int files = 20000;
    int rounds = 3;
    std::optional<std::string> grabs;
    bool lag = false;
    bool tmpfs = false;
};

// What a side hands back to the parent: seconds from start to safe to remove and to the run's end, the main
// thread's CPU seconds up to safe to remove (the window side only), and the files the run copied.
struct SideFigures {
    double safeSeconds = 0;
    double overSeconds = 0;
    double mainThreadCpu = 0;
    long long filesCopied = 0;
};

class IdleUpdater final : public Updater {
public:
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
};

bool waitFor(const std::function<bool()>& done, int milliseconds) {
    return quivane::bench::waitFor(done, std::chrono::milliseconds(milliseconds));
}

void pause(int milliseconds) {
    waitFor([] { return false; }, milliseconds);
}

// Writes the card's pages out and drops them from the page cache, so the run reads the card from the disk.
void dropCachedPages(const fs::path& root) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (!it->is_regular_file()) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Files of the destination that are complete copies (no temporary name).
long copiesBelow(const fs::path& folder) {
    long copies = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().extension() == ".JPG") ++copies;
    }
    return copies;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The folders of one side: the volumes folder with the card "A001", the destination and the engine's data.
struct SideFolders {
    SideFolders(const char* side, bool tmpfs)
        : temp(fs::temp_directory_path() /
               ("quivane-offload-bench-" + std::string(side) + "-" + std::to_string(::getpid()))),
          folder(temp, tmpfs),
          volumes(temp / "volumes"),
          card(volumes / "A001"),
          destination(temp / "RAID") {
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((temp / "data").string()));
        fs::create_directories(destination);
    }

    fs::path temp;
    quivane::bench::TmpfsFolder folder;
    fs::path volumes;
    fs::path card;
    fs::path destination;
};

// The window side: the application's card model and main window over the real bridge.
std::optional<SideFigures> runWindowSide(int argc, char** argv, const Options& options) {
    SideFolders folders("window", options.tmpfs);
    writePhotos(folders.card / "DCIM" / "100TEST", options.files);
    for (const char* card : {"B001", "C001", "D001"})
        writePhotos(folders.volumes / card / "DCIM" / "100TEST", 12);
    fs::create_directories(folders.temp / "projects");
    QApplication application(argc, argv);

    test::FakeDefaultsStore defaults({{"QuivaneVolumesRoot", QString::fromStdString(folders.volumes.string())}});
    IdleUpdater updater;
    AppDelegate delegate(updater, defaults, ProjectStore(QString::fromStdString((folders.temp / "projects").string())));
    platform::LinuxUnmountWatcher unmounts;
    platform::LinuxVolumeFacts volumeFacts;
    CardSessionServices services;
    services.bridgeFactory = applicationBridgeFactory(defaults);
    services.defaults = &defaults;
    services.projectSelection = &delegate.projectSelectionModel();
    services.unmountWatcher = &unmounts;
    services.volumeFacts = &volumeFacts;
    CardSessionModel model(std::move(services));
    CardModelWiring wiring(delegate, model, volumeFacts);
    delegate.openMainWindow();
    const auto save = [&](const char* name) {
        if (!options.grabs) return;
        QDir().mkpath(QString::fromStdString(*options.grabs));
        delegate.window()->grab().save(QString::fromStdString(*options.grabs + "/" + name));
    };

    if (!waitFor([&] { return model.rows().size() == 4; }, 30000)) {
        std::fprintf(stderr, "window: the four cards were not listed\n");
        return std::nullopt;
    }
    model.applyProjectPrimaryDestination(folders.destination.string());
    std::string big;
    for (const CardRow& row : model.rows()) {
        if (row.mountPath == folders.card.string()) big = row.id;
    }
    const auto allReady = [&] {
        return std::ranges::all_of(model.rows(), [](const CardRow& row) { return row.state == CardRowState::ready; });
    };
    if (!waitFor(allReady, 120000)) {
        std::fprintf(stderr, "window: the cards were not previewed\n");
        return std::nullopt;
    }
    save("offload-ready.png");
    auto* list = delegate.window()->findChild<CardRowListView*>();
    if (list == nullptr || list->rowView(big) == nullptr) {
        std::fprintf(stderr, "window: the card's row is not in the window\n");
        return std::nullopt;
    }

    // What the row's detail line says once the card is safe to remove (a safety backup's state may follow it).
    const QString safeLine = safeToRemoveDetailText(options.files, 0);
    const auto rowSaysSafe = [&] {
        const QWidget* view = list->rowView(big);
        if (view == nullptr) return false;
        const auto labels = view->findChildren<QWidget*>();
        return std::ranges::any_of(labels, [&](const QWidget* w) { return w->accessibleName().startsWith(safeLine); });
    };
    const auto runOver = [&] {
        const std::optional<CardRow> row = model.row(big);
        return row && row->state != CardRowState::copying && row->state != CardRowState::verifying &&
               model.startingRowIds().empty();
    };

    dropCachedPages(folders.card);
    std::optional<double> safeAt;
    double safeCpu = 0;
    double countingCpu = 0;
    double worstBehind = 0;  // files copied but not yet shown, at the worst moment looked at
    bool quarter = false;
    bool half = false;
    QObject watcher;  // ends the look below before the figures it writes go
    const double cpuStart = threadCpuSeconds();
    const auto started = Clock::now();
    // The row is looked at right after every change the list was told of, once the list has drawn it.
    const auto lookAtRow = [&] {
        if (safeAt || !rowSaysSafe()) return;
        safeAt = secondsSince(started);
        safeCpu = threadCpuSeconds() - cpuStart - countingCpu;
    };
    QObject::connect(&model.cardRows(), &CardRows::rowChanged, &watcher, lookAtRow, Qt::QueuedConnection);
    model.startIngest(big, false);
    while (!(safeAt && runOver())) {
        waitFor([&] { return safeAt && runOver(); }, 250);
        lookAtRow();
        if (options.lag || options.grabs) {
            // Counting the copies is the benchmark's own work: its time is not the application's.
            const double countStart = threadCpuSeconds();
            const long onDisk = copiesBelow(folders.destination);
            countingCpu += threadCpuSeconds() - countStart;
            if (const std::optional<CardRow> row = model.row(big); row && !safeAt) {
                worstBehind = std::max(worstBehind, static_cast<double>(onDisk - row->progress.filesDone));
            }
            if (!quarter && onDisk >= options.files / 4) {
                quarter = true;
                save("offload-quarter.png");
            }
            if (!half && onDisk >= options.files / 2) {
                half = true;
                save("offload-half.png");
            }
        }
        if (Clock::now() - started > std::chrono::minutes(10)) break;
    }
    const double over = secondsSince(started);
    pause(500);
    save("offload-done.png");

    const std::optional<CardRow> row = model.row(big);
    if (!safeAt || !row || row->state != CardRowState::done) {
        std::fprintf(stderr, "window: the row did not say the card is safe to remove (%s)\n",
                     row ? row->issueSummary.value_or("no issue").c_str() : "no row");
        return std::nullopt;
    }
    if (options.lag) std::printf("  window: the row was at most %.0f files behind the copies on disk\n", worstBehind);
    return SideFigures{*safeAt, over, safeCpu, static_cast<long long>(row->verifiedFiles)};
}

// The engine side: the same card through the bridge client alone, as the card model calls it, without a window.
std::optional<SideFigures> runEngineSide(const Options& options) {
    SideFolders folders("engine", options.tmpfs);
    writePhotos(folders.card / "DCIM" / "100TEST", options.files);
    test::FakeDefaultsStore defaults({{"QuivaneVolumesRoot", QString::fromStdString(folders.volumes.string())}});
    platform::LinuxVolumeFacts volumeFacts;
    auto client = applicationBridgeFactory(defaults)();
    if (!client) {
        std::fprintf(stderr, "engine: no bridge\n");
        return std::nullopt;
    }
    BridgeOperations& bridge = **client;
    auto devices = bridge.listDevices(std::nullopt);
    const auto device = devices ? std::ranges::find(*devices, folders.card.string(), &VolumeDevice::mountPath)
                                : std::vector<VolumeDevice>::iterator{};
    if (!devices || device == devices->end()) {
        std::fprintf(stderr, "engine: the card was not listed\n");
        return std::nullopt;
    }

    // The row the card model makes of a first card, and its preview and start requests.
    CardRow row;
    row.id = "A001";
    row.mountPath = device->mountPath;
    row.destinationRoot = folders.destination.string();
    row.cardIdentity = device->cardIdentity;
    row.camName = generatedCamName(0);
    row.camDisplayName = row.camName;
    row.camId = stableIdentifier("cam", row.camName);
    row.cardId = row.id;
    row.cardSubfolder = "Card 1";
    row.cardDisplayName = "Card 1";
    const std::optional<PreviewRequest> preview = makePreviewRequest(row, defaults);
    if (!preview || !bridge.previewSource(*preview)) {
        std::fprintf(stderr, "engine: the card was not previewed\n");
        return std::nullopt;
    }
    StartIngestRequest request;
    static_cast<CardPlanRequestFields&>(request) = *preview;
    request.sessionId = "BENCH-SESSION";
    request.uiSlotId = row.id;
    request.destinationVolumes = std::vector<DestinationVolume>{
        {"primary", volumeFacts.volumeDisplayName(QString::fromStdString(preview->destinationRoot)).toStdString(),
         preview->destinationRoot}};
    request.sourceVolume = SourceVolume{
        volumeFacts.volumeDisplayName(QString::fromStdString(preview->sourcePath)).toStdString(), preview->sourcePath};
    request.ascMhlDitModeEnabled = preview->ascMhlDitModeEnabled;
    request.copyCameraSidecarFiles = preview->copyCameraSidecarFiles;

    dropCachedPages(folders.card);
    const auto started = Clock::now();
    if (!bridge.startIngest(request)) {
        std::fprintf(stderr, "engine: the ingest did not start\n");
        return std::nullopt;
    }
    std::optional<double> safeAt;
    while (Clock::now() - started < std::chrono::minutes(10)) {
        auto envelope = bridge.nextEvent(std::chrono::milliseconds(250));
        if (!envelope) {
            std::fprintf(stderr, "engine: the event stream failed\n");
            return std::nullopt;
        }
        // With a safety backup the engine says so before the backup; without one, the run's end in "completed"
        // says it (the state change, then the finished event).
        const auto* state = std::get_if<event::StateChanged>(&envelope->payload);
        if (!safeAt && (std::holds_alternative<event::SourceSafeToRemove>(envelope->payload) ||
                        (state && state->progress.state == "completed"))) {
            safeAt = secondsSince(started);
        }
        if (const auto* finished = std::get_if<event::Finished>(&envelope->payload)) {
            if (finished->event.status != RunStatus::completed) {
                std::fprintf(stderr, "engine: the run ended %s\n",
                             std::string(runStatusWord(finished->event.status)).c_str());
                return std::nullopt;
            }
            const double over = secondsSince(started);
            return SideFigures{safeAt.value_or(over), over, 0, finished->event.filesCopied};
        }
    }
    std::fprintf(stderr, "engine: the run did not end within 10 minutes\n");
    return std::nullopt;
}

// Runs one side in a child process (this program again, so nothing of the parent or the other side is shared).
std::optional<SideFigures> runChild(const char* side, const Options& options) {
    char result[] = "/tmp/quivane-offload-bench-XXXXXX";
    const int fd = ::mkstemp(result);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    std::vector<std::string> arguments{"app_offload_window_bench",    "--side",   side,  "--files",
                                       std::to_string(options.files), "--result", result};
    if (options.grabs) arguments.insert(arguments.end(), {"--grab", *options.grabs});
    if (options.lag) arguments.emplace_back("--lag");
    if (options.tmpfs) arguments.emplace_back("--tmpfs");
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    SideFigures figures;
    std::ifstream in(result);
    const bool read = static_cast<bool>(in >> figures.safeSeconds >> figures.overSeconds >> figures.mainThreadCpu >>
                                        figures.filesCopied);
    ::unlink(result);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !read) return std::nullopt;
    return figures;
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(
        argc, argv,
        "usage: app_offload_window_bench [--files N] [--rounds N] [--grab DIR] [--lag] [--tmpfs]\n"
        "  --files N   photos on the card (default 20000)\n"
        "  --rounds N  rounds of each side\n"
        "  --grab DIR  save grabs of the window into DIR\n"
        "  --lag       report the main thread's lag\n"
        "  --tmpfs     put the card and the destination on a tmpfs\n");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Options options;
    std::string side;
    std::string result;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--lag") == 0) {
            options.lag = true;
        } else if (std::strcmp(argv[i], "--tmpfs") == 0) {
            options.tmpfs = true;
        } else if (hasValue && std::strcmp(argv[i], "--files") == 0) {
            options.files = std::max(1, std::atoi(argv[++i]));
        } else if (hasValue && std::strcmp(argv[i], "--rounds") == 0) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (hasValue && std::strcmp(argv[i], "--grab") == 0) {
            options.grabs = argv[++i];
        } else if (hasValue && std::strcmp(argv[i], "--side") == 0) {
            side = argv[++i];
        } else if (hasValue && std::strcmp(argv[i], "--result") == 0) {
            result = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--files N] [--rounds N] [--grab DIR] [--lag] [--tmpfs]\n", argv[0]);
            return 2;
        }
    }

    if (!side.empty()) {
        const std::optional<SideFigures> figures =
            side == "window" ? runWindowSide(argc, argv, options) : runEngineSide(options);
        if (!figures) return 1;
        std::ofstream(result) << figures->safeSeconds << ' ' << figures->overSeconds << ' ' << figures->mainThreadCpu
                              << ' ' << figures->filesCopied << '\n';
        return 0;
    }

    std::printf("offload: %d photos, %d rounds, each side in a process of its own, %s\n", options.files, options.rounds,
                options.tmpfs ? "on a tmpfs of its own" : "the card's cached pages dropped");
    std::vector<double> windowSafe, windowOver, engineSafe, engineOver, busy;
    for (int round = 0; round < options.rounds; ++round) {
        std::optional<SideFigures> window;
        std::optional<SideFigures> engine;
        Options once = options;
        if (round > 0) once.grabs.reset();
        if (round % 2 == 0) {
            window = runChild("window", once);
            engine = runChild("engine", once);
        } else {
            engine = runChild("engine", once);
            window = runChild("window", once);
        }
        if (!window || !engine) {
            std::fprintf(stderr, "offload: round %d: the %s side failed\n", round + 1, window ? "engine" : "window");
            return 1;
        }
        windowSafe.push_back(window->safeSeconds);
        windowOver.push_back(window->overSeconds);
        engineSafe.push_back(engine->safeSeconds);
        engineOver.push_back(engine->overSeconds);
        busy.push_back(100.0 * window->mainThreadCpu / window->safeSeconds);
        std::printf(
            "  round %d (%s first): safe to remove: window %.2f s, engine %.2f s, ratio %.3f; run over: window "
            "%.2f s, engine %.2f s; main thread %.1f %% busy; copied %lld / %lld\n",
            round + 1, round % 2 == 0 ? "window" : "engine", window->safeSeconds, engine->safeSeconds,
            window->safeSeconds / engine->safeSeconds, window->overSeconds, engine->overSeconds, busy.back(),
            window->filesCopied, engine->filesCopied);
    }
    const double safeRatio = median(windowSafe) / median(engineSafe);
    std::printf(
        "offload: median Start to \"Safe to remove\": window %.2f s, C interface alone %.2f s, ratio %.3f "
        "(goal: at most 1.2)\n",
        median(windowSafe), median(engineSafe), safeRatio);
    std::printf("offload: median Start to the run's end: window %.2f s, C interface alone %.2f s, ratio %.3f\n",
                median(windowOver), median(engineOver), median(windowOver) / median(engineOver));
    std::printf("offload: main thread busy %.1f %% of one core until the row said safe to remove (median)\n",
                median(busy));
    return safeRatio <= 1.2 ? 0 : 1;
}
