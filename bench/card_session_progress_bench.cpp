// Eight running rows of the card session model fed progress at the bridge's pace (one value per session every
// 33 ms) through the event drain, for a few seconds. Prints how often each row was written (the goal: at most 25
// times a second) and how busy the main thread was (the goal: under 5 % of one core).
//
//   card_session_progress_bench [seconds]      (default 5)
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/card_session/slot_card_view_model.hpp"
#include "tests/app/support/fake_bridge.hpp"
#include "tests/app/support/fake_defaults_store.hpp"

using namespace quivane::app;
using Clock = std::chrono::steady_clock;

namespace {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void waitFor(const std::function<bool()>& done) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!done() && Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr int rowCount = 8;

    auto bridge = std::make_shared<quivane::test::FakeBridge>();
    std::vector<VolumeDevice> cards;
    for (int i = 0; i < rowCount; ++i) {
        VolumeDevice card;
        card.mountPath = "/media/bench/CARD" + std::to_string(i);
        card.volumeName = "CARD" + std::to_string(i);
        card.role = "source_card";
        card.cardIdentity.volumeUuid = "U-" + std::to_string(i);
        cards.push_back(card);
    }
    bridge->on.listDevices.returns(cards);
    test::FakeDefaultsStore defaults;
    SlotCardServices services;
    services.bridgeFactory = [bridge]() -> BridgeResult<std::shared_ptr<BridgeOperations>> { return bridge; };
    services.defaults = &defaults;
    SlotCardViewModel model(std::move(services));
    bool ready = false;
    model.bootstrap([&] { ready = true; });
    waitFor([&] { return ready; });
    if (model.rows().size() != rowCount) {
        std::fprintf(stderr, "expected %d rows, got %zu\n", rowCount, model.rows().size());
        return 1;
    }

    std::vector<std::string> rowIds;
    for (const NativeSlotRow& row : model.rows()) rowIds.push_back(row.id);
    for (const std::string& id : rowIds) {
        model.updateRow(id, [&](NativeSlotRow& row) {
            model.setDestinationRoot("/srv/bench", row, false);
            PlanPreview plan;
            plan.filesScanned = 1000;
            plan.filesNew = 1000;
            plan.bytesToCopy = 100'000'000'000;
            row.plan = plan;
            row.state = SlotVisualState::ready;
        });
        model.startIngest(id, false);
    }
    waitFor([&] { return bridge->calls("startIngest").size() == rowCount && model.startingRowIds().size() == rowCount; });
    if (bridge->calls("startIngest").size() != rowCount) {
        std::fprintf(stderr, "only %zu of %d rows started\n", bridge->calls("startIngest").size(), rowCount);
        return 1;
    }
    // The starts reach the bridge from background threads, in any order: pair each session with its row.
    std::vector<std::string> sessions(rowCount);
    for (const auto& call : bridge->calls("startIngest")) {
        const auto row = std::ranges::find(rowIds, call.arguments["request"]["uiSlotId"].get<std::string>());
        sessions[static_cast<std::size_t>(row - rowIds.begin())] = call.arguments["request"]["sessionId"];
    }

    // Writes per row: a row counts as written when a change of the list changed it.
    std::vector<long> writes(rowCount, 0);
    std::vector<NativeSlotRow> last = model.rows();
    QObject::connect(&model, &SlotCardViewModel::rowsChanged, [&] {
        const std::vector<NativeSlotRow>& now = model.rows();
        for (std::size_t i = 0; i < now.size() && i < last.size(); ++i) {
            if (!(now[i] == last[i])) ++writes[i];
        }
        last = now;
    });

    std::atomic<bool> stop = false;
    std::atomic<long> sent = 0;
    std::thread feeder([&] {
        auto next = Clock::now();
        std::uint64_t step = 0;
        while (!stop) {
            ++step;
            for (int i = 0; i < rowCount; ++i) {
                SessionProgress p;
                p.sessionId = sessions[static_cast<std::size_t>(i)];
                p.slotId = rowIds[static_cast<std::size_t>(i)];
                p.state = "copying";
                p.filesTotal = 1000;
                p.filesDone = static_cast<std::int64_t>(step / 10);
                p.bytesTotal = 100'000'000'000;
                p.bytesDone = step * 3'300'000;
                p.currentFile = "DCIM/100TEST/IMG_" + std::to_string(step / 10) + ".JPG";
                p.throughputMbps = 100.0 + static_cast<double>(step % 7);
                p.etaSeconds = 1000 - std::min<std::uint64_t>(step / 30, 999);
                bridge->pushEvent(EventEnvelope{"session", event::Progress{p}});
                ++sent;
            }
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
        }
    });

    const double cpuStart = threadCpuSeconds();
    const auto wallStart = Clock::now();
    QTimer::singleShot(seconds * 1000, &app, [&] { app.quit(); });
    app.exec();
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = threadCpuSeconds() - cpuStart;
    stop = true;
    feeder.join();

    long most = 0;
    long total = 0;
    for (long w : writes) {
        most = std::max(most, w);
        total += w;
    }
    std::printf("rows %d, %.1f s, progress events sent %ld (%.0f per second)\n", rowCount, wall, sent.load(),
                static_cast<double>(sent.load()) / wall);
    std::printf("row writes: busiest row %.1f per second, mean %.1f per second (goal: at most 25)\n",
                static_cast<double>(most) / wall, static_cast<double>(total) / rowCount / wall);
    std::printf("main thread busy: %.2f %% of one core (goal: under 5 %%)\n", 100.0 * cpu / wall);
    return 0;
}
