// The history panel's data from the card session model against a scripted bridge: run lists by scope, clearing,
// receipts, report data and verifying a past run's destination again.
#include <QDir>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "tests/app/support/await_result.hpp"
#include "app/card_session/catalog_project_id.hpp"
#include "tests/app/card_session/model_support.hpp"

namespace quivane::app::testing {
namespace {

// Roots below a folder that does not exist: their project ids are their own text.
const std::string kOne = "/quivane-absent/one";
const std::string kTwo = "/quivane-absent/two";

IngestRunRow run(std::string id, std::int64_t startedAt, std::optional<std::string> projectId = kOne) {
    IngestRunRow row;
    row.id = std::move(id);
    row.startedAt = startedAt;
    row.projectId = std::move(projectId);
    row.camId = "cam-1";
    row.camName = "Cam A";
    row.cardId = "card-1";
    row.cardSubfolder = "A001";
    row.status = "completed";
    return row;
}

std::vector<std::string> ids(const std::vector<IngestRunRow>& rows) {
    std::vector<std::string> result;
    for (const IngestRunRow& row : rows)
        result.push_back(row.id);
    return result;
}

std::vector<Json> arguments(const quivane::test::FakeBridge& bridge, const std::string& operation) {
    std::vector<Json> result;
    for (const auto& call : bridge.calls(operation))
        result.push_back(call.arguments);
    return result;
}

// Runs one asynchronous history operation to its completion.
// A started model with one card row on `cardRoot` and, for each of `folderRoots`, a folder source copying there.
CardSessionModel& withRows(ModelHarness& h, const std::optional<std::string>& cardRoot,
                           const std::vector<std::string>& folderRoots) {
    h.bridge->on.listDevices.returns({sourceCard("/media/u/CARD", "U-1", "fp-1")});
    CardSessionModel& model = h.make();
    EXPECT_TRUE(h.bootstrap());
    if (cardRoot) model.updateRow(model.rows()[0].id, [&](CardRow& row) { row.destinationRoot = cardRoot; });
    for (std::size_t i = 0; i < folderRoots.size(); ++i) {
        h.chooser.choose(QStringLiteral("/srv/source-%1").arg(i));
        model.addFolderSource();
        const std::string id = model.rows().back().id;
        model.updateRow(id, [&](CardRow& row) { row.destinationRoot = folderRoots[i]; });
    }
    // The previews of the folder sources (which read each destination's catalogued card names) are over.
    EXPECT_TRUE(awaitModelAtRest(*h.activity, 0));
    return model;
}

BridgeResult<std::vector<IngestRunRow>> list(CardSessionModel& model, HistoryScope scope) {
    return await<std::vector<IngestRunRow>>([&](auto done) { model.listHistoryRows(scope, done); });
}

// One listed card with destination kOne and one folder source with kTwo give two destinations. The
// all-destinations scope still asks the engine once and keeps its order. A repeated id keeps its
// first row, so run-b at 10 stays and run-b at 99 goes.
TEST(ModelHistory, AllDestinationsIsOneCallInTheEnginesOrderWithoutRepeats) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, kOne, {kTwo});
    h.bridge->on.listIngestRuns.returns({run("run-b", 10), run("run-a", 30), run("run-b", 99), run("run-c", 20)});

    // Calls made before this point, including any during setup, are counted here and cut from the
    // list later, so only this listing's calls are compared.
    const std::size_t before = h.bridge->calls("listIngestRuns").size();
    auto rows = list(model, HistoryScope::allDestinations);
    ASSERT_TRUE(rows) << rows.error().description();
    EXPECT_EQ(ids(*rows), (std::vector<std::string>{"run-b", "run-a", "run-c"}));
    EXPECT_EQ(rows->at(0).startedAt, 10);  // the first of a repeated id stays
    std::vector<Json> asked = arguments(*h.bridge, "listIngestRuns");
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
    // One call whose arguments are an empty object: no projectId, even though the rows name two
    // projects.
    EXPECT_EQ(asked, std::vector<Json>{Json::object()});
}

TEST(ModelHistory, CurrentDestinationAsksEachProjectOnceAndSortsNewestFirst) {
    ModelHarness h;
    // The card row and the first folder source copy to one folder, written two ways.
    CardSessionModel& model = withRows(h, kOne, {kOne + "/", kTwo});
    // The answer depends on the project asked. kOne gives run-a@50 and run-c@10; any other project
    // gives run-b@50 and run-a@50, both tagged kTwo.
    h.bridge->on.listIngestRuns.answers([](const std::optional<std::string>& project) {
        if (project == kOne) return BridgeResult<std::vector<IngestRunRow>>({run("run-a", 50), run("run-c", 10)});
        return BridgeResult<std::vector<IngestRunRow>>({run("run-b", 50, kTwo), run("run-a", 50, kTwo)});
    });

    // kOne and kOne + "/" give one project id, so two ids are listed, not three, and in first-seen
    // order.
    EXPECT_EQ(model.historyProjectIDs(), (std::vector<std::string>{kOne, kTwo}));
    const std::size_t before = h.bridge->calls("listIngestRuns").size();
    auto rows = list(model, HistoryScope::currentDestination);
    ASSERT_TRUE(rows) << rows.error().description();
    // Equal start times put the greater id first; the repeated run-a keeps the first project's row.
    EXPECT_EQ(ids(*rows), (std::vector<std::string>{"run-b", "run-a", "run-c"}));
    EXPECT_EQ(rows->at(1).projectId, kOne);
    std::vector<Json> asked = arguments(*h.bridge, "listIngestRuns");
    asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
    // One call per distinct project, kOne before kTwo.
    EXPECT_EQ(asked, (std::vector<Json>{Json{{"projectId", kOne}}, Json{{"projectId", kTwo}}}));

    // A failing call ends the list with its error, and what was read before it is dropped.
    h.bridge->on.listIngestRuns.answers([](const std::optional<std::string>& project) {
        if (project == kOne) return BridgeResult<std::vector<IngestRunRow>>({run("run-a", 50)});
        return BridgeResult<std::vector<IngestRunRow>>(
            std::unexpect, BridgeClientError::bridgeFailure("engine_error", "catalog is locked"));
    });
    auto failed = list(model, HistoryScope::currentDestination);
    ASSERT_FALSE(failed);
    // The error text is the bridge failure's code, a colon and its message.
    EXPECT_EQ(failed.error().description(), "engine_error: catalog is locked");
}

TEST(ModelHistory, TheSelectedDestinationComesBeforeTheSessionDefault) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, std::nullopt, {});
    // No card destination yet: the watch root, here the session default.
    h.chooser.choose(QString::fromStdString(kTwo));
    model.chooseSessionDefaultDestination();
    // With no card destination, the session default kTwo is the only history project.
    EXPECT_EQ(model.historyProjectIDs(), std::vector<std::string>{kTwo});
    // With the first card row on another folder, that folder is the current destination.
    model.updateRow(model.rows()[0].id, [](CardRow& row) { row.destinationRoot = kOne; });
    // The watch root stays the session default; only the history's project follows the card row.
    EXPECT_EQ(model.watchDestinationRoot(), kTwo);
    EXPECT_EQ(model.historyProjectIDs(), std::vector<std::string>{kOne});
}

// The session default, /quivane-absent/default, is shadowed by the card row's kOne. So the cleared
// projects are kOne then kTwo, those the current-destination list would show.
TEST(ModelHistory, ClearClearsTheProjectsTheListShowsInOrderUntilOneFails) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, std::nullopt, {kTwo});
    h.chooser.choose(QStringLiteral("/quivane-absent/default"));
    model.chooseSessionDefaultDestination();
    model.updateRow(model.rows()[0].id, [](CardRow& row) { row.destinationRoot = kOne; });
    // Each project answers with its own first field, 100 or 200, and 2 and 1 for the other two.
    h.bridge->on.clearIngestRuns.answers([](const std::string& project) {
        return BridgeResult<ClearIngestRunsResult>(ClearIngestRunsResult{project == kOne ? 100 : 200, 2, 1});
    });

    auto cleared = await<ClearIngestRunsResult>([&](auto done) { model.clearHistoryRows(done); });
    ASSERT_TRUE(cleared) << cleared.error().description();
    // The second and third fields add up over both projects (2+2, 1+1). The first field is 200,
    // both the larger value and the later project's.
    EXPECT_EQ(*cleared, (ClearIngestRunsResult{200, 4, 2}));
    EXPECT_EQ(arguments(*h.bridge, "clearIngestRuns"),
              (std::vector<Json>{Json{{"projectId", kOne}}, Json{{"projectId", kTwo}}}));

    // From here every clear fails, so the first project asked fails and the clear stops.
    h.bridge->on.clearIngestRuns.fails(BridgeClientError::bridgeFailure("engine_error", "disk I/O error"));
    auto failed = await<ClearIngestRunsResult>([&](auto done) { model.clearHistoryRows(done); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "engine_error: disk I/O error");
    // Two calls came from the first clear and one from the failing clear, which never reached
    // kTwo.
    EXPECT_EQ(h.bridge->calls("clearIngestRuns").size(), 3u);  // the second project was not tried
}

// No card, no folder source and no session default: the clear falls back to the project of the
// home folder.
TEST(ModelHistory, ClearWithNothingChosenClearsTheHomeFoldersProject) {
    ModelHarness h;
    h.bridge->on.listDevices.returns({});
    CardSessionModel& model = h.make();
    ASSERT_TRUE(h.bootstrap());
    auto cleared = await<ClearIngestRunsResult>([&](auto done) { model.clearHistoryRows(done); });
    ASSERT_TRUE(cleared);
    // The expected id is derived with the same function the model is expected to use, so the test
    // does not depend on how ids are spelled.
    const std::string home = catalogProjectIDForDestinationRoot(QDir::homePath().toStdString());
    EXPECT_EQ(arguments(*h.bridge, "clearIngestRuns"), (std::vector<Json>{Json{{"projectId", home}}}));
}

TEST(ModelHistory, WithoutABridgeEveryOperationSaysSoAndAVerificationDoesNothing) {
    ModelHarness h;
    // Opening the bridge fails, yet bootstrap still reports success; the model then runs with no
    // bridge.
    h.openFailure = BridgeClientError::contextCreateFailed();
    CardSessionModel& model = h.make();
    ASSERT_TRUE(h.bootstrap());
    const std::string notReady = "Bridge is not ready";
    EXPECT_EQ(list(model, HistoryScope::allDestinations).error().description(), notReady);
    EXPECT_EQ(await<ClearIngestRunsResult>([&](auto done) { model.clearHistoryRows(done); }).error().description(),
              notReady);
    EXPECT_EQ(await<RunReceipt>([&](auto done) { model.runReceipt(run("r", 1), done); }).error().description(),
              notReady);
    EXPECT_EQ(await<ReportData>([&](auto done) { model.reportData(run("r", 1), done); }).error().description(),
              notReady);
    const QString footer = model.footerStatus();
    // verifyHistoryRun takes no callback, so its refusal shows only as no new row and an unchanged
    // footer.
    model.verifyHistoryRun(run("r", 1), RunReceiptDestination{"d", "Drive", 0, kOne, 1, 1});
    EXPECT_TRUE(model.rows().empty());
    EXPECT_EQ(model.footerStatus(), footer);
}

// The cases are checked in order. A project id wins over a path. A path is sent exactly as
// written, with "..", and its trailing slash kept. With neither, the model answers an error and
// makes no bridge call.
TEST(ModelHistory, ReceiptNamesTheRunsProjectIdElseItsPathAsItStands) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, std::nullopt, {});
    RunReceipt receipt;
    receipt.runId = "run-1";
    h.bridge->on.runReceipt.returns(receipt);

    struct Case {
        std::optional<std::string> projectId;
        std::optional<std::string> projectPath;
        std::optional<std::string> sent;  // nothing: no call, the error instead
    };
    const std::vector<Case> cases{
        {kOne, "/elsewhere", kOne},
        {std::nullopt, "/quivane-absent/x/../y/", "/quivane-absent/x/../y/"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        IngestRunRow row = run("run-1", 1, c.projectId);
        row.projectPath = c.projectPath;
        // Counted before each case so the no-call case can show the count did not grow.
        const std::size_t before = h.bridge->calls("runReceipt").size();
        auto got = await<RunReceipt>([&](auto done) { model.runReceipt(row, done); });
        if (!c.sent) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().description(), "This history record has no project information.");
            EXPECT_EQ(h.bridge->calls("runReceipt").size(), before);
            continue;
        }
        ASSERT_TRUE(got) << got.error().description();
        EXPECT_EQ(*got, receipt);
        EXPECT_EQ(h.bridge->calls("runReceipt").back().arguments, (Json{{"projectId", *c.sent}, {"runId", "run-1"}}));
    }
}

// The card destination kOne + "/." names the same folder as kOne.
TEST(ModelHistory, ReportDataComesFromTheCatalogAloneAndLeavesTheBytesBehind) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, kOne + "/.", {});
    const std::string rowId = model.rows()[0].id;
    // A card in the window of the same camera, card and project, whose own session read another codec.
    model.updateRow(rowId, [](CardRow& row) {
        row.camId = "cam-1";
        row.cardId = "card-1";
        row.sidecarCodec = "XAVC S";
    });
    // An unclosed document; each case appends its own ending, with or without a sidecarCodec
    // field.
    const std::string body =
        R"({"run":{"id":"run-1","startedAt":5,"status":"completed","filesCopied":0,"filesSkipped":0,)"
        R"("filesFailed":0,"filesFiltered":0,"bytesCopied":0,"warnings":0,"integrityIssues":[]},)"
        R"("files":[],"destinations":[])";
    IngestRunRow byPath = run("run-1", 5, std::nullopt);
    byPath.projectPath = kOne;
    for (const auto& [document, codec] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {body + R"(,"sidecarCodec":"ProRes"})", "ProRes"}, {body + "}", std::nullopt}}) {
        h.bridge->on.reportDataDocument.returns(document);
        // The same run is looked up once by project id and once by path alone.
        for (const IngestRunRow& row : {run("run-1", 5), byPath}) {
            auto report = await<ReportData>([&](auto done) { model.reportData(row, done); });
            ASSERT_TRUE(report) << report.error().description();
            EXPECT_EQ(report->run.id, "run-1");
            EXPECT_EQ(report->sidecarCodec, codec) << document;
            // The report carries no copy of the document it was read from.
            EXPECT_EQ(report->originalPayload, std::nullopt);
        }
    }

    h.bridge->on.reportDataDocument.fails(BridgeClientError::bridgeFailure("engine_error", "run not found"));
    auto failed = await<ReportData>([&](auto done) { model.reportData(run("run-9", 5), done); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "engine_error: run not found");
}

// A run of kind verify is not verified again.
TEST(ModelHistory, AVerificationOfAVerificationRunDoesNothing) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, kOne, {});
    IngestRunRow verifyRun = run("run-v", 1);
    verifyRun.kind = "verify";
    const QString footer = model.footerStatus();
    const std::size_t rows = model.rows().size();
    model.verifyHistoryRun(verifyRun, RunReceiptDestination{"d", "Drive", 0, kOne, 1, 1});
    // The model is awaited at rest so any queued work would have changed the checks below before
    // they run.
    ASSERT_TRUE(awaitModelAtRest(*h.activity, 0));
    EXPECT_EQ(model.rows().size(), rows);
    EXPECT_EQ(model.footerStatus(), footer);
    EXPECT_FALSE(model.hasIngestedThisSession());
    EXPECT_TRUE(h.bridge->calls("verifyRunDestination").empty());
}

// The destination's fourth field, kTwo, is where the verification runs, apart from the card row's
// kOne.
TEST(ModelHistory, AVerificationIsANewRowWhoseSessionIdIsItsUuid) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, kOne, {});
    const RunReceiptDestination destination{"dest-1", "Shuttle", 0, kTwo, 3, 3};
    model.verifyHistoryRun(run("run-7", 1), destination);

    // The new row is added after the card row, not in its place.
    ASSERT_EQ(model.rows().size(), 2u);
    const CardRow row = model.rows()[1];
    const QRegularExpression shape(
        QStringLiteral("^verify-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    EXPECT_TRUE(shape.match(QString::fromStdString(row.id)).hasMatch()) << row.id;
    // Built with the row's own id, so the UUID is the only part not fixed by the run and the
    // destination.
    CardRow expected = CardSessionModel::freshVerifyOnlyRow(run("run-7", 1), destination, row.id);
    EXPECT_EQ(row, expected);
    EXPECT_EQ(row.state, CardRowState::verifying);
    EXPECT_EQ(row.camDisplayName, "Cam A");
    // The card display name is the run's cardSubfolder, A001, and the camera name comes from the
    // run's camName.
    EXPECT_EQ(row.cardDisplayName, "A001");
    EXPECT_EQ(row.destinationRoot, kTwo);
    EXPECT_EQ(row.volumeName, "Shuttle");
    EXPECT_EQ(row.role, "verify_destination");
    EXPECT_TRUE(row.isVerifyOnly);
    EXPECT_TRUE(model.startingRowIds().contains(row.id));
    EXPECT_TRUE(model.hasIngestedThisSession());
    EXPECT_EQ(model.footerStatus(), "Starting verification...");
    // The verification row is not the selected destination: the card row's stays.
    EXPECT_EQ(model.selectedDestinationRoot(), kOne);

    // The footer turns from starting to running once the bridge call has been made.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Verification running"; }, 5000));
    // The session id is the row id without its prefix; the bridge gets both, the full id as
    // uiSlotId.
    const std::string sessionId = row.id.substr(std::string("verify-").size());
    const Json request{{"sessionId", sessionId}, {"uiSlotId", row.id}, {"runId", "run-7"}, {"destinationRoot", kTwo}};
    EXPECT_EQ(arguments(*h.bridge, "verifyRunDestination"), (std::vector<Json>{Json{{"request", request}}}));
}

// Two failure messages: one naming a missing destination root gets a summary asking to reconnect
// the drive; any other gets the full error text as its summary.
TEST(ModelHistory, AVerificationTheBridgeRefusesStaysAsAWarningRow) {
    ModelHarness h;
    CardSessionModel& model = withRows(h, kOne, {});
    struct Case {
        std::string message;
        std::string summary;
    };
    const std::vector<Case> cases{
        {"Destination Root Not Found: /quivane-absent/two",
         "Destination not found — reconnect the drive and try again"},
        {"run not found: run-7", "engine_error: run not found: run-7"},
    };
    for (const Case& c : cases) {
        h.bridge->on.verifyRunDestination.fails(BridgeClientError::bridgeFailure("engine_error", c.message));
        model.verifyHistoryRun(run("run-7", 1), RunReceiptDestination{"dest-1", "Shuttle", 0, kTwo, 3, 3});
        // Taken right after the call, before the failure arrives, to show the failing row is kept
        // and turned into a warning, not replaced.
        const std::string rowId = model.rows().back().id;
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.footerStatus() == "Verification failed to start"; }, 5000));
        const CardRow& row = model.rows().back();
        EXPECT_EQ(row.id, rowId);
        EXPECT_EQ(row.state, CardRowState::warning);
        EXPECT_EQ(row.issueSummary, c.summary);
        // The help text always holds the full error, whichever summary is shown.
        EXPECT_EQ(row.issueSummaryHelp, "engine_error: " + c.message);
        EXPECT_EQ(row.issueTone, NativeIssueTone::failed);
        EXPECT_EQ(model.bridgeMessage(), QString::fromStdString("engine_error: " + c.message));
        EXPECT_FALSE(model.startingRowIds().contains(rowId));
        // Cleared so the second case's wait cannot pass on the first case's footer.
        model.setFooterStatus(QString());
    }
}

}  // namespace
}  // namespace quivane::app::testing
