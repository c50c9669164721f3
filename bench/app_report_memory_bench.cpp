// What the application keeps after its big exports: the PDF report of a run of 40,000 files, then the project report
// of three such runs (120,000 files), each exported as the application exports them (the run's report data through
// the history service and the real bridge, the real probes, the pages drawn and the file committed), from a real
// catalog (bench/big_catalog.hpp). Measures the resident memory before, at the end of each export, and after the
// event loop was idle for two seconds.
//
//   app_report_memory_bench [--files N]    exit status 1 when the idle memory is 100 MB or more above the start
#include "bench/bench_help.hpp"
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ranges>

#include "app/card_session/card_session_model.hpp"
#include "app/history/history_service.hpp"
#include "app/history/history_actions.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/reports/report_export_controller.hpp"
#include "app/shell/card_window_history.hpp"
#include "bench/big_catalog.hpp"
#include "tests/app/support/fake_unmount_watcher.hpp"

using namespace quivane;
using namespace quivane::app;
namespace fs = std::filesystem;

namespace {

class ChosenPath final : public platform::SaveChooser {
public:
    explicit ChosenPath(QString path) : path_(std::move(path)) {}
    std::optional<QString> chooseSaveFile(const platform::SaveChoice&) override { return path_; }
    QString path_;
};

class NoReveal final : public platform::FileReveal {
public:
    void reveal(const QString&) override {}
    bool openUrl(const QUrl&) override { return false; }
};

// Runs one export to its end; false when it failed or did not end.
bool exportTo(const std::function<void(HistoryExportDone)>& start) {
    std::optional<HistoryExportOutcome> outcome;
    start([&](HistoryExportOutcome o) { outcome = std::move(o); });
    if (!bench::waitFor([&] { return outcome.has_value(); }, 600'000)) return false;
    if (!*outcome) std::fprintf(stderr, "export failed: %s\n", outcome->error().toUtf8().constData());
    return outcome->has_value() && outcome->value().has_value();
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(argc, argv,
                                     "usage: app_report_memory_bench [--files N]\n"
                                     "  --files N  files of the run (default 40000)\n");
    int files = 40'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
    }
    quivane::test::TempDir dir("quivane-report-memory-bench");
    bench::useFoldersBelow(dir.path());
    QApplication application(argc, argv);

    fs::create_directories(dir / "exports");
    const fs::path destination = dir / "RAID_A" / "Shoot";
    platform::LinuxDefaultsStore defaults(QString::fromStdString((dir / "config").string()));
    bench::configureDestination(defaults, dir.path(), destination);

    const std::string first = bench::ingestFirstCard(defaults, dir.path(), destination);
    if (first.empty()) return 1;
    const std::vector<std::string> runs = {"B001", "B002", "B003"};
    {
        bench::BigCatalog catalog(bench::findCatalog(dir.path()), first);
        if (!catalog.ready()) return 1;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            catalog.addRun(runs[i], files, 1'781'900'000 + static_cast<std::int64_t>(i) * 7200, false);
        }
    }

    app::test::FakeUnmountWatcher unmounts;
    const std::unique_ptr<CardSessionModel> started = bench::startedCardModel(defaults, unmounts);
    if (!started) return 1;
    CardSessionModel& model = *started;
    // The history reads the catalog through its own service, following the card window, as the application ties them.
    HistoryService historyService(applicationBridgeFactory(defaults));
    followCardWindow(historyService, model);
    HistoryActions actions = makeHistoryActions(historyService, nullptr);
    std::optional<std::vector<IngestRunRow>> rows;
    actions.loadRows(
        HistoryRowsRequest::list, HistoryScope::allDestinations,
        [&](BridgeResult<std::vector<IngestRunRow>> r) { rows = r.value_or(std::vector<IngestRunRow>{}); });
    if (!bench::waitFor([&] { return rows.has_value(); }, 60000)) return 1;
    const auto big = std::ranges::find_if(*rows, [](const IngestRunRow& r) { return r.cardSubfolder == "B001"; });
    if (big == rows->end()) return 1;
    bench::idle(1000);

    ChosenPath chooser(QString::fromStdString((dir / "exports" / "run.pdf").string()));
    NoReveal reveal;
    ReportExportController controller(ReportExportServices::real(chooser, reveal, defaults));

    const double start = bench::residentMiB();
    QElapsedTimer clock;
    clock.start();
    const bool runReport = exportTo([&](HistoryExportDone done) {
        controller.exportReport(*big, QStringLiteral("Feature"), QStringLiteral("Day 1"), {}, actions.loadReportData,
                                std::move(done));
    });
    const double afterRun = bench::residentMiB();
    const qint64 runMs = clock.restart();

    QuivaneProject project;
    project.id = QUuid::createUuid();
    project.name = QStringLiteral("Feature");
    for (const std::string& id : *rows | std::views::filter([](const IngestRunRow& r) {
             return r.cardSubfolder != "A001";
         }) | std::views::transform([](const IngestRunRow& r) { return r.id; })) {
        project.runIds.append(QString::fromStdString(id));
    }
    chooser.path_ = QString::fromStdString((dir / "exports" / "project.pdf").string());
    const bool projectReport =
        exportTo([&](HistoryExportDone done) { controller.exportProjectReport(project, std::move(done)); });
    const double afterProject = bench::residentMiB();
    const qint64 projectMs = clock.elapsed();
    bench::idle(2000);
    const double idle = bench::residentMiB();

    std::printf("run report of %d files: %s in %.1f s; project report of %lld runs: %s in %.1f s\n", files,
                runReport ? "written" : "FAILED", runMs / 1000.0, static_cast<long long>(project.runIds.size()),
                projectReport ? "written" : "FAILED", projectMs / 1000.0);
    std::printf(
        "resident %.1f MB at the start, %.1f MB after the run report, %.1f MB after the project report, "
        "%.1f MB idle two seconds later (%.1f MB above the start)\n",
        start, afterRun, afterProject, idle, idle - start);
    return runReport && projectReport && idle - start < 100 ? 0 : 1;
}
