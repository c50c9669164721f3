// Starting a card from the main window while the engine is slow to answer: the window's thread never waits on it.
#include "app/card_session/ui/card_row_view.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/shell/card_session_model_adapter.hpp"
#include "app/shell/updater.hpp"
#include "app/shell/ui/app_delegate.hpp"
#include "app/shell/ui/card_model_wiring.hpp"
#include "app/shell/ui/main_window.hpp"
#include "tests/app/card_session/model_support.hpp"

#include <QEvent>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

namespace quivane::app {
namespace {

using testing::ModelHarness;
using testing::sourceCard;

// Counts the paint events of the widget it watches.
class PaintCounter final : public QObject {
public:
    std::atomic<int> paints{0};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) paints.fetch_add(1);
        return QObject::eventFilter(watched, event);
    }
};

// One card mounted and a safety backup configured; the drives' listing is the test's.
void mountCardWithBackupConfigured(ModelHarness& h) {
    h.volumes.addVolume("/media/u/CARD", "U-CARD", "CARD");
    h.bridge->on.listDevices.returns({sourceCard("/media/u/CARD", "U-CARD")});
    h.defaults.setValue(settings::keys::BackupEnabled, true);
    h.defaults.setValue(settings::keys::BackupVolumeUuid, QStringLiteral("U-BACKUP"));
    h.defaults.setValue(settings::keys::BackupDisplayName, QStringLiteral("Backup"));
}

// The listing's answer: the backup drive mounted.
BridgeResult<std::vector<VolumeCandidate>> backupDriveMounted() {
    return std::vector<VolumeCandidate>{
        {"/media/u/BACKUP", "BACKUP", "ext4", "U-BACKUP", VolumeRole::destinationCandidate, "mounted"}};
}

// The card's row ready to start to "/srv/dest", three new files planned.
void makeReady(CardSessionModel& model, const std::string& rowId) {
    model.updateRow(rowId, [&](CardRow& row) {
        model.setDestinationRoot("/srv/dest", row, false);
        PlanPreview plan;
        plan.filesScanned = 12;
        plan.filesNew = 3;
        row.plan = plan;
        row.state = CardRowState::ready;
    });
}

// With a safety backup configured, Start looks for its drive among the drives the engine lists. The engine takes two
// seconds to list them: meanwhile the window goes on painting and the row stays as it was (a second Start asks
// nothing more); then the start goes on, with the backup on the drive found.
TEST(MainWindowStart, TheWindowPaintsWhileTheEngineListsTheDrivesAndTheStartThenGoesOn) {
    ModelHarness h;
    mountCardWithBackupConfigured(h);
    PaintCounter counter;
    std::atomic<int> paintsWhenListed{-1};
    h.bridge->on.listDestinationCandidates.answers([&](const std::vector<std::string>&) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        paintsWhenListed.store(counter.paints.load());
        return backupDriveMounted();
    });
    CardSessionModel& model = h.make();

    FeedUpdater updater{QUrl(), "1.0"};
    QTemporaryDir projects;
    AppDelegate delegate(updater, h.defaults, ProjectStore(projects.path()));
    CardSessionModelAdapter port(model);
    delegate.setCardSessionModel(&port);
    delegate.openMainWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 1; }, 15000));
    const std::string rowId = model.rows().at(0).id;
    makeReady(model, rowId);

    QWidget* content = delegate.window()->centralWidget();
    content->installEventFilter(&counter);
    QTimer frames;
    QObject::connect(&frames, &QTimer::timeout, content, [content] { content->update(); });
    frames.start(16);

    const int paintsAtStart = counter.paints.load();
    model.startIngest(rowId, false);
    EXPECT_EQ(model.rows().at(0).state, CardRowState::ready);
    model.startIngest(rowId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bridge->calls("startIngest").empty(); }, 15000));

    EXPECT_GT(paintsWhenListed.load(), paintsAtStart);
    // The window's own look for the backup's drive at start-up, and the start's one listing.
    EXPECT_EQ(h.bridge->calls("listDestinationCandidates").size(), 2u);
    ASSERT_EQ(h.bridge->calls("startIngest").size(), 1u);
    const Json request = h.bridge->calls("startIngest").at(0).arguments["request"];
    EXPECT_EQ(request["mirrorDestination"]["rootPath"], "/media/u/BACKUP/dest");
    EXPECT_EQ(request["destinationVolumes"].size(), 2u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Ingest running"; }, 5000));
    frames.stop();
    content->removeEventFilter(&counter);
}

// While the engine lists the drives for a start, the row's Start is greyed as for a start on its way (a press would
// do nothing) and the row keeps its state; once the drives are listed the start goes on.
TEST(MainWindowStart, StartIsGreyedWhileTheDrivesAreListed) {
    ModelHarness h;
    mountCardWithBackupConfigured(h);
    QSemaphore listingMayAnswer;
    std::atomic<bool> listing{false};
    // Only the start's listing is held; the window's own look for the backup's drive at start-up is answered at once.
    std::atomic<bool> holdListing{false};
    h.bridge->on.listDestinationCandidates.answers([&](const std::vector<std::string>&) {
        if (!holdListing.load()) return backupDriveMounted();
        listing = true;
        listingMayAnswer.acquire();
        return backupDriveMounted();
    });
    // The listing answers whatever happens, before the model waits for it.
    struct Release {
        QSemaphore& semaphore;
        bool done = false;
        void now() {
            if (!std::exchange(done, true)) semaphore.release();
        }
        ~Release() { now(); }
    } release{listingMayAnswer};
    CardSessionModel& model = h.make();

    FeedUpdater updater{QUrl(), "1.0"};
    QTemporaryDir projects;
    AppDelegate delegate(updater, h.defaults, ProjectStore(projects.path()));
    CardModelWiring wiring(delegate, model, h.volumes);
    delegate.openMainWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 1; }, 15000));
    const std::string rowId = model.rows().at(0).id;
    makeReady(model, rowId);
    const auto start = [&]() -> QPushButton* {
        auto* view = delegate.window()->findChild<CardRowView*>();
        return view != nullptr ? view->startSlot()->button() : nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return start() != nullptr && start()->isEnabled(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bridge->calls("listDestinationCandidates").empty(); }, 5000));

    holdListing = true;
    model.startIngest(rowId, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listing.load(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !start()->isEnabled(); }, 5000));
    EXPECT_EQ(model.rows().at(0).state, CardRowState::ready);

    release.now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.bridge->calls("startIngest").empty(); }, 15000));
    EXPECT_EQ(model.rows().at(0).state, CardRowState::copying);
}

}  // namespace
}  // namespace quivane::app
