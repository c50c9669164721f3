/*
 * Checks the controller that sits between the card session model, the project selection and an
 * apply callback. It uses a fake card model and a real ProjectSelectionModel over a temporary
 * ProjectStore with in-memory defaults. The fake records each call it receives as a string in
 * `calls`, so tests compare ordered call lists; an apply callback can push its entries into that
 * same list. The tests cover start and bootstrap order, clearing the selection, history
 * notifications, content height figures, history actions built from the model, and which inline
 * editor counts as active.
 */
#include "app/base/app_notifications.hpp"
#include "app/shell/main_content_controller.hpp"
#include "app/projects/project_selection_model.hpp"
#include "tests/app/support/fake_card_session_model.hpp"
#include "tests/app/support/fake_defaults_store.hpp"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

// Defaults key of the last selected project: the tests write it to stand for a restored selection
// and read it back to see it removed.
const QString kLastSelectedProject = "QuivaneNativeLastSelectedProjectId";

// Each call makes a new random id, so the two projects of a Projects never share one, and an id
// made by createUuid elsewhere matches neither.
QuivaneProject project(const char* name) {
    QuivaneProject p;
    p.id = QUuid::createUuid();
    p.name = name;
    return p;
}

// Saved projects as the application has them: a store in a folder of its own, the settings in memory.
struct Projects {
    // Declared before `selection`, so the folder exists when its ProjectStore is built and is
    // destroyed after it; QTemporaryDir deletes the folder when it goes.
    QTemporaryDir folder;
    test::FakeDefaultsStore defaults;
    QuivaneProject first = project("Feature");
    QuivaneProject second = project("Commercial");
    // Held by pointer because it needs the folder path, both projects and the defaults, which are
    // only settled in the constructor body.
    std::unique_ptr<ProjectSelectionModel> selection;

    // `restoreSecond`: the stored selection names the second project, as a later launch finds it.
    explicit Projects(bool restoreSecond = false) {
        // Stored as the uppercase id without braces; the first test expects the model to restore
        // from this form and apply Commercial.
        if (restoreSecond) defaults.setValue(kLastSelectedProject, second.id.toString(QUuid::WithoutBraces).toUpper());
        selection =
            std::make_unique<ProjectSelectionModel>(ProjectStore(folder.path()), QList{first, second}, defaults);
    }
};

// The loop runs once with a bridge that came up and once with one that failed. In both runs the
// apply entry comes after the bridge line, so apply waits for bootstrap to return whatever its
// outcome.
TEST(MainContent, AppliesTheInitialProjectOnlyAfterBootstrapReturnsEvenAFailedOne) {
    for (bool bridgeCameUp : {true, false}) {
        FakeCardSessionModel model;
        Projects projects(true);
        // The apply callback writes into the fake's own call list, so bootstrap, bridge result and
        // apply can be checked as one ordered sequence.
        MainContentController content(model, *projects.selection, [&](const QuivaneProject& applied) {
            model.calls.push_back("apply " + applied.name.toStdString());
        });
        // Constructing the controller starts nothing on the model and applies nothing.
        EXPECT_TRUE(model.calls.empty());
        content.start();
        content.start();  // shown again: nothing more
        EXPECT_EQ(model.calls, std::vector<std::string>{"bootstrap"});
        model.finishBootstrap(bridgeCameUp);
        EXPECT_EQ(model.calls,
                  (std::vector<std::string>{"bootstrap", bridgeCameUp ? "Bridge ready" : "Bridge failed to start",
                                            "apply Commercial"}));
    }
    // Nothing restored: nothing applied.
    FakeCardSessionModel model;
    // No stored selection here, so the callback fails the test if bootstrap ends with any apply.
    Projects projects;
    MainContentController content(model, *projects.selection, [&](const QuivaneProject&) { ADD_FAILURE(); });
    content.start();
    model.finishBootstrap(true);
}

// Clearing the selection removes only its own defaults key. Other keys stay, the project list
// keeps both entries, and the clear does not call apply.
TEST(MainContent, NoProjectRemovesTheStoredSelectionOnly) {
    FakeCardSessionModel model;
    Projects projects;
    std::vector<std::string> applied;
    MainContentController content(model, *projects.selection,
                                  [&](const QuivaneProject& p) { applied.push_back(p.name.toStdString()); });
    // An unrelated key is set first, to show that it survives the clear.
    projects.defaults.setValue("QuivaneNativeLastDestinationRoot", "/media/u/DRIVE");
    // selectProject applies at once; no start or bootstrap is needed first.
    content.selectProject(projects.first.id);
    EXPECT_EQ(applied, std::vector<std::string>{"Feature"});
    EXPECT_EQ(projects.selection->selectedProjectID(), projects.first.id);

    // The spy is attached after the select, so it counts only what the clear changes: exactly one
    // signal, carrying the selection key.
    QSignalSpy changed(&projects.defaults, &platform::DefaultsStore::changed);
    content.selectNoProject();
    EXPECT_EQ(projects.selection->selectedProjectID(), std::nullopt);
    EXPECT_FALSE(projects.defaults.contains(kLastSelectedProject));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toString(), kLastSelectedProject);
    EXPECT_EQ(projects.defaults.stringValue("QuivaneNativeLastDestinationRoot"), "/media/u/DRIVE");
    EXPECT_EQ(projects.selection->projects().size(), 2);
    EXPECT_EQ(applied.size(), 1u);

    // A project id that no longer exists clears the selection and applies nothing.
    content.selectProject(QUuid::createUuid());
    EXPECT_EQ(applied.size(), 1u);
}

// History notifications go through the AppNotifications singleton; the spy sees only the posts
// made while this test runs.
TEST(MainContent, PostsOneHistoryNotificationPerCounterStepAndNoneAtStart) {
    QSignalSpy posted(&AppNotifications::instance(), &AppNotifications::historyIngestDidFinish);
    FakeCardSessionModel model;
    Projects projects;
    MainContentController content(model, *projects.selection, {});
    content.start();
    model.finishBootstrap(true);
    EXPECT_EQ(posted.count(), 0);
    // Each count-up moves the fake's refresh sequence by one step and is expected to post exactly
    // once.
    model.countHistoryUp();
    model.countHistoryUp();
    EXPECT_EQ(posted.count(), 2);
    emit model.historyRefreshSequenceChanged();  // no step: no notification
    EXPECT_EQ(posted.count(), 2);
}

// Heights are in points: 64 with no rows and 197 for rows {true, false}. Showing the backup
// destination adds 12 here and hiding it takes the 12 back. Each of the three changes emits
// contentHeightChanged once.
TEST(MainContent, FollowsRowsAndTheSafetyBackupForItsHeight) {
    FakeCardSessionModel model;
    Projects projects;
    MainContentController content(model, *projects.selection, {});
    QSignalSpy heights(&content, &MainContentController::contentHeightChanged);
    EXPECT_EQ(content.contentHeight(), 64.0);
    model.setRows({true, false});
    EXPECT_EQ(content.contentHeight(), 197.0);
    content.setBackupDestinationShown(true);
    EXPECT_EQ(content.contentHeight(), 209.0);
    content.setBackupDestinationShown(false);
    EXPECT_EQ(content.contentHeight(), 197.0);
    EXPECT_EQ(heights.count(), 3);
}

// With the previous test, the figures fit 12 points for each row that gains the backup line.
// {false, false} is 185, and showing the backup brings it to 209, 24 more. That is the same 209
// that {true, false} reaches with the backup shown.
TEST(MainContent, SafetyBackupSettingsResizeEveryRowAtOnce) {
    FakeCardSessionModel model;
    Projects projects;
    projects.defaults.setValue("QuivaneNativeMirrorEnabled", true);
    MainContentController content(model, *projects.selection, {});
    model.setRows({false, false});
    // After this call the controller follows later writes to the defaults, so each setValue below
    // changes the height without another call.
    content.followBackupSettings(projects.defaults);
    EXPECT_EQ(content.contentHeight(), 185.0);  // neither a volume UUID nor a folder: not shown
    projects.defaults.setValue("QuivaneNativeMirrorRootPath", "/media/u/BACKUP");
    EXPECT_EQ(content.contentHeight(), 209.0);  // a drive without a volume UUID, known by its folder
    // Adding a volume UUID to a drive already known by its folder leaves the height as it was.
    projects.defaults.setValue("QuivaneNativeMirrorVolumeUuid", "UUID-7");
    EXPECT_EQ(content.contentHeight(), 209.0);
    // The flag, given here as the string "false", turns the backup line off.
    projects.defaults.setValue("QuivaneNativeMirrorEnabled", "false");
    EXPECT_EQ(content.contentHeight(), 185.0);
}

// clearAndList clears, then lists only if the clear succeeded. A failed clear's error reaches the
// callback with the description "code: message".
TEST(MainContent, HistoryActionsClearThenListAndAFailedClearListsNothing) {
    FakeCardSessionModel model;
    Projects projects;
    MainContentController content(model, *projects.selection, {});
    IngestRunRow listed;
    listed.id = "run-1";
    model.listResult = std::vector<IngestRunRow>{listed};
    // The actions also carry the controller's selection model, checked by pointer.
    const HistoryActions actions = content.makeHistoryActions(model);
    EXPECT_EQ(actions.projectSelectionModel, projects.selection.get());

    std::vector<BridgeResult<std::vector<IngestRunRow>>> results;
    const auto collect = [&](BridgeResult<std::vector<IngestRunRow>> result) { results.push_back(std::move(result)); };
    actions.loadRows(HistoryRowsRequest::list, HistoryScope::allDestinations, collect);
    actions.loadRows(HistoryRowsRequest::clearAndList, HistoryScope::currentDestination, collect);
    // From here the fake's clear fails, so the third request stops after "clear" and makes no list
    // call.
    model.clearResult = std::unexpected(BridgeClientError::bridgeFailure("engine_error", "catalog is locked"));
    actions.loadRows(HistoryRowsRequest::clearAndList, HistoryScope::allDestinations, collect);

    EXPECT_EQ(model.calls,
              (std::vector<std::string>{"list allDestinations", "clear", "list currentDestination", "clear"}));
    ASSERT_EQ(results.size(), 3u);
    ASSERT_TRUE(results[0] && results[1]);
    EXPECT_EQ(results[1]->front().id, "run-1");
    ASSERT_FALSE(results[2]);
    EXPECT_EQ(results[2].error().description(), "engine_error: catalog is locked");

    // Reset so that the receipt, report and verify calls are checked on their own.
    model.calls.clear();
    IngestRunRow run;
    run.id = "run-9";
    RunReceiptDestination destination;
    destination.destinationId = "dest-2";
    bool receiptLoaded = false;
    std::optional<std::string> reportError;
    // receiptLoaded ends true only if both receipt loads succeed, because the second callback
    // combines its result with &=.
    actions.loadReceipt(run, [&](BridgeResult<RunReceipt> receipt) { receiptLoaded = receipt.has_value(); });
    actions.loadReceiptWithWarnings(run,
                                    [&](BridgeResult<RunReceipt> receipt) { receiptLoaded &= receipt.has_value(); });
    // The fake answers report data with an error, and the callback stores that error's
    // description.
    actions.loadReportData(run, [&](BridgeResult<ReportData> data) { reportError = data.error().description(); });
    actions.verifyDestination(run, destination);
    EXPECT_EQ(model.calls, (std::vector<std::string>{"receipt run-9", "receipt with warnings run-9",
                                                     "report data run-9", "verify run-9 dest-2"}));
    EXPECT_TRUE(receiptLoaded);
    EXPECT_EQ(reportError, "Bridge is not ready");
}

// Only the editor recorded as active can end itself. A late end from an editor it replaced is
// ignored, and an end with none active leaves none.
TEST(MainContent, ALateEndOfAnotherEditorChangesNothing) {
    FakeCardSessionModel model;
    Projects projects;
    MainContentController content(model, *projects.selection, {});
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
