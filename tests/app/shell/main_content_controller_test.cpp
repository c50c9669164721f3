#include "app/shell/app_notifications.hpp"
#include "app/shell/main_content_controller.hpp"
#include "tests/app/support/fake_card_session_model.hpp"

#include <QSignalSpy>
#include <gtest/gtest.h>


namespace quivane::app {
namespace {

TEST(MainContent, AppliesTheInitialProjectOnlyAfterBootstrapReturnsEvenAFailedOne) {
  for (bool bridgeCameUp : {true, false}) {
    FakeCardSessionModel model;
    MainContentController content(model, [&] { model.calls.push_back("apply initial project"); });
    EXPECT_TRUE(model.calls.empty());
    content.start();
    content.start();  // shown again: nothing more
    EXPECT_EQ(model.calls, std::vector<std::string>{"bootstrap"});
    model.finishBootstrap(bridgeCameUp);
    EXPECT_EQ(model.calls, (std::vector<std::string>{"bootstrap", bridgeCameUp ? "Bridge ready" : "Bridge failed to start",
                                                     "apply initial project"}));
  }
}

TEST(MainContent, PostsOneHistoryNotificationPerCounterStepAndNoneAtStart) {
  QSignalSpy posted(&AppNotifications::instance(), &AppNotifications::historyIngestDidFinish);
  FakeCardSessionModel model;
  MainContentController content(model, [] {});
  content.start();
  model.finishBootstrap(true);
  EXPECT_EQ(posted.count(), 0);
  model.countHistoryUp();
  model.countHistoryUp();
  EXPECT_EQ(posted.count(), 2);
  emit model.historyRefreshSequenceChanged();  // no step: no notification
  EXPECT_EQ(posted.count(), 2);
}

TEST(MainContent, FollowsRowsAndTheSafetyBackupForItsHeight) {
  FakeCardSessionModel model;
  MainContentController content(model, [] {});
  QSignalSpy heights(&content, &MainContentController::contentHeightChanged);
  EXPECT_EQ(content.contentHeight(), 64.0);
  model.setRows({true, false});
  EXPECT_EQ(content.contentHeight(), 197.0);
  content.setMirrorDestinationShown(true);
  EXPECT_EQ(content.contentHeight(), 209.0);
  content.setMirrorDestinationShown(false);
  EXPECT_EQ(content.contentHeight(), 197.0);
  EXPECT_EQ(heights.count(), 3);
}

TEST(MainContent, HistoryActionsClearThenListAndAFailedClearListsNothing) {
  FakeCardSessionModel model;
  MainContentController content(model, [] {});
  IngestRunRow listed;
  listed.id = "run-1";
  model.listResult = std::vector<IngestRunRow>{listed};
  const HistoryActions actions = content.makeHistoryActions(nullptr);

  std::vector<BridgeResult<std::vector<IngestRunRow>>> results;
  const auto collect = [&](BridgeResult<std::vector<IngestRunRow>> result) { results.push_back(std::move(result)); };
  actions.loadRows(HistoryRowsRequest::list, HistoryScope::allDestinations, collect);
  actions.loadRows(HistoryRowsRequest::clearAndList, HistoryScope::currentDestination, collect);
  model.clearResult = std::unexpected(BridgeClientError::bridgeFailure("engine_error", "catalog is locked"));
  actions.loadRows(HistoryRowsRequest::clearAndList, HistoryScope::allDestinations, collect);

  EXPECT_EQ(model.calls, (std::vector<std::string>{"list allDestinations", "clear", "list currentDestination",
                                                   "clear"}));
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[0] && results[1]);
  EXPECT_EQ(results[1]->front().id, "run-1");
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error().description(), "engine_error: catalog is locked");

  model.calls.clear();
  IngestRunRow run;
  run.id = "run-9";
  RunReceiptDestination destination;
  destination.destinationId = "dest-2";
  bool receiptLoaded = false;
  std::optional<std::string> reportError;
  actions.loadReceipt(run, [&](BridgeResult<RunReceipt> receipt) { receiptLoaded = receipt.has_value(); });
  actions.loadReportData(run, [&](BridgeResult<ReportData> data) { reportError = data.error().description(); });
  actions.verifyDestination(run, destination);
  EXPECT_EQ(model.calls, (std::vector<std::string>{"receipt run-9", "report data run-9", "verify run-9 dest-2"}));
  EXPECT_TRUE(receiptLoaded);
  EXPECT_EQ(reportError, "Bridge is not ready");
}

TEST(MainContent, ALateEndOfAnotherEditorChangesNothing) {
  FakeCardSessionModel model;
  MainContentController content(model, [] {});
  const QUuid first = QUuid::createUuid();
  const QUuid second = QUuid::createUuid();
  content.updateActiveInlineAssignmentEditor(first, true);
  content.updateActiveInlineAssignmentEditor(second, true);  // replaces the first
  EXPECT_EQ(content.activeInlineAssignmentEditorId(), second);
  content.updateActiveInlineAssignmentEditor(first, false);  // late "ended" of the first
  EXPECT_EQ(content.activeInlineAssignmentEditorId(), second);
  content.updateActiveInlineAssignmentEditor(second, false);
  EXPECT_EQ(content.activeInlineAssignmentEditorId(), std::nullopt);
  content.updateActiveInlineAssignmentEditor(first, false);
  EXPECT_EQ(content.activeInlineAssignmentEditorId(), std::nullopt);
}

}  // namespace
}  // namespace quivane::app
