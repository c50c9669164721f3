// The history panel with 10,000 runs, drawn offscreen: how long it takes to open (from the History button until
// the listed rows are drawn), how long one keystroke in the search field takes to filter and redraw, and how many
// row views exist meanwhile. Rows arrive one event-loop turn after they are asked for, as the card model's do.
//
//   app_history_panel_bench [--runs N]    exit status 1 when opening takes 100 ms or more, or a keystroke 16 ms
#include "bench/bench_help.hpp"
#include "app/history/ui/history_panel.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/platform/destination_bookmarks.hpp"
#include "app/base/fonts.hpp"
#include "app/base/localization.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

using namespace quivane::app;

class MemoryDefaults final : public platform::DefaultsStore {
public:
    QVariant value(const QString& key) const override { return values_.value(key); }
    void setValue(const QString& key, const QVariant& value) override { values_[key] = value; }
    void remove(const QString& key) override { values_.remove(key); }
    void registerDefaults(const QVariantMap&) override {}
    bool sync() override { return true; }
    std::optional<QVariantMap> persistentDomain(const QString&) const override { return std::nullopt; }

private:
    QVariantMap values_;
};

class NoBookmarks final : public platform::DestinationBookmarks {
public:
    std::expected<QByteArray, QString> create(const QString&) const override { return std::unexpected(QString()); }
    std::expected<platform::ResolvedDestinationBookmark, QString> resolve(const QByteArray&) const override {
        return std::unexpected(QString());
    }
    std::optional<QString> recordedPath(const QByteArray&) const override { return std::nullopt; }
};

std::vector<IngestRunRow> makeRuns(int count) {
    const char* cams[] = {"Cam A", "Cam B", "Café C", "Drone", "Sound Recorder", "Cam D"};
    const char* statuses[] = {"completed", "completed", "completed_with_warnings", "failed", "cancelled"};
    std::vector<IngestRunRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        IngestRunRow row;
        row.id = "run-" + std::to_string(100000 + i);
        row.projectId = "project-" + std::to_string(i % 4);
        row.projectPath = "/media/drive/Shoot " + std::to_string(i % 4);
        row.startedAt = 1781911800 - static_cast<std::int64_t>(i) * 600;
        row.durationSeconds = 60 + i % 3000;
        row.camId = "cam-" + std::to_string(i % 6);
        row.camName = cams[i % 6];
        row.cardId = "card-" + std::to_string(i);
        row.cardSubfolder = "A" + std::to_string(1000 + i % 900);
        row.status = statuses[i % 5];
        row.filesCopied = 40 + i % 13;
        row.filesFailed = row.status == "failed" ? 2 : 0;
        row.bytesCopied = 1'000'000'000ULL + static_cast<std::uint64_t>(i) * 12345;
        rows.push_back(std::move(row));
    }
    return rows;
}

// One key typed into the field, as the keyboard delivers it.
void typeKey(QWidget* field, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &release);
}

double threadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double p) {
    std::ranges::sort(values);
    return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    quivane::bench_help::answer_help(argc, argv,
                                     "usage: app_history_panel_bench [--runs N]\n"
                                     "  --runs N  runs in the history (default 10000)\n");
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    int count = 10000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) count = std::atoi(argv[i + 1]);
    }
    const std::vector<IngestRunRow> runs = makeRuns(count);

    MemoryDefaults defaults;
    NoBookmarks bookmarks;
    // The main window has drawn its texts before the History button can be pressed: fonts are loaded by then.
    QWidget main;
    main.setGeometry(100, 100, 1000, 64);
    QLabel status(QStringLiteral("1 source card detected · History"), &main);
    status.setFont(interfaceFont(13, QFont::Bold));
    QLabel figures(QStringLiteral("0123456789"), &main);
    figures.setFont(monospacedFont(12, QFont::DemiBold));
    figures.move(0, 30);
    main.show();
    main.repaint();
    // Its texts come from the text tables, built once by then.
    status.setText(localizedText("History"));
    QCoreApplication::processEvents();
    HistoryPanel panel(&main, defaults, bookmarks);

    HistoryActions actions;
    // Each listing hands over rows of its own, as the card model's background task does.
    std::vector<std::vector<IngestRunRow>> listings(4, runs);
    actions.loadRows = [&listings](HistoryRowsRequest, HistoryScope,
                                   HistoryCompletion<std::vector<IngestRunRow>> done) {
        std::vector<IngestRunRow> rows = std::move(listings.back());
        listings.pop_back();
        QTimer::singleShot(0, [rows = std::move(rows), done]() mutable { done(std::move(rows)); });
    };
    std::vector<HistoryCompletion<RunReceipt>> pendingReceipts;  // the preload's first request waits
    actions.loadReceipt = [&pendingReceipts](const IngestRunRow&, HistoryCompletion<RunReceipt> done) {
        pendingReceipts.push_back(std::move(done));
    };

    // Opening: from the button to the rows drawn (the slide itself is left out: it takes 0.18 s by design). The
    // first opening also creates the panel window; a later one builds only a fresh list.
    const auto open = [&](double& cpuMs) {
        const double cpuStart = threadMs();
        QElapsedTimer timer;
        timer.start();
        panel.controller().show(actions, false);
        HistoryListView* shown = panel.list();
        while (shown->contentState() != "rows")
            QCoreApplication::processEvents();
        panel.window()->repaint();
        cpuMs = threadMs() - cpuStart;
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    };
    double firstCpuMs = 0;
    const double firstMs = open(firstCpuMs);
    panel.controller().hide(false);
    pendingReceipts.clear();
    double openCpuMs = 0;
    const double openMs = open(openCpuMs);
    HistoryListView* list = panel.list();
    QElapsedTimer timer;
    timer.start();

    // Keystrokes: type a query and take it back, each key filtered and the panel redrawn at once.
    std::vector<double> keyMs;
    const QString query = QStringLiteral("cafe a10");
    for (int round = 0; round < 3; ++round) {
        for (QChar c : query) {
            timer.restart();
            typeKey(list->searchField(), c.isLetter() ? Qt::Key_A + (c.toLower().unicode() - 'a') : Qt::Key_unknown,
                    QString(c));
            panel.window()->repaint();
            keyMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        for (int i = 0; i < query.size(); ++i) {
            timer.restart();
            typeKey(list->searchField(), Qt::Key_Backspace, QString());
            panel.window()->repaint();
            keyMs.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
    }
    const double keyMedian = percentile(keyMs, 0.5);
    const double keyMax = *std::ranges::max_element(keyMs);
    const int built = list->rowsArea()->builtRowCount();

    std::printf("runs                 %d\n", count);
    std::printf("first open           %.1f ms, main thread busy %.1f ms of it (creates the panel window)\n", firstMs,
                firstCpuMs);
    std::printf("open to rows drawn   %.1f ms (limit 100), main thread busy %.1f ms of it\n", openMs, openCpuMs);
    std::printf("keystroke            median %.2f ms, max %.2f ms over %zu keys (limit 16)\n", keyMedian, keyMax,
                keyMs.size());
    std::printf("row views built      %d\n", built);
    const bool ok = firstMs < 100 && openMs < 100 && keyMax < 16;
    std::printf("%s\n", ok ? "OK" : "TOO SLOW");
    return ok ? 0 : 1;
}
