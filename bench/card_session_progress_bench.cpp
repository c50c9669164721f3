// The card session model fed session events through the event drain. Two cases, each scripted (events made up at
// the bridge's and the engine's pace, through a scripted bridge) or real (the real bridge ingesting real cards):
//
//   card_session_progress_bench rows [seconds]   eight running rows, shown by the window's card list (offscreen), fed
//                                                progress at the bridge's pace (one value per
//                                                session every 33 ms) for a few seconds (default 5). Prints how often
//                                                each row was written (goal: at most 25 times a second), how many row
//                                                announcements the listeners received a second, and how busy the
//                                                main thread was (goal: under 5 % of one core).
//   card_session_progress_bench card [files]     the event stream of one card of small photos (default 20,000) at the
//                                                engine's pace, shown by the window's card list (offscreen), in
//                                                its shape: scanning, planning, copying; for every
//                                                file a change to verifying and back (never held back), and the
//                                                newest progress at most every 33 ms; finalizing, safe to remove,
//                                                completed, finished. Prints how long after the final event the row
//                                                showed the run's end (goal: within 1 s) and how busy the main thread
//                                                was over the run (goal: under 25 % of one core).
//   card_session_progress_bench real-rows [photos]  eight cards of small photos (default 10,000 each) listed, previewed
//                                                and started together through the real bridge (bench/real_cards.hpp),
//                                                shown by the card list; from Start until every row is done, the
//                                                same figures as rows.
//   card_session_progress_bench real-card [photos]  one card of small photos (default 20,000) through the real bridge,
//                                                shown by the card list: from Start until the row is done, how long
//                                                that took, the announcements and how busy the main thread was.
//
// Without arguments the two scripted cases run with their defaults.
#include "bench/bench_help.hpp"
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/card_session/ui/card_row_list_view.hpp"
#include "bench/card_model_names.hpp"
#include "bench/main_thread_time.hpp"
#include "bench/real_cards.hpp"
#include "tests/app/support/fake_bridge.hpp"
#include "tests/app/support/fake_defaults_store.hpp"

using namespace quivane::app;
using Clock = std::chrono::steady_clock;

namespace {

using quivane::bench::threadCpuSeconds;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    return quivane::bench::waitFor(done, limit);
}

// The model over a scripted bridge listing `rowCount` cards, with the card list showing its rows, each row ready
// to copy `files` files to a destination and started. Holds the session id of each row, in row order.
struct StartedRows {
    std::shared_ptr<quivane::test::FakeBridge> bridge = std::make_shared<quivane::test::FakeBridge>();
    test::FakeDefaultsStore defaults;
    std::optional<CardSessionModel> model;
    std::optional<CardSessionRows> port;
    std::optional<CardRowListView> list;
    std::vector<std::string> rowIds;
    std::vector<std::string> sessions;

    bool start(int rowCount, std::int64_t files, std::uint64_t bytes, bool shown) {
        std::vector<VolumeDevice> cards;
        for (int i = 0; i < rowCount; ++i) {
            VolumeDevice card;
            card.mountPath = "/media/bench/CARD" + std::to_string(i);
            card.volumeName = "CARD" + std::to_string(i);
            card.role = VolumeRole::sourceCard;
            card.cardIdentity.volumeUuid = "U-" + std::to_string(i);
            cards.push_back(card);
        }
        bridge->on.listDevices.returns(cards);
        CardSessionServices services;
        services.bridgeFactory = [b = bridge]() -> BridgeResult<std::shared_ptr<BridgeOperations>> { return b; };
        services.defaults = &defaults;
        model.emplace(std::move(services));
        port.emplace(*model);
        if (shown) {
            list.emplace();
            list->setModel(&*port);
            list->resize(980, 64 + 60 * rowCount);
            list->show();
        }
        bool ready = false;
        model->bootstrap([&] { ready = true; });
        waitFor([&] { return ready; });
        if (model->rows().size() != static_cast<std::size_t>(rowCount)) {
            std::fprintf(stderr, "expected %d rows, got %zu\n", rowCount, model->rows().size());
            return false;
        }
        for (const CardRow& row : model->rows())
            rowIds.push_back(row.id);
        for (const std::string& id : rowIds) {
            model->updateRow(id, [&](CardRow& row) {
                model->setDestinationRoot("/srv/bench", row, false);
                PlanPreview plan;
                plan.filesScanned = files;
                plan.filesNew = files;
                plan.bytesToCopy = bytes;
                row.plan = plan;
                row.state = CardRowState::ready;
            });
            model->startIngest(id, false);
        }
        const auto started = [&] { return bridge->calls("startIngest").size() == static_cast<std::size_t>(rowCount); };
        waitFor([&] { return started() && model->startingRowIds().size() == static_cast<std::size_t>(rowCount); });
        if (!started()) {
            std::fprintf(stderr, "only %zu of %d rows started\n", bridge->calls("startIngest").size(), rowCount);
            return false;
        }
        // The starts reach the bridge from background threads, in any order: pair each session with its row.
        sessions.resize(static_cast<std::size_t>(rowCount));
        for (const auto& call : bridge->calls("startIngest")) {
            const auto row = std::ranges::find(rowIds, call.arguments["request"]["uiSlotId"].get<std::string>());
            sessions[static_cast<std::size_t>(row - rowIds.begin())] = call.arguments["request"]["sessionId"];
        }
        return true;
    }
};

// What a listener of the rows (the card list, the status bar, the window height) is woken by, counted: list-wide
// announcements, announcements of one row by its id (a tree that has them), and for each row how often an
// announcement found it written (its values changed since the announcement before).
class RowAnnouncements {
public:
    explicit RowAnnouncements(const CardSessionModel& model) : model_(model), last_(model.rows()) {
        writes_.assign(last_.size(), 0);
#if QUIVANE_BENCH_ROWS_BY_ID
        QObject::connect(&model.cardRows(), &CardRows::rowChanged, &context_, [this](const std::string&) {
            ++byId_;
            lookAtRows();
        });
#endif
        QObject::connect(&model, &CardSessionModel::rowsChanged, &context_, [this] {
            ++listWide_;
            lookAtRows();
        });
    }

    void print(const char* name, double wall) const {
        long most = 0;
        long total = 0;
        for (long w : writes_) {
            most = std::max(most, w);
            total += w;
        }
        const double rows = std::max<double>(1, static_cast<double>(writes_.size()));
        std::printf("%s: row writes, busiest row %.1f per second, mean %.1f per second (goal: at most 25)\n", name,
                    static_cast<double>(most) / wall, static_cast<double>(total) / rows / wall);
        std::printf("%s: list-wide announcements %.1f per second, announcements of one row (by id) %s per second\n",
                    name, static_cast<double>(listWide_) / wall,
                    QUIVANE_BENCH_ROWS_BY_ID ? QByteArray::number(static_cast<double>(byId_) / wall, 'f', 1).data()
                                             : "(none in this tree)");
    }

private:
    void lookAtRows() {
        const std::vector<CardRow>& now = model_.rows();
        for (std::size_t i = 0; i < now.size() && i < last_.size(); ++i) {
            if (!(now[i] == last_[i])) ++writes_[i];
        }
        last_ = now;
    }

    const CardSessionModel& model_;
    std::vector<CardRow> last_;
    std::vector<long> writes_;
    long listWide_ = 0;
    long byId_ = 0;
    QObject context_;
};

int runRows(int seconds) {
    constexpr int rowCount = 8;
    StartedRows started;
    if (!started.start(rowCount, 1000, 100'000'000'000, true)) return 1;
    CardSessionModel& model = *started.model;

    RowAnnouncements counted(model);

    std::atomic<bool> stop = false;
    std::atomic<long> sent = 0;
    std::thread feeder([&] {
        auto next = Clock::now();
        std::uint64_t step = 0;
        while (!stop) {
            ++step;
            for (int i = 0; i < rowCount; ++i) {
                SessionProgress p;
                p.sessionId = started.sessions[static_cast<std::size_t>(i)];
                p.slotId = started.rowIds[static_cast<std::size_t>(i)];
                p.state = "copying";
                p.filesTotal = 1000;
                p.filesDone = static_cast<std::int64_t>(step / 10);
                p.bytesTotal = 100'000'000'000;
                p.bytesDone = step * 3'300'000;
                p.currentFile = "DCIM/100TEST/IMG_" + std::to_string(step / 10) + ".JPG";
                p.throughputMbps = 100.0 + static_cast<double>(step % 7);
                p.etaSeconds = 1000 - std::min<std::uint64_t>(step / 30, 999);
                started.bridge->pushEvent(EventEnvelope{"session", event::Progress{p}});
                ++sent;
            }
            next += std::chrono::milliseconds(33);
            std::this_thread::sleep_until(next);
        }
    });

    const double cpuStart = threadCpuSeconds();
    const auto wallStart = Clock::now();
    QTimer::singleShot(seconds * 1000, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = threadCpuSeconds() - cpuStart;
    stop = true;
    feeder.join();

    std::printf("rows: %d rows, %.1f s, progress events sent %ld (%.0f per second)\n", rowCount, wall, sent.load(),
                static_cast<double>(sent.load()) / wall);
    counted.print("rows", wall);
    std::printf("rows: main thread busy %.2f %% of one core (goal: under 5 %%)\n", 100.0 * cpu / wall);
    return 0;
}

int runCard(std::int64_t files) {
    // The engine's pace for a card of small photos: 20,000 files copied and read back in about 8 s.
    constexpr double filesPerSecond = 2500;
    constexpr std::uint64_t bytesPerFile = 25'000;
    const std::uint64_t bytesTotal = static_cast<std::uint64_t>(files) * bytesPerFile;
    StartedRows started;
    if (!started.start(1, files, bytesTotal, true)) return 1;
    CardSessionModel& model = *started.model;
    const std::string rowId = started.rowIds[0];
    const std::string sessionId = started.sessions[0];

    // The run's end as the row shows it: done, with the session over.
    std::optional<Clock::time_point> endShown;
    const auto lookAtRow = [&] {
        if (endShown) return;
        const std::optional<CardRow> row = model.row(rowId);
        if (row && row->state == CardRowState::done && model.startingRowIds().empty()) endShown = Clock::now();
    };
    QObject::connect(&model, &CardSessionModel::rowsChanged, lookAtRow);
    QObject::connect(&model, &CardSessionModel::startingRowIdsChanged, lookAtRow);

    std::atomic<long> sent = 0;
    std::atomic<bool> fed = false;
    std::atomic<std::int64_t> lastEventAt{0};  // steady-clock nanoseconds of the final event
    const auto progressOf = [&](const char* state, std::int64_t done, const std::optional<std::string>& file) {
        SessionProgress p;
        p.sessionId = sessionId;
        p.slotId = rowId;
        p.state = state;
        p.filesTotal = files;
        p.filesDone = done;
        p.bytesTotal = bytesTotal;
        p.bytesDone = static_cast<std::uint64_t>(done) * bytesPerFile;
        p.currentFile = file;
        p.throughputMbps = 60.0;
        p.etaSeconds = static_cast<std::uint64_t>(static_cast<double>(files - done) / filesPerSecond);
        return p;
    };
    std::thread feeder([&] {
        const auto push = [&](EventPayload payload) {
            started.bridge->pushEvent(EventEnvelope{"session", std::move(payload)});
            ++sent;
        };
        push(event::StateChanged{progressOf("scanning", 0, std::nullopt)});
        push(event::StateChanged{progressOf("planning", 0, std::nullopt)});
        push(event::StateChanged{progressOf("copying", 0, std::nullopt)});
        const auto begin = Clock::now();
        auto lastProgress = begin;
        for (std::int64_t i = 0; i < files; ++i) {
            const std::string file = "DCIM/100TEST/IMG_" + std::to_string(i) + ".JPG";
            push(event::StateChanged{progressOf("verifying", i, file)});
            push(event::StateChanged{progressOf("copying", i, file)});
            const auto now = Clock::now();
            if (now - lastProgress >= std::chrono::milliseconds(33)) {
                push(event::Progress{progressOf("copying", i + 1, std::nullopt)});
                lastProgress = now;
            }
            // The engine's pace, kept in steps of ten files.
            if ((i + 1) % 10 == 0) {
                std::this_thread::sleep_until(
                    begin + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(static_cast<double>(i + 1) / filesPerSecond)));
            }
        }
        push(event::Progress{progressOf("copying", files, std::nullopt)});
        push(event::StateChanged{progressOf("finalizing", files, std::nullopt)});
        push(event::SourceSafeToRemove{{sessionId, rowId, files, bytesTotal}});
        push(event::StateChanged{progressOf("completed", files, std::nullopt)});
        SessionFinishedEvent finished;
        finished.sessionId = sessionId;
        finished.slotId = rowId;
        finished.runId = "bench-run";
        finished.status = RunStatus::completed;
        finished.filesCopied = files;
        finished.bytesCopied = bytesTotal;
        lastEventAt = Clock::now().time_since_epoch().count();
        push(event::Finished{finished});
        fed = true;
    });

    const double cpuStart = threadCpuSeconds();
    const auto wallStart = Clock::now();
    const bool shown = waitFor([&] { return fed && endShown.has_value(); }, std::chrono::seconds(600));
    const double cpu = threadCpuSeconds() - cpuStart;
    const auto wallEnd = Clock::now();
    feeder.join();
    if (!shown) {
        std::fprintf(stderr, "card: the row did not show the run's end within 600 s\n");
        return 1;
    }
    const Clock::time_point lastEvent{Clock::duration(lastEventAt.load())};
    const double wall = std::chrono::duration<double>(wallEnd - wallStart).count();
    const double feeding = std::chrono::duration<double>(lastEvent - wallStart).count();
    const double late = std::chrono::duration<double>(*endShown - lastEvent).count();
    std::printf("card: %lld files, %ld events sent over %.1f s (%.0f per second)\n", static_cast<long long>(files),
                sent.load(), feeding, static_cast<double>(sent.load()) / feeding);
    std::printf("card: the row showed the run's end %.2f s after the final event (goal: within 1 s)\n", late);
    std::printf("card: main thread busy %.1f %% of one core over %.1f s (goal: under 25 %%)\n", 100.0 * cpu / wall,
                wall);
    return 0;
}

// The card list of the window, offscreen at its size for `rows` rows, over the real model's rows.
struct ShownRows {
    ShownRows(CardSessionModel& model, int rows) : port(model) {
        list.setModel(&port);
        list.resize(980, 64 + 60 * rows);
        list.show();
    }
    ~ShownRows() { list.setModel(nullptr); }
    CardSessionRows port;
    CardRowListView list;
};

// Real cards started together, shown by the card list, until every row's run is over: the same figures as the
// scripted cases, from Start to the end.
int runReal(const char* name, int cards, int photos) {
    quivane::bench::RealCards real(cards, photos);
    if (!real.list()) return 1;
    CardSessionModel& model = real.model();
    ShownRows shown(model, cards);
    RowAnnouncements counted(model);
    const double cpuStart = threadCpuSeconds();
    const auto wallStart = Clock::now();
    real.startAll();
    const bool over = waitFor([&] { return real.allOver(); }, std::chrono::seconds(600));
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double cpu = threadCpuSeconds() - cpuStart;
    if (!over || real.doneRows() != cards) {
        std::fprintf(stderr, "%s: %ld of %d rows done%s\n", name, real.doneRows(), cards, over ? "" : " within 600 s");
        return 1;
    }
    std::printf("%s: %d cards of %d photos through the real bridge (%s), all done %.1f s after Start\n", name, cards,
                photos, real.onTmpfs() ? "on a tmpfs" : "on the temporary folder's disk", wall);
    counted.print(name, wall);
    std::printf("%s: main thread busy %.2f %% of one core\n", name, 100.0 * cpu / wall);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(
        argc, argv,
        "usage: card_session_progress_bench [rows [SECONDS] | card [FILES] | real-rows [PHOTOS] | real-card [PHOTOS]]\n"
        "  rows       eight running rows fed progress every 33 ms for SECONDS\n"
        "  card       one card of FILES files through the model\n"
        "  real-rows  real cards through the real bridge, eight rows\n"
        "  real-card  one real card through the real bridge\n");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string which = argc > 1 ? argv[1] : "";
    const long amount = argc > 2 ? std::atol(argv[2]) : 0;
    if (which == "rows") return runRows(amount > 0 ? static_cast<int>(amount) : 5);
    if (which == "card") return runCard(amount > 0 ? amount : 20'000);
    if (which == "real-rows") return runReal("real-rows", 8, amount > 0 ? static_cast<int>(amount) : 10'000);
    if (which == "real-card") return runReal("real-card", 1, amount > 0 ? static_cast<int>(amount) : 20'000);
    if (!which.empty()) {
        std::fprintf(stderr, "usage: %s [rows [seconds] | card [files] | real-rows [photos] | real-card [photos]]\n",
                     argv[0]);
        return 2;
    }
    if (const int failed = runRows(5)) return failed;
    return runCard(20'000);
}
