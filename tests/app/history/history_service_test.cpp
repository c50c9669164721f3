// The history service against a scripted bridge: run lists by scope, clearing, receipts, report data, a client that
// cannot be opened, and verifications handed to the card window.
#include <gtest/gtest.h>

#include "app/history/history_service.hpp"
#include "tests/app/support/await_result.hpp"
#include "tests/app/support/fake_bridge.hpp"
#include "tests/app/history/scripted_history_actions.hpp"

namespace quivane::app::testing {
namespace {

// Roots below a folder that does not exist; the scripted engine files each under its text without a trailing "/".
const std::string kOne = "/quivane-absent/one";
// kTwo is the second root wherever a test needs two distinct destinations; the scripted
// destinationStatus in the harness names its project with exactly this text, so kOne and kTwo
// always map to two different project ids.
const std::string kTwo = "/quivane-absent/two";

// Builds a run through the shared historyRun helper and then overrides only its project id. The
// default files every run under kOne; passing std::nullopt gives a run with no project id, which
// the receipt and report tests use to reach the path fallback.
IngestRunRow run(std::string id, std::int64_t startedAt, std::optional<std::string> projectId = kOne) {
    IngestRunRow row = test::historyRun(std::move(id), startedAt);
    row.projectId = std::move(projectId);
    return row;
}

// Reduces rows to their ids in order, so one vector comparison checks both which runs came back
// and the order they came back in.
std::vector<std::string> ids(const std::vector<IngestRunRow>& rows) {
    std::vector<std::string> result;
    for (const IngestRunRow& row : rows)
        result.push_back(row.id);
    return result;
}

// Gathers the JSON arguments of every recorded call to one bridge operation, in call order.
// Comparing the result checks the number of calls, their order and what each one sent.
std::vector<Json> arguments(const quivane::test::FakeBridge& bridge, const std::string& operation) {
    std::vector<Json> result;
    for (const auto& call : bridge.calls(operation))
        result.push_back(call.arguments);
    return result;
}

// A service over a scripted bridge whose card window copies to `roots`; `opens` says whether its client opens.
struct ServiceHarness {
    // The fake is shared: the opener below hands out this same object as the BridgeOperations
    // client, so scripts set on bridge->on and calls read back from bridge->calls() both see
    // exactly what the service did.
    std::shared_ptr<quivane::test::FakeBridge> bridge = std::make_shared<quivane::test::FakeBridge>();
    std::vector<std::string> roots;
    // Read by the opener on every attempt, so a test can flip it between operations to make the
    // next opening fail or succeed.
    bool opens = true;
    // Counts every call to the opener, failed ones included, so a test can tell whether the
    // service reused its client or asked for a new one.
    int openings = 0;
    // Each opening either fails with contextCreateFailed or returns the shared fake; the lambda
    // captures this, so it reads the harness's current opens flag at call time, not at
    // construction.
    HistoryService service{[this]() -> BridgeResult<std::shared_ptr<BridgeOperations>> {
        ++openings;
        // contextCreateFailed is the failure whose description the client test below expects to
        // read "Bridge is not ready" for every operation.
        if (!opens) return std::unexpected(BridgeClientError::contextCreateFailed());
        // Converts the shared_ptr<FakeBridge> to a shared_ptr<BridgeOperations> that shares
        // ownership with the harness, so the service and the test hold one object.
        return std::shared_ptr<BridgeOperations>(bridge);
    }};

    // The roots default to the single root kOne and are moved into the member; the card-window
    // callback returns that member by value on each call, so reassigning h.roots later changes
    // what the service sees next time.
    explicit ServiceHarness(std::vector<std::string> destinationRoots = {kOne}) : roots(std::move(destinationRoots)) {
        service.setDestinationRoots([this] { return roots; });
        // Scripts destinationStatus to name a project from the root's text: an empty root gets no
        // project id, any other root its text with one trailing slash removed. For example
        // "/quivane-absent/one/" and "/quivane-absent/one" both yield kOne, which is how one
        // folder written two ways collapses into one project.
        bridge->on.destinationStatus.answers([](const std::string& root) {
            DestinationStatus status;
            if (!root.empty()) status.projectId = root.ends_with('/') ? root.substr(0, root.size() - 1) : root;
            return BridgeResult<DestinationStatus>(status);
        });
    }

    // Blocks on the await helper until the service's completion fires, turning the asynchronous
    // listHistoryRows into a plain BridgeResult the assertions can read.
    BridgeResult<std::vector<IngestRunRow>> list(HistoryScope scope) {
        return await<std::vector<IngestRunRow>>([&](auto done) { service.listHistoryRows(scope, done); });
    }
    // Same as list, for clearHistoryRows and its ClearIngestRunsResult.
    BridgeResult<ClearIngestRunsResult> clear() {
        return await<ClearIngestRunsResult>([&](auto done) { service.clearHistoryRows(done); });
    }
};

TEST(HistoryService, AllDestinationsIsOneCallInTheEnginesOrderWithoutRepeats) {
    ServiceHarness h({kOne, kTwo});
    // The engine's rows repeat run-b. The expected result keeps the engine's order and drops the
    // later run-b (started at 99), so this scope de-duplicates by id but does not sort by start
    // time.
    h.bridge->on.listIngestRuns.returns({run("run-b", 10), run("run-a", 30), run("run-b", 99), run("run-c", 20)});

    auto rows = h.list(HistoryScope::allDestinations);
    ASSERT_TRUE(rows) << rows.error().description();
    EXPECT_EQ(ids(*rows), (std::vector<std::string>{"run-b", "run-a", "run-c"}));
    EXPECT_EQ(rows->at(0).startedAt, 10);  // the first of a repeated id stays
    // All destinations is one listIngestRuns call with an empty JSON object, so no project filter
    // is sent even though two roots are configured.
    EXPECT_EQ(arguments(*h.bridge, "listIngestRuns"), std::vector<Json>{Json::object()});
}

TEST(HistoryService, CurrentDestinationAsksEachProjectOnceAndSortsNewestFirst) {
    // The card row and the first folder source copy to one folder, written two ways.
    ServiceHarness h({kOne, kOne + "/", kTwo});
    // Answers per project: kOne gets run-a and run-c under kOne, every other project gets run-b
    // and a second run-a, both tagged kTwo.
    h.bridge->on.listIngestRuns.answers([](const std::optional<std::string>& project) {
        if (project == kOne) return BridgeResult<std::vector<IngestRunRow>>({run("run-a", 50), run("run-c", 10)});
        return BridgeResult<std::vector<IngestRunRow>>({run("run-b", 50, kTwo), run("run-a", 50, kTwo)});
    });

    // Roots kOne, kOne + "/" and kTwo give projects kOne, kOne, kTwo, so two listIngestRuns calls.
    // The merged rows run-a(50), run-c(10), run-b(50), run-a(50) sort to run-b, run-a, run-c:
    // newest first, and the tie at 50 broken by the greater id.
    auto rows = h.list(HistoryScope::currentDestination);
    ASSERT_TRUE(rows) << rows.error().description();
    // Equal start times put the greater id first; the repeated run-a keeps the first project's row.
    EXPECT_EQ(ids(*rows), (std::vector<std::string>{"run-b", "run-a", "run-c"}));
    // Checks which run-a survived: the one read first, from kOne, not kTwo's copy.
    EXPECT_EQ(rows->at(1).projectId, kOne);
    // The engine names each root's project; the app computes none of its own.
    EXPECT_EQ(arguments(*h.bridge, "destinationStatus"),
              (std::vector<Json>{Json{{"destinationRoot", kOne}}, Json{{"destinationRoot", kOne + "/"}},
                                 Json{{"destinationRoot", kTwo}}}));
    // listIngestRuns is called once per distinct project, in the order the roots first produce
    // them; the repeated kOne is not asked twice.
    EXPECT_EQ(arguments(*h.bridge, "listIngestRuns"),
              (std::vector<Json>{Json{{"projectId", kOne}}, Json{{"projectId", kTwo}}}));

    // A failing call ends the list with its error, and what was read before it is dropped.
    h.bridge->on.listIngestRuns.answers([](const std::optional<std::string>& project) {
        // kOne still answers; only kTwo, the second project asked, fails.
        if (project == kOne) return BridgeResult<std::vector<IngestRunRow>>({run("run-a", 50)});
        return BridgeResult<std::vector<IngestRunRow>>(
            std::unexpect, BridgeClientError::bridgeFailure("engine_error", "catalog is locked"));
    });
    // Although kOne returned run-a before the failure, the result carries only the error.
    auto failed = h.list(HistoryScope::currentDestination);
    ASSERT_FALSE(failed);
    // The description joins the bridge failure's code and message with ": ".
    EXPECT_EQ(failed.error().description(), "engine_error: catalog is locked");
}

TEST(HistoryService, TheCurrentDestinationIsAskedOfTheCardWindowEachTime) {
    ServiceHarness h({kTwo});
    // currentDestinationRoots calls the callback the harness installed, so each call reflects
    // h.roots as it stands, with no re-registration needed.
    EXPECT_EQ(h.service.currentDestinationRoots(), std::vector<std::string>{kTwo});
    h.roots = {kOne};
    EXPECT_EQ(h.service.currentDestinationRoots(), std::vector<std::string>{kOne});

    // A root the engine cannot resolve adds no project; a status that fails ends the list with its error.
    h.roots = {"", kTwo};
    // projectIDsOf is static and takes the bridge directly: for roots "" and kTwo the scripted
    // status names no project for "" and kTwo for the other, so one id comes back.
    EXPECT_EQ(HistoryService::projectIDsOf(*h.bridge, h.roots), std::vector<std::string>{kTwo});
    // From here every destinationStatus call fails with this error.
    h.bridge->on.destinationStatus.fails(BridgeClientError::bridgeFailure("engine_error", "catalog is locked"));
    auto failed = h.list(HistoryScope::currentDestination);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "engine_error: catalog is locked");
    // The failing status ends the list before any listIngestRuns call is made.
    EXPECT_TRUE(h.bridge->calls("listIngestRuns").empty());

    // Without a card window, the current destination has no runs and asks for none.
    auto lone = std::make_shared<quivane::test::FakeBridge>();
    // This service is built with only an opener; setDestinationRoots is never called on it.
    HistoryService alone([lone]() -> BridgeResult<std::shared_ptr<BridgeOperations>> {
        return std::shared_ptr<BridgeOperations>(lone);
    });
    // Without a roots callback the current destination has no roots at all.
    EXPECT_TRUE(alone.currentDestinationRoots().empty());
    auto rows = await<std::vector<IngestRunRow>>(
        [&](auto done) { alone.listHistoryRows(HistoryScope::currentDestination, done); });
    ASSERT_TRUE(rows) << rows.error().description();
    EXPECT_TRUE(rows->empty());
    // calls() with no operation name lists every recorded call, so empty means neither
    // destinationStatus nor listIngestRuns was sent.
    EXPECT_TRUE(lone->calls().empty());
}

TEST(HistoryService, ClearClearsTheProjectsTheListShowsInOrderUntilOneFails) {
    ServiceHarness h({kOne, kTwo});
    // Each project reports its own first field (100 for kOne, 200 for kTwo) and the same 2 and 1
    // for the other two.
    h.bridge->on.clearIngestRuns.answers([](const std::string& project) {
        return BridgeResult<ClearIngestRunsResult>(ClearIngestRunsResult{project == kOne ? 100 : 200, 2, 1});
    });

    auto cleared = h.clear();
    ASSERT_TRUE(cleared) << cleared.error().description();
    // The second and third fields are summed over both projects (2 + 2, 1 + 1); the first is 200
    // rather than 100 + 200, so it is not summed, and the expected value is kTwo's.
    EXPECT_EQ(*cleared, (ClearIngestRunsResult{200, 4, 2}));
    // The clears go to the projects in root order, kOne before kTwo.
    EXPECT_EQ(arguments(*h.bridge, "clearIngestRuns"),
              (std::vector<Json>{Json{{"projectId", kOne}}, Json{{"projectId", kTwo}}}));

    // From here every clearIngestRuns call fails.
    h.bridge->on.clearIngestRuns.fails(BridgeClientError::bridgeFailure("engine_error", "disk I/O error"));
    auto failed = h.clear();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "engine_error: disk I/O error");
    // Three calls in all: two from the first clear and one from the failing clear, which stopped
    // at kOne.
    EXPECT_EQ(h.bridge->calls("clearIngestRuns").size(), 3u);  // the second project was not tried
}

TEST(HistoryService, WithoutAClientEveryOperationSaysSoAndTheNextOneTriesAgain) {
    ServiceHarness h;
    // Set after construction and before any operation, so the very first opening already fails.
    h.opens = false;
    const std::string notReady = "Bridge is not ready";
    // The failure to open is reported with the same text whichever operation asked.
    EXPECT_EQ(h.list(HistoryScope::allDestinations).error().description(), notReady);
    EXPECT_EQ(h.clear().error().description(), notReady);
    // Receipts and report data need the client too and fail the same way, sending nothing.
    EXPECT_EQ(await<RunReceipt>([&](auto done) { h.service.runReceipt(run("r", 1), done); }).error().description(),
              notReady);
    EXPECT_EQ(await<ReportData>([&](auto done) { h.service.reportData(run("r", 1), done); }).error().description(),
              notReady);
    // While the opener failed, no operation reached the fake at all.
    EXPECT_TRUE(h.bridge->calls().empty());

    // Once the client opens it is kept: it is opened once for every later operation.
    h.opens = true;
    // The baseline hides however many failed attempts came before, so the check below counts only
    // new openings.
    const int failedOpenings = h.openings;
    ASSERT_TRUE(h.list(HistoryScope::allDestinations));
    ASSERT_TRUE(h.clear());
    // Exactly one more opening served both list and clear, so the service keeps an opened client
    // rather than opening one per operation.
    EXPECT_EQ(h.openings, failedOpenings + 1);
}

TEST(HistoryService, ReceiptNamesTheRunsProjectIdElseItsPathAsItStands) {
    ServiceHarness h;
    RunReceipt receipt;
    receipt.runId = "run-1";
    // Every runReceipt call answers with this receipt, so each case checks what was sent rather
    // than what came back.
    h.bridge->on.runReceipt.returns(receipt);

    struct Case {
        std::optional<std::string> projectId;
        std::optional<std::string> projectPath;
        std::optional<std::string> sent;  // nothing: no call, the error instead
    };
    // Three cases: a project id wins over a different path; with no id the path is sent exactly as
    // written, dot-dot segment and trailing slash included; with neither, the service fails on its
    // own.
    const std::vector<Case> cases{
        {kOne, "/elsewhere", kOne},
        {std::nullopt, "/quivane-absent/x/../y/", "/quivane-absent/x/../y/"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        IngestRunRow row = run("run-1", 1, c.projectId);
        row.projectPath = c.projectPath;
        // Counted before this case, so the no-project case can show that no call was added.
        const std::size_t before = h.bridge->calls("runReceipt").size();
        auto got = await<RunReceipt>([&](auto done) { h.service.runReceipt(row, done); });
        if (!c.sent) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().description(), "This history record has no project information.");
            EXPECT_EQ(h.bridge->calls("runReceipt").size(), before);
            continue;
        }
        ASSERT_TRUE(got) << got.error().description();
        EXPECT_EQ(*got, receipt);
        // The request always carries projectId and runId; when the run has only a path, that path
        // is sent under the projectId key.
        EXPECT_EQ(h.bridge->calls("runReceipt").back().arguments, (Json{{"projectId", *c.sent}, {"runId", "run-1"}}));
    }
    // The same run, default project kOne, asked with warnings: the request gains a warningDetails
    // field, here 5, and is otherwise identical.
    auto withWarnings = await<RunReceipt>([&](auto done) { h.service.runReceiptWithWarnings(run("run-1", 1), done); });
    ASSERT_TRUE(withWarnings) << withWarnings.error().description();
    EXPECT_EQ(h.bridge->calls("runReceipt").back().arguments,
              (Json{{"projectId", kOne}, {"runId", "run-1"}, {"warningDetails", 5}}));
}

TEST(HistoryService, ReportDataComesFromTheCatalogAloneAndLeavesTheBytesBehind) {
    ServiceHarness h;
    // A report document as the engine returns it, with empty files and destinations, deliberately
    // left unclosed so each case appends its own ending.
    const std::string body =
        R"({"run":{"id":"run-1","startedAt":5,"status":"completed","filesCopied":0,"filesSkipped":0,)"
        R"("filesFailed":0,"filesFiltered":0,"bytesCopied":0,"warnings":0,"integrityIssues":[]},)"
        R"("files":[],"destinations":[])";
    // A run known only by its path, to show the report is read the same whether the run is keyed
    // by project id or by path.
    IngestRunRow byPath = run("run-1", 5, std::nullopt);
    byPath.projectPath = kOne;
    // Two endings: one adds sidecarCodec "ProRes", the other just closes the object, for which the
    // codec is expected to stay empty.
    for (const auto& [document, codec] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {body + R"(,"sidecarCodec":"ProRes"})", "ProRes"}, {body + "}", std::nullopt}}) {
        h.bridge->on.reportDataDocument.returns(document);
        // Each document is read once for the id-keyed run and once for the path-keyed one.
        for (const IngestRunRow& row : {run("run-1", 5), byPath}) {
            auto report = await<ReportData>([&](auto done) { h.service.reportData(row, done); });
            ASSERT_TRUE(report) << report.error().description();
            EXPECT_EQ(report->run.id, "run-1");
            EXPECT_EQ(report->sidecarCodec, codec) << document;
            // The parsed ReportData does not keep the raw document in originalPayload.
            EXPECT_EQ(report->originalPayload, std::nullopt);
        }
    }

    // A failing reportDataDocument ends reportData with the bridge error unchanged.
    h.bridge->on.reportDataDocument.fails(BridgeClientError::bridgeFailure("engine_error", "run not found"));
    auto failed = await<ReportData>([&](auto done) { h.service.reportData(run("run-9", 5), done); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().description(), "engine_error: run not found");
}

TEST(HistoryService, AVerificationIsHandedToTheCardWindowAsAsked) {
    ServiceHarness h;
    // The destination's fields are positional; only destinationId matters to the check below.
    const RunReceiptDestination destination{"dest-1", "Shuttle", 0, kTwo, 3, 3};
    h.service.verifyHistoryRun(run("run-7", 1), destination);  // no card window yet: nothing happens

    std::vector<std::pair<std::string, std::string>> started;
    // setVerificationStart installs the card window's hook, which receives the run row and the
    // destination exactly as passed to verifyHistoryRun.
    h.service.setVerificationStart([&](const IngestRunRow& row, const RunReceiptDestination& asked) {
        started.emplace_back(row.id, asked.destinationId);
    });
    h.service.verifyHistoryRun(run("run-7", 1), destination);
    // One verification recorded, carrying the asked run and destination ids.
    EXPECT_EQ(started, (std::vector<std::pair<std::string, std::string>>{{"run-7", "dest-1"}}));
    // Handing a verification over makes no bridge call.
    EXPECT_TRUE(h.bridge->calls().empty());
}

}  // namespace
}  // namespace quivane::app::testing
