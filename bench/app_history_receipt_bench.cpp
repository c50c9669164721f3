// Opening the receipt of a big run in the history panel: a run of 60,000 files whose safety backup failed for every
// one (60,000 failed states and warnings) is put in a real catalog (bench/big_catalog.hpp), the history list is opened
// over the history service and the real bridge as the application opens them, and the run is expanded. Measures
// the time from the click until the loaded receipt is laid out, and the resident memory before and after (the
// event loop idle for a second after, as a user reads the receipt).
//
//   app_history_receipt_bench [--files N]    exit status 1 when opening takes 200 ms or more, or memory grows by
//                                            30 MB or more
#include "bench/bench_help.hpp"
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/card_session/card_session_model.hpp"
#include "app/history/history_service.hpp"
#include "app/history/ui/history_list_view.hpp"
#include "app/history/ui/history_receipt_view.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/shell/card_window_history.hpp"
#include "bench/big_catalog.hpp"
#include "tests/app/support/fake_destination_bookmarks.hpp"
#include "tests/app/support/fake_unmount_watcher.hpp"

using namespace quivane;
using namespace quivane::app;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(argc, argv,
                                     "usage: app_history_receipt_bench [--files N]\n"
                                     "  --files N  files of the run whose receipt is opened (default 60000)\n");
    int files = 60'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
    }
    quivane::test::TempDir dir("quivane-receipt-bench");
    bench::useFoldersBelow(dir.path());
    QApplication application(argc, argv);

    const fs::path destination = dir / "RAID_A" / "Shoot";
    platform::LinuxDefaultsStore defaults(QString::fromStdString((dir / "config").string()));
    bench::configureDestination(defaults, dir.path(), destination);

    // The catalog: one small card through the bridge, then the big run beside it.
    const std::string first = bench::ingestFirstCard(defaults, dir.path(), destination);
    if (first.empty()) return 1;
    {
        bench::BigCatalog catalog(bench::findCatalog(dir.path()), first);
        if (!catalog.ready()) {
            std::fprintf(stderr, "no catalog\n");
            return 1;
        }
        catalog.addBackup("SHUTTLE", (dir / "SHUTTLE" / "Shoot").string());
        catalog.addRun("A002", files, 1'781'900'000, true);
    }

    app::test::FakeUnmountWatcher unmounts;
    app::test::FakeDestinationBookmarks bookmarks;
    const std::unique_ptr<CardSessionModel> started = bench::startedCardModel(defaults, unmounts);
    if (!started) return 1;
    CardSessionModel& model = *started;

    // The history reads the catalog through its own service, following the card window, as the application ties them.
    HistoryService historyService(applicationBridgeFactory(defaults));
    followCardWindow(historyService, model);
    HistoryListView list(makeHistoryActions(historyService, nullptr), defaults, bookmarks, nullptr, nullptr);
    list.resize(900, 700);
    list.show();
    HistoryListModel& history = list.model();
    if (!bench::waitFor([&] { return !history.isLoading() && history.rows().size() == 2u; }, 60000)) {
        std::fprintf(stderr, "the list did not load\n");
        return 1;
    }
    // The preload of the verify menus reads every run's receipt: let it end before measuring.
    bench::waitFor(
        [&] {
            return std::ranges::all_of(history.rows(), [&](const IngestRunRow& r) {
                return history.verificationDestinations(r.id) != nullptr;
            });
        },
        60000);
    bench::idle(1000);

    const auto found =
        std::ranges::find_if(history.rows(), [](const IngestRunRow& r) { return r.cardSubfolder == "A002"; });
    if (found == history.rows().end()) return 1;
    const IngestRunRow big = *found;
    const double before = bench::residentMiB();
    QElapsedTimer clock;
    clock.start();
    history.toggle(big);
    const bool loaded = bench::waitFor(
        [&] {
            return history.receiptState(big.id).kind == HistoryReceiptState::Kind::loaded &&
                   list.rowsArea()->receipt() != nullptr;
        },
        120000);
    QCoreApplication::processEvents();
    const qint64 openMs = clock.elapsed();
    if (!loaded) {
        std::fprintf(stderr, "the receipt did not load\n");
        return 1;
    }
    const double shown = bench::residentMiB();
    bench::idle(1000);
    const double idle = bench::residentMiB();
    const QStringList texts = list.rowsArea()->receipt()->shownTexts();
    std::printf("receipt of a run of %d files with a failed backup: %s\n", files,
                texts.filter(QStringLiteral("Failed:")).value(0).toUtf8().constData());
    std::printf(
        "open %lld ms; resident %.1f MB before, %.1f MB when shown, %.1f MB idle a second later "
        "(growth %.1f MB)\n",
        static_cast<long long>(openMs), before, shown, idle, idle - before);
    return openMs >= 200 || idle - before >= 30 ? 1 : 0;
}
