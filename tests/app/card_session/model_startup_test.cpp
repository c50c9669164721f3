// Start-up of the card session model, the current-session key, the destination status and the event drain's device
// dispatch, against a scripted bridge.
#include <QSignalSpy>
#include <future>
#include <gtest/gtest.h>

#include "tests/app/card_session/model_support.hpp"

namespace quivane::app::testing {
namespace {

// Records the footer as it is now and then each value it takes while `run` executes, one entry per
// footerStatusChanged signal. The connection is dropped before returning, so the lambda, which
// holds `seen` and `model` by reference, can never fire after this frame is gone. A failing ASSERT
// inside `run` only returns from that lambda, so the disconnect still happens.
std::vector<QString> footerHistory(CardSessionModel& model, const std::function<void()>& run) {
    std::vector<QString> seen{model.footerStatus()};
    const auto connection =
        QObject::connect(&model, &CardSessionModel::footerStatusChanged, [&] { seen.push_back(model.footerStatus()); });
    run();
    QObject::disconnect(connection);
    return seen;
}

TEST(ModelStartup, ListsDevicesThenStartsTheWatchWithTheExactRequest) {
    ModelHarness h;
    // With no rows yet, this stored last destination is the root sent with both listDevices and
    // the watch request.
    h.defaults.stored[QStringLiteral("QuivaneNativeLastDestinationRoot")] = QStringLiteral("/media/u/RAID/Shoot");
    CardSessionModel& model = h.make();
    const auto footers = footerHistory(model, [&] { ASSERT_TRUE(h.bootstrap()); });

    // The empty device list is applied first and counts no card.
    EXPECT_EQ(footers, (std::vector<QString>{"Starting bridge...", "No inserted card found", "Watching for cards",
                                             "Bridge ready"}));
    // Bootstrap opens exactly one client through the harness factory.
    EXPECT_EQ(h.clientsOpened, 1);
    // No row has a destination, so no destination status is read.
    EXPECT_EQ(operations(*h.bridge), (std::vector<std::string>{"listDevices", "startDeviceWatch"}));
    EXPECT_EQ(h.bridge->calls("listDevices").front().arguments,
              Json::parse(R"({"destinationRoot":"/media/u/RAID/Shoot"})"));
    // The harness sets no project selection, so projectId is sent empty; customExtensions is an
    // empty array, not absent.
    const Json expectedWatch = {{"request",
                                 {{"destinationRoot", "/media/u/RAID/Shoot"},
                                  {"projectId", ""},
                                  {"filterPreset", "recognized-media"},
                                  {"customExtensions", Json::array()}}}};
    EXPECT_EQ(h.bridge->calls("startDeviceWatch").front().arguments, expectedWatch);
    // `contains` checks that the key is absent, which is stricter than checking for a null or
    // empty value.
    EXPECT_FALSE(h.bridge->calls("startDeviceWatch").front().arguments["request"].contains("catalogPath"));
    EXPECT_FALSE(model.isRefreshing());

    // A second bootstrap does nothing.
    ASSERT_TRUE(h.bootstrap());
    // The second bootstrap opens no client and makes no bridge call; the call count stays at the
    // two from the first run.
    EXPECT_EQ(h.clientsOpened, 1);
    EXPECT_EQ(h.bridge->calls().size(), 2u);
}

// The watch root comes from the first card row that has a destination set; without such a row, the
// stored last destination; without that, the home folder.
TEST(ModelStartup, WatchRootFallsBackToTheHomeFolderAndPrefersTheFirstCardRowsDestination) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    EXPECT_EQ(model.watchDestinationRoot(), QDir::homePath().toStdString());
    h.defaults.stored[QStringLiteral("QuivaneNativeLastDestinationRoot")] = QStringLiteral("/last");
    EXPECT_EQ(model.watchDestinationRoot(), "/last");
    model.applyInitialDeviceList({sourceCard("/m/A", "UA"), sourceCard("/m/B", "UB")});
    model.updateRow(cardId("UB"), [](CardRow& row) { row.destinationRoot = "/dest/B"; });
    // UB is the second row but the only one with a destination, so its root wins.
    EXPECT_EQ(model.watchDestinationRoot(), "/dest/B");  // the first card row that has one
    model.updateRow(cardId("UA"), [](CardRow& row) { row.destinationRoot = ""; });
    // Setting UA's destination to "" still counts as having one, so the empty string is chosen
    // over UB's root and over "/last".
    EXPECT_EQ(model.watchDestinationRoot(), "");  // an empty destination still counts here
}

TEST(ModelStartup, AFailedClientStopsStartUpAndTheNextBootstrapRetries) {
    ModelHarness h;
    // The factory still counts the attempt in clientsOpened before returning this error.
    h.openFailure = BridgeClientError::contextCreateFailed();
    CardSessionModel& model = h.make();
    ASSERT_TRUE(h.bootstrap());
    EXPECT_EQ(model.footerStatus(), "Bridge failed to start");
    EXPECT_EQ(model.bridgeMessage(), QStringLiteral("qv_context_create returned null"));
    // When no client opens, no bridge operation is ever issued.
    EXPECT_TRUE(h.bridge->calls().empty());

    // A failed start does not mark bootstrap as done, so the next call opens a second client and
    // finishes normally.
    h.openFailure.reset();
    ASSERT_TRUE(h.bootstrap());
    EXPECT_EQ(h.clientsOpened, 2);
    EXPECT_EQ(model.footerStatus(), "Bridge ready");
}

// A listDevices failure sets the footer and bridge message, but the watch is still started.
TEST(ModelStartup, AFailedDeviceListIsReportedAndStartUpGoesOn) {
    ModelHarness h;
    h.bridge->on.listDevices.fails(BridgeClientError::bridgeFailure("engine_error", "volumes folder unreadable"));
    CardSessionModel& model = h.make();
    const auto footers = footerHistory(model, [&] { ASSERT_TRUE(h.bootstrap()); });
    EXPECT_EQ(footers,
              (std::vector<QString>{"Starting bridge...", "Device list failed", "Watching for cards", "Bridge ready"}));
    EXPECT_EQ(model.bridgeMessage(), QStringLiteral("engine_error: volumes folder unreadable"));
    EXPECT_FALSE(model.isRefreshing());
    EXPECT_EQ(h.bridge->calls("startDeviceWatch").size(), 1u);
}

// The empty device list is applied ("No inserted card found") before the watch fails, and the
// history stops there without "Bridge ready".
TEST(ModelStartup, AFailedWatchEndsStartUpWithoutBridgeReady) {
    ModelHarness h;
    h.bridge->on.startDeviceWatch.fails(BridgeClientError::bridgeFailure("lock_poisoned", "watch slot"));
    CardSessionModel& model = h.make();
    const auto footers = footerHistory(model, [&] { ASSERT_TRUE(h.bootstrap()); });
    EXPECT_EQ(footers, (std::vector<QString>{"Starting bridge...", "No inserted card found", "Device watch failed"}));
    EXPECT_EQ(model.bridgeMessage(), QStringLiteral("lock_poisoned: watch slot"));
}

TEST(ModelStartup, WatchStartsRunOneAtATimeAndTheLastOneWatchesTheNewestRoot) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    ASSERT_TRUE(h.bootstrap());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> running = 0;
    std::atomic<int> overlapped = 0;
    // Each scripted watch start blocks until `release`. `running` counts the calls currently
    // inside it, and `overlapped` counts any entry made while another call was still inside.
    h.bridge->on.startDeviceWatch.answers([&](const DeviceWatchRequest&) -> BridgeResult<void> {
        if (running.fetch_add(1) > 0) ++overlapped;
        released.wait();
        --running;
        return {};
    });
    model.applyInitialDeviceList({sourceCard("/m/A", "UA")});
    std::vector<bool> results;
    // The first start runs while UA has no destination. The row is then given "/dest/new" before
    // the second start is requested.
    model.startDeviceWatch([&](bool started) { results.push_back(started); });
    model.updateRow(cardId("UA"), [](CardRow& row) { row.destinationRoot = "/dest/new"; });
    model.startDeviceWatch([&](bool started) { results.push_back(started); });
    // Both blocked starts are released together. A count of zero overlaps shows the second one ran
    // only after the first returned.
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return results.size() == 2; }, 5000));
    EXPECT_EQ(overlapped, 0);
    const auto watches = h.bridge->calls("startDeviceWatch");
    // Three calls: one from bootstrap and the two requested above.
    ASSERT_EQ(watches.size(), 3u);
    // The last start reads the root as it is when it runs, so it sees the updated destination.
    EXPECT_EQ(watches.back().arguments["request"]["destinationRoot"], "/dest/new");
}

TEST(ModelCurrentSession, KeyIsWrittenOnlyWhenTheSelectedDestinationChanges) {
    ModelHarness h;
    const QString key = QStringLiteral("QuivaneNativeCurrentSessionDestination");
    h.defaults.stored[key] = QStringLiteral("/stale");
    int writes = 0;
    QObject::connect(&h.defaults, &platform::DefaultsStore::changed, [&](const QString& changed) {
        if (changed == key) ++writes;
    });
    CardSessionModel& model = h.make();
    // Building the model with no rows overwrites the stale value with an empty one, which is the
    // first write.
    EXPECT_EQ(h.defaults.stored[key], QString());  // no rows: the stale value is reset
    EXPECT_EQ(writes, 1);

    model.applyInitialDeviceList({sourceCard("/m/A", "UA")});
    // The row exists but has no destination, so the key is not written again.
    EXPECT_EQ(writes, 1);  // still nothing selected
    model.updateRow(cardId("UA"), [](CardRow& row) { row.destinationRoot = "/dest/D"; });
    EXPECT_EQ(h.defaults.stored[key], QStringLiteral("/dest/D"));
    EXPECT_EQ(writes, 2);
    model.updateRow(cardId("UA"), [](CardRow& row) { row.camDisplayName = "A cam"; });
    // An edit that leaves the selected destination unchanged writes nothing.
    EXPECT_EQ(writes, 2);  // the same value is not written again

    QSignalSpy rowsChanged(&model, &CardSessionModel::rowsChanged);
    // An unknown row id changes nothing: no rowsChanged signal and no write.
    model.updateRow("no-such-row", [](CardRow& row) { row.destinationRoot = "/elsewhere"; });
    EXPECT_EQ(rowsChanged.count(), 0);
    EXPECT_EQ(writes, 2);
}

TEST(ModelDestinationStatus, AnAnswerForARootNoLongerSelectedIsDropped) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    ASSERT_TRUE(h.bootstrap());
    std::promise<void> releaseA;
    std::shared_future<void> aReleased = releaseA.get_future().share();
    // Only the "/dest/A" answer blocks. The "/dest/B" answer therefore arrives first, and A's
    // later figure of 111 bytes must not replace it.
    h.bridge->on.destinationStatus.answers([&](const std::string& root) -> BridgeResult<DestinationStatus> {
        DestinationStatus status;
        status.exists = status.isDirectory = status.writable = true;
        if (root == "/dest/A") {
            aReleased.wait();
            status.freeBytes = 111;
        } else {
            status.freeBytes = 2'250'000'000;
        }
        return status;
    });
    model.applyInitialDeviceList({sourceCard("/m/A", "UA")});
    model.updateRow(cardId("UA"), [](CardRow& row) { row.destinationRoot = "/dest/A"; });
    bool aDone = false;
    model.refreshSelectedDestinationStatus([&] { aDone = true; });
    // The requested root is recorded when the request is made, before any answer arrives.
    EXPECT_EQ(model.destinationStatusRoot(), "/dest/A");

    model.updateRow(cardId("UA"), [](CardRow& row) { row.destinationRoot = "/dest/B"; });
    bool bDone = false;
    model.refreshSelectedDestinationStatus([&] { bDone = true; });
    // A is released only after B has been requested, so A's answer comes back for a root that is
    // no longer selected.
    releaseA.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return aDone && bDone; }, 5000));
    EXPECT_EQ(model.destinationStatusRoot(), "/dest/B");
    EXPECT_EQ(model.destinationFreeBytes(), 2'250'000'000u);
    // 2,250,000,000 bytes is shown as "2.25 GB", which is 2.25 × 10^9.
    EXPECT_EQ(model.statusBarFreeSpaceLabel(), "2.25 GB free");

    // A failed read for the selected root leaves no figure and says why; the footer is not touched.
    h.bridge->on.destinationStatus.fails(BridgeClientError::bridgeFailure("engine_error", "gone"));
    // The footer is saved before the failing read so it can be compared afterwards.
    const QString footer = model.footerStatus();
    bool failedDone = false;
    model.refreshSelectedDestinationStatus([&] { failedDone = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failedDone; }, 5000));
    EXPECT_EQ(model.destinationStatusRoot(), "/dest/B");
    // A failed read clears the free-space figure instead of keeping B's earlier 2.25 GB.
    EXPECT_EQ(model.destinationFreeBytes(), std::nullopt);
    EXPECT_EQ(model.bridgeMessage(), QStringLiteral("engine_error: gone"));
    EXPECT_EQ(model.footerStatus(), footer);
}

TEST(ModelStatusBar, FiguresFollowTheFirstCardRow) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    EXPECT_EQ(model.statusBarDestinationLabel(), "--");
    EXPECT_EQ(model.statusBarFreeSpaceLabel(), "--");
    // With no rows, every count is zero and both labels show "--".
    EXPECT_EQ(model.statusBarCounts(), (RowStatusCounts{0, 0, 0}));
    EXPECT_EQ(model.statusBarLeftStatus(), "No inserted card found");

    ASSERT_TRUE(h.bootstrap());
    model.applyInitialDeviceList({sourceCard("/m/A", "UA"), sourceCard("/m/B", "UB")});
    model.updateRow(cardId("UB"), [](CardRow& row) { row.destinationRoot = "/dest/B"; });
    // The first card row has no destination: no label and no free space, whatever the second row has.
    EXPECT_EQ(model.selectedDestinationRoot(), std::nullopt);
    EXPECT_EQ(model.statusBarDestinationLabel(), "--");
    EXPECT_EQ(model.statusBarLeftStatus(), "2 source cards detected");

    // 5,000,000,000,000 free bytes, which is expected to show as "5 TB free".
    h.bridge->on.destinationStatus.returns(
        DestinationStatus{true, true, true, 5'000'000'000'000, std::nullopt, std::nullopt});
    // Surrounding spaces and the trailing slash are ignored: the label is the last path part,
    // "Shoot".
    model.updateRow(cardId("UA"), [](CardRow& row) { row.destinationRoot = " /media/u/RAID/Shoot/ "; });
    bool done = false;
    model.refreshSelectedDestinationStatus([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_EQ(model.statusBarDestinationLabel(), "Shoot");
    EXPECT_EQ(model.statusBarFreeSpaceLabel(), "5 TB free");
}

TEST(ModelEventDrain, DeviceEventsAddAndRemoveSourceCardRowsOnly) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    ASSERT_TRUE(h.bootstrap());

    VolumeDevice drive = sourceCard("/m/DRIVE", "UD");
    // A drive with the destinationCandidate role does not become a row, so only the two source
    // cards appear.
    drive.role = VolumeRole::destinationCandidate;
    h.bridge->pushEvent(deviceEvent(true, drive));
    h.bridge->pushEvent(deviceEvent(true, sourceCard("/m/A", "UA")));
    h.bridge->pushEvent(deviceEvent(true, sourceCard("/m/B", "UB")));
    // The drain applies events asynchronously, so the test waits until both rows are present.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 2; }, 5000));
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{cardId("UA"), cardId("UB")}));
    EXPECT_EQ(model.rows()[1].camName, "Cam B");
    EXPECT_EQ(model.footerStatus(), "2 source cards detected");

    // Removing the drive is ignored because it never had a row; only UA's row goes.
    h.bridge->pushEvent(deviceEvent(false, drive));
    h.bridge->pushEvent(deviceEvent(false, sourceCard("/m/A", "UA")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 1; }, 5000));
    EXPECT_EQ(h.rowIds(), (std::vector<std::string>{cardId("UB")}));
    EXPECT_EQ(model.footerStatus(), "1 source card detected");
}

TEST(ModelEventDrain, AnUndecodableEnvelopeIsSkippedAndABridgeErrorIsRetried) {
    ModelHarness h;
    CardSessionModel& model = h.make();
    ASSERT_TRUE(h.bootstrap());
    // The undecodable envelope is skipped, its message is kept as the bridge message, and the next
    // event is still applied.
    h.bridge->pushEventFailure(BridgeClientError::invalidPayload("Failed to decode bridge payload: x. Body: {"));
    h.bridge->pushEvent(deviceEvent(true, sourceCard("/m/A", "UA")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 1; }, 5000));
    EXPECT_EQ(model.bridgeMessage(), QStringLiteral("Failed to decode bridge payload: x. Body: {"));

    // Two bridge errors in a row set the footer to "Event stream failed", and pulling resumes
    // after a pause.
    h.bridge->pushEventFailure(BridgeClientError::bridgeFailure("lock_poisoned", "event queue lock poisoned"));
    h.bridge->pushEventFailure(BridgeClientError::bridgeFailure("lock_poisoned", "event queue lock poisoned"));
    h.bridge->pushEvent(deviceEvent(true, sourceCard("/m/B", "UB")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Event stream failed"; }, 5000));
    EXPECT_EQ(model.bridgeMessage(), QStringLiteral("lock_poisoned: event queue lock poisoned"));
    // Pulling goes on after a pause, and the later event is applied.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rows().size() == 2; }, 5000));
}

// Checked points: an undecodable payload gets no pause the first time in a row and 500 ms the
// second time. A bridge failure gets 250 ms at one error, 1000 ms at three, and is capped at 5000
// ms by forty.
TEST(EventDrainRetry, APauseGrowsWithErrorsInARowUpToFiveSeconds) {
    using std::chrono::milliseconds;
    const BridgeClientError garbage = BridgeClientError::invalidPayload("Failed to decode bridge payload");
    const BridgeClientError broken = BridgeClientError::bridgeFailure("internal_error", "x");
    EXPECT_EQ(EventDrain::retryDelay(1, garbage), milliseconds(0));
    EXPECT_EQ(EventDrain::retryDelay(2, garbage), milliseconds(500));
    EXPECT_EQ(EventDrain::retryDelay(1, broken), milliseconds(250));
    EXPECT_EQ(EventDrain::retryDelay(3, broken), milliseconds(1000));
    EXPECT_EQ(EventDrain::retryDelay(40, broken), milliseconds(5000));
}

TEST(ModelEventDrain, ReleasingTheModelStopsTheWatchAndTheDrain) {
    ModelHarness h;
    h.make();
    ASSERT_TRUE(h.bootstrap());
    // Destroying the model stops the device watch exactly once.
    h.model.reset();
    EXPECT_EQ(h.bridge->calls("stopDeviceWatch").size(), 1u);
    // The drain and every finished call let go of the client.
    EXPECT_EQ(h.bridge.use_count(), 1);
}

}  // namespace
}  // namespace quivane::app::testing
