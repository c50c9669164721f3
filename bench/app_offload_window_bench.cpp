// A real offload shown in the real main window (offscreen): a card of small photos (20,000 by default) beside three
// cards of a few, under a temporary volumes folder, copied through the real bridge to a temporary destination. Prints
// how long the offload took from Start until the row said "Done", how long the engine took (the run's start and end
// as the catalog recorded them, to the second), how far the row's figures were behind the engine while copying, and
// how busy the main thread was. With --grab DIR it saves the window at a quarter, at half and after the run.
//
//   app_offload_window_bench [--files N] [--grab DIR]
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

#include "app/settings/application_bridge.hpp"
#include "bench/main_thread_time.hpp"
#include "app/card_session/card_session_model.hpp"
#include "app/platform/unmount_watcher.hpp"
#include "app/platform/volume_facts.hpp"
#include "app/projects/project_store.hpp"
#include "app/shell/ui/app_delegate.hpp"
#include "app/shell/ui/card_model_wiring.hpp"
#include "app/shell/ui/main_window.hpp"
#include "app/shell/updater.hpp"
#include "tests/app/support/fake_defaults_store.hpp"

using namespace quivane::app;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using quivane::bench::threadCpuSeconds;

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

void writePhotos(const fs::path& folder, int count) {
    fs::create_directories(folder);
    const std::string body(2000, 'p');
    for (int i = 1; i <= count; ++i) {
        std::ofstream out(folder / ("IMG_" + std::to_string(100000 + i) + ".JPG"), std::ios::binary);
        out << "\xFF\xD8\xFF\xE0" << body << i << "\xFF\xD9";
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

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int files = 20000;
    std::optional<QString> grabs;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--grab") == 0) grabs = QString::fromLocal8Bit(argv[i + 1]);
    }
    QApplication application(argc, argv);

    const fs::path temp = fs::temp_directory_path() / ("quivane-offload-bench-" + std::to_string(::getpid()));
    const fs::path volumes = temp / "volumes";
    const fs::path destination = temp / "RAID";
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((temp / "data").string()));
    writePhotos(volumes / "A001" / "DCIM" / "100TEST", files);
    for (const char* card : {"B001", "C001", "D001"})
        writePhotos(volumes / card / "DCIM" / "100TEST", 12);
    fs::create_directories(destination);
    fs::create_directories(temp / "projects");

    test::FakeDefaultsStore defaults({{"QuivaneVolumesRoot", QString::fromStdString(volumes.string())}});
    IdleUpdater updater;
    AppDelegate delegate(updater, defaults, ProjectStore(QString::fromStdString((temp / "projects").string())));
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
        if (!grabs) return;
        QDir().mkpath(*grabs);
        delegate.window()->grab().save(*grabs + QLatin1Char('/') + QLatin1String(name));
    };

    if (!waitFor([&] { return model.rows().size() == 4; }, 30000)) {
        std::fprintf(stderr, "the four cards were not listed\n");
        return 1;
    }
    model.applyProjectPrimaryDestination(destination.string());
    std::string big;
    for (const CardRow& row : model.rows()) {
        if (row.mountPath == (volumes / "A001").string()) big = row.id;
    }
    const auto allReady = [&] {
        return std::ranges::all_of(model.rows(), [](const CardRow& row) { return row.state == CardRowState::ready; });
    };
    if (!waitFor(allReady, 120000)) {
        std::fprintf(stderr, "the cards were not previewed\n");
        return 1;
    }
    save("offload-ready.png");

    const double cpuStart = threadCpuSeconds();
    const auto started = Clock::now();
    model.startIngest(big, false);
    double countingCpu = 0;
    double worstBehind = 0;  // files copied but not yet shown, at the worst moment looked at
    bool quarter = false;
    bool half = false;
    const auto done = [&] {
        const std::optional<CardRow> row = model.row(big);
        return row && row->state != CardRowState::copying && row->state != CardRowState::verifying &&
               model.startingRowIds().empty();
    };
    while (!done()) {
        pause(250);
        const std::optional<CardRow> row = model.row(big);
        if (!row) break;
        // Counting the copies is the benchmark's own work: its time is not the application's.
        const double countStart = threadCpuSeconds();
        const long onDisk = copiesBelow(destination);
        countingCpu += threadCpuSeconds() - countStart;
        worstBehind = std::max(worstBehind, static_cast<double>(onDisk - row->progress.filesDone));
        if (!quarter && onDisk >= files / 4) {
            quarter = true;
            save("offload-quarter.png");
        }
        if (!half && onDisk >= files / 2) {
            half = true;
            save("offload-half.png");
        }
        if (Clock::now() - started > std::chrono::minutes(10)) break;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = threadCpuSeconds() - cpuStart - countingCpu;
    pause(500);
    save("offload-done.png");

    std::optional<IngestRunRow> run;
    if (auto client = applicationBridgeFactory(defaults)(); client) {
        if (auto runs = (*client)->listIngestRuns(std::nullopt); runs && !runs->empty()) run = runs->front();
    }
    const std::optional<CardRow> row = model.row(big);
    std::printf("offload: %d files, row %s after %.1f s (%s)\n", files,
                row && row->state == CardRowState::done ? "done" : "not done", wall,
                row ? row->issueSummary.value_or("no issue").c_str() : "no row");
    if (run && run->finishedAt) {
        std::printf("offload: the engine's run took %lld s (status %s, %lld copied)\n",
                    static_cast<long long>(*run->finishedAt - run->startedAt), run->status.c_str(),
                    static_cast<long long>(run->filesCopied));
    }
    std::printf("offload: the row was at most %.0f files behind the copies on disk\n", worstBehind);
    std::printf("offload: main thread busy %.1f %% of one core\n", 100.0 * cpu / wall);
    std::error_code error;
    fs::remove_all(temp, error);
    return row && row->state == CardRowState::done ? 0 : 1;
}
