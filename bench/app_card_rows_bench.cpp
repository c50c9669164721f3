// Main-thread load of the card rows while cards copy, drawn offscreen at the main window's size with both flow arrows
// of every row moving. Two ways:
//
//   scripted (default)  eight rows in the copying state, each receiving a progress update every 40 ms (staggered, as
//                       sessions report independently), announced as the card model announces a change.
//   --real [photos]     eight real cards of small photos (default 10,000 each) listed, previewed and started together
//                       through the real bridge (bench/real_cards.hpp), the rows being the card model's own, until
//                       every row is done.
//
// Prints the main thread's busy share (thread CPU time over wall time) while copying, how many announcements the
// list received and how many rows it looked at for each (its questions about a row's controls, one per row it bound
// again), then, with every row done, checks that the animation clock has stopped and the thread falls idle.
//
//   app_card_rows_bench [--seconds N] [--real [photos]]   exit status 1 when copying takes 15 % or more (scripted),
//                                                         or the clock still runs
#include "bench/bench_help.hpp"
#include "app/card_session/animation_clock.hpp"
#include "app/card_session/card_rows_port.hpp"
#include "app/card_session/ui/card_row_list_view.hpp"
#include "bench/card_model_names.hpp"
#include "bench/real_cards.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using namespace quivane::app;

class BenchRows final : public CardRowsPort {
public:
    const std::vector<CardRow>& rows() const override { return rows_; }
    bool isRefreshing() const override { return false; }
    const std::set<std::string>& startingRowIds() const override { return none_; }
    const std::set<std::string>& ejectingRowIds() const override { return none_; }
    bool canEject(const std::string&) const override {
        ++rowsLookedAt;
        return false;
    }
    void chooseDestination(const std::string&) override {}
    void updateAssignment(const std::string&, const QString&, const QString&) override {}
    void startIngest(const std::string&, bool) override {}
    void eject(const std::string&) override {}
    void removeFolderSource(const std::string&) override {}
    void removeVerificationRow(const std::string&) override {}
    void addFolderSource() override {}

    void setRows(std::vector<CardRow> rows) {
        rows_ = std::move(rows);
#if QUIVANE_BENCH_ROWS_BY_ID
        emit rowsRearranged();
#else
        emit rowsChanged();
#endif
    }
    std::vector<CardRow>& mutableRows() { return rows_; }
    // One row's values changed, announced as the card model announces it.
    void changed(const std::string& rowId) {
        ++announcements;
#if QUIVANE_BENCH_ROWS_BY_ID
        emit rowChanged(rowId);
#else
        (void)rowId;
        emit rowsChanged();
#endif
    }

    mutable long rowsLookedAt = 0;
    long announcements = 0;

private:
    std::vector<CardRow> rows_;
    std::set<std::string> none_;
};

// The card model's rows passed on to the list, counting what wakes the list (a row by its id, or the whole list) and
// the rows it looks at.
class CountedRows final : public CardRowsPort {
public:
    explicit CountedRows(CardRowsPort& rows) : rows_(rows) {
#if QUIVANE_BENCH_ROWS_BY_ID
        connect(&rows, &CardRowsPort::rowChanged, this, [this](const std::string& rowId) {
            ++byId;
            emit rowChanged(rowId);
        });
        connect(&rows, &CardRowsPort::rowsRearranged, this, [this] {
            ++listWide;
            emit rowsRearranged();
        });
#else
        connect(&rows, &CardRowsPort::rowsChanged, this, [this] {
            ++listWide;
            emit rowsChanged();
        });
#endif
        // The list is read whole on each of these too.
        connect(&rows, &CardRowsPort::isRefreshingChanged, this, [this] {
            ++listWide;
            emit isRefreshingChanged();
        });
        connect(&rows, &CardRowsPort::startingRowIdsChanged, this, [this] {
            ++listWide;
            emit startingRowIdsChanged();
        });
        connect(&rows, &CardRowsPort::ejectingRowIdsChanged, this, [this] {
            ++listWide;
            emit ejectingRowIdsChanged();
        });
    }

    const std::vector<CardRow>& rows() const override { return rows_.rows(); }
    bool isRefreshing() const override { return rows_.isRefreshing(); }
    const std::set<std::string>& startingRowIds() const override { return rows_.startingRowIds(); }
    const std::set<std::string>& ejectingRowIds() const override { return rows_.ejectingRowIds(); }
    std::optional<BackupDestination> backupDestination() const override { return rows_.backupDestination(); }
    bool canEject(const std::string& rowId) const override {
        ++rowsLookedAt;
        return rows_.canEject(rowId);
    }
    void chooseDestination(const std::string& rowId) override { rows_.chooseDestination(rowId); }
    void updateAssignment(const std::string& rowId, const QString& camera, const QString& card) override {
        rows_.updateAssignment(rowId, camera, card);
    }
    void startIngest(const std::string& rowId, bool allowPrimaryOnly) override {
        rows_.startIngest(rowId, allowPrimaryOnly);
    }
    void eject(const std::string& rowId) override { rows_.eject(rowId); }
    void removeFolderSource(const std::string& rowId) override { rows_.removeFolderSource(rowId); }
    void removeVerificationRow(const std::string& rowId) override { rows_.removeVerificationRow(rowId); }
    void addFolderSource() override { rows_.addFolderSource(); }

    mutable long rowsLookedAt = 0;
    long byId = 0;
    long listWide = 0;

private:
    CardRowsPort& rows_;
};

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs the event loop for `seconds` and returns the main thread's busy share.
// (A local loop: quitting the application would close its windows.)
double busyShareOver(double seconds) {
    QEventLoop loop;
    QElapsedTimer wall;
    const double cpuBefore = threadSeconds();
    wall.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return (threadSeconds() - cpuBefore) / (static_cast<double>(wall.nsecsElapsed()) / 1e9);
}

// The list over `rows` at the main window's size for eight rows, each showing a safety backup under its
// destination, so both flow arrows of a copying row move.
void show(CardRowListView& list, CardRowsPort& rows) {
    list.setModel(&rows);
    BackupDestination backup;
    backup.displayName = "Backup";
    backup.rootPath = "/media/Backup/Cards";
    list.setBackupDestination(backup);
    list.resize(980, 8 * 72 + 32);
    list.show();
}

// Eight real cards copying through the real bridge into the list, from Start until every row is done.
int runReal(int photos) {
    quivane::bench::RealCards real(8, photos);
    if (!real.list()) return 1;
    CardSessionRows port(real.model());
    CountedRows counted(port);
    CardRowListView list;
    show(list, counted);
    quivane::bench::waitFor([] { return false; }, std::chrono::milliseconds(200));

    counted.rowsLookedAt = 0;
    counted.byId = 0;
    counted.listWide = 0;
    bool clockRan = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { clockRan = clockRan || AnimationClock::shared().isRunning(); });
    look.start(100);
    const double cpuBefore = threadSeconds();
    QElapsedTimer wall;
    wall.start();
    real.startAll();
    const bool over = quivane::bench::waitFor([&] { return real.allOver(); }, std::chrono::seconds(600));
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const double cpu = threadSeconds() - cpuBefore;
    look.stop();
    const long announcements = counted.byId + counted.listWide;
    const long rowsLookedAt = counted.rowsLookedAt;
    if (!over || real.doneRows() != 8) {
        std::fprintf(stderr, "real: %ld of 8 rows done%s\n", real.doneRows(), over ? "" : " within 600 s");
        list.setModel(nullptr);
        return 1;
    }
    const double idle = busyShareOver(1);
    const bool clockStopped = !AnimationClock::shared().isRunning();

    std::printf("copying: 8 real cards of %d photos (%s), all done %.1f s after Start: main thread %.1f %% busy\n",
                photos, real.onTmpfs() ? "on a tmpfs" : "on the temporary folder's disk", seconds, 100 * cpu / seconds);
    std::printf(
        "announcements: %ld (%.1f per second): of one row (by id) %.1f per second, list-wide %.1f per second; "
        "rows looked at per announcement %.2f, main thread %.0f us per announcement\n",
        announcements, static_cast<double>(announcements) / seconds, static_cast<double>(counted.byId) / seconds,
        static_cast<double>(counted.listWide) / seconds,
        announcements > 0 ? static_cast<double>(rowsLookedAt) / static_cast<double>(announcements) : 0.0,
        announcements > 0 ? cpu * 1e6 / static_cast<double>(announcements) : 0.0);
    std::printf("animation clock while copying: %s; after every row is done: %s, main thread %.1f %% busy\n",
                clockRan ? "running" : "stopped", clockStopped ? "stopped" : "RUNNING", idle * 100);
    list.setModel(nullptr);
    return clockStopped ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(
        argc, argv,
        "usage: app_card_rows_bench [--seconds S] [--real [PHOTOS]]\n"
        "  --seconds S      how long the eight copying rows are drawn (default 5)\n"
        "  --real [PHOTOS]  run real cards of PHOTOS photos (default 10000) through the real bridge\n");
    double seconds = 5;
    std::optional<int> realPhotos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--real") == 0) {
            realPhotos = i + 1 < argc && argv[i + 1][0] != '-' ? std::max(1, std::atoi(argv[i + 1])) : 10000;
        }
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    if (realPhotos) return runReal(*realPhotos);

    BenchRows model;
    std::vector<CardRow> rows;
    for (int i = 0; i < 8; ++i) {
        CardRow row;
        row.id = "card-" + std::to_string(i);
        row.state = CardRowState::copying;
        row.camId = "cam-" + std::to_string(i);
        row.camName = "Cam " + std::string(1, static_cast<char>('A' + i));
        row.camDisplayName = row.camName;
        row.cardDisplayName = "Card 1";
        row.mountPath = "/media/card" + std::to_string(i);
        row.destinationRoot = "/srv/RAID/Project";
        row.plan = PlanPreview{};
        row.progress.filesTotal = 340;
        rows.push_back(row);
    }
    model.setRows(rows);

    CardRowListView list;
    show(list, model);

    // One timer per row, 5 ms apart, each firing every 40 ms.
    std::vector<std::unique_ptr<QTimer>> timers;
    for (int i = 0; i < 8; ++i) {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(40);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [&model, i] {
            CardRow& row = model.mutableRows()[static_cast<std::size_t>(i)];
            RowProgress& p = row.progress;
            p.filesDone = (p.filesDone + 1) % 340;
            p.percent = 100.0 * static_cast<double>(p.filesDone) / 340.0;
            p.bytesDone += 4'000'000;
            p.throughputMbps = 140 + (p.filesDone % 9);
            p.etaSeconds = static_cast<std::uint64_t>(340 - p.filesDone);
            row.currentFile = "A00" + std::to_string(i) + "C" + std::to_string(p.filesDone) + ".mov";
            model.changed(row.id);
        });
        QTimer::singleShot(5 * i, timer.get(), [t = timer.get()] { t->start(); });
        timers.push_back(std::move(timer));
    }

    model.rowsLookedAt = 0;
    model.announcements = 0;
    const double copyingCpuBefore = threadSeconds();
    const double copying = busyShareOver(seconds);
    const double copyingCpu = threadSeconds() - copyingCpuBefore;
    const long announcements = model.announcements;
    const long rowsLookedAt = model.rowsLookedAt;
    const bool clockRanWhileCopying = AnimationClock::shared().isRunning();
    for (auto& timer : timers)
        timer->stop();

    for (CardRow& row : model.mutableRows()) {
        row.state = CardRowState::done;
        row.progress.percent = 100;
        row.verifiedFiles = 340;
        model.changed(row.id);
    }
    const double idle = busyShareOver(1);
    const bool clockStopped = !AnimationClock::shared().isRunning();

    std::printf("copying: 8 rows, progress every 40 ms each, %.1f s: main thread %.1f %% busy (goal under 15 %%)\n",
                seconds, copying * 100);
    std::printf(
        "announcements: %ld (%.1f per second), rows looked at per announcement %.2f, main thread %.0f us per "
        "announcement\n",
        announcements, static_cast<double>(announcements) / seconds,
        announcements > 0 ? static_cast<double>(rowsLookedAt) / static_cast<double>(announcements) : 0.0,
        announcements > 0 ? copyingCpu * 1e6 / static_cast<double>(announcements) : 0.0);
    std::printf("animation clock while copying: %s; after every row is done: %s, main thread %.1f %% busy\n",
                clockRanWhileCopying ? "running" : "stopped", clockStopped ? "stopped" : "RUNNING", idle * 100);
    list.setModel(nullptr);
    return copying < 0.15 && clockRanWhileCopying && clockStopped ? 0 : 1;
}
