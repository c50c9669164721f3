// The history list's loading, clearing, receipts, verify menus and data export, with requests answered by the test.
#include "app/history/history_list_model.hpp"
#include "app/settings/defaults_keys.hpp"
#include "app/base/app_notifications.hpp"
#include "tests/app/history/scripted_history_actions.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_destination_bookmarks.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace quivane::app {
namespace {

using test::historyError;
using test::historyRun;
using test::receiptDestination;
using test::receiptWith;
using Kind = HistoryReceiptState::Kind;

// Drives a HistoryListModel through a ScriptedHistoryActions fake that records each rows, receipt,
// report and verify request, so each test answers them by index in any order it chooses, stale
// ones included. ListFixture builds the model over fake defaults and bookmarks and stubs its
// folder check, and by default starts it, leaving one list request waiting for list() to answer.
// Reloads go through the app-wide historyRowsShouldReload signal, as the rest of the app sends
// them. The tests pin down which answers are applied or dropped, when receipts are preloaded or
// read again, and what a load, a clear, a search and a data export leave behind.
std::vector<std::string> idsOf(const std::vector<IngestRunRow>& rows) {
    std::vector<std::string> ids;
    for (const IngestRunRow& row : rows)
        ids.push_back(row.id);
    return ids;
}

// Members are declared so the script, defaults and bookmarks are built before the model that is
// given them, and are destroyed after it, since members are destroyed in reverse order.
struct ListFixture {
    test::ScriptedHistoryActions script;
    test::FakeDefaultsStore defaults;
    test::FakeDestinationBookmarks bookmarks;
    std::unique_ptr<HistoryListModel> model;

    // The exporter stays null for tests that never export; with start left true a plain
    // ListFixture already has one rows request outstanding, as the first test checks.
    explicit ListFixture(HistoryDataExportStarter* exporter = nullptr, bool start = true) {
        model = std::make_unique<HistoryListModel>(script.actions(), defaults, bookmarks, exporter);
        // Every path is reported as present, so the tests do not depend on the real file system.
        model->setDirectoryExists([](const QString&) { return true; });
        if (start) model->start();
    }
    // Answers the newest list request with the rows; every receipt the preload asks for fails unless answered.
    void list(std::vector<IngestRunRow> rows) { script.answerRows(script.rows.size() - 1, std::move(rows)); }
    // The error overload answers the same newest request, for a failed load or a failed clear.
    void list(std::unexpected<BridgeClientError> error) { script.answerRows(script.rows.size() - 1, std::move(error)); }
    // The null sender stands for any part of the app asking for fresh rows; the model answers with
    // a new list request except while a clear is running.
    void reload() { emit AppNotifications::instance().historyRowsShouldReload(nullptr); }
};

TEST(HistoryList, OverlappingLoadsApplyOnlyTheNewestRequest) {
    ListFixture f;
    ASSERT_EQ(f.script.rows.size(), 1u);
    EXPECT_TRUE(f.model->isLoading());
    // A reload while the first load runs sends a second list request without waiting for the
    // first.
    f.reload();
    ASSERT_EQ(f.script.rows.size(), 2u);
    EXPECT_EQ(f.script.rows[1].request, HistoryRowsRequest::list);

    // Request 1 is answered while request 0 is still outstanding: its rows are applied and loading
    // ends.
    f.script.answerRows(1, std::vector{historyRun("new")});
    EXPECT_EQ(idsOf(f.model->rows()), std::vector<std::string>{"new"});
    EXPECT_FALSE(f.model->isLoading());
    // The older request finishes later and changes nothing, an error included.
    f.script.answerRows(0, std::vector{historyRun("old")});
    EXPECT_EQ(idsOf(f.model->rows()), std::vector<std::string>{"new"});

    // The other order: the older answer is dropped and the spinner stays for the newer one.
    f.reload();
    // Two reloads make requests 2 and 3; only request 3 is now the one awaited.
    f.reload();
    // The stale request's failure sets no error and does not end loading, because request 3 has
    // not been answered.
    f.script.answerRows(2, std::unexpected(historyError("stale")));
    EXPECT_TRUE(f.model->isLoading());
    EXPECT_FALSE(f.model->errorMessage());
    f.script.answerRows(3, std::vector{historyRun("b"), historyRun("a")});
    EXPECT_EQ(idsOf(f.model->rows()), (std::vector<std::string>{"b", "a"}));
}

TEST(HistoryList, AScopeChangeMidLoadCancelsTheEarlierLoadAndIsStored) {
    ListFixture f;
    // Nothing is stored in the fake defaults yet, so the first request is for the current
    // destination.
    EXPECT_EQ(f.script.rows[0].scope, HistoryScope::currentDestination);
    // A scope change mid-load sends a new request at once and stores the scope's word under the
    // HistoryScope key.
    f.model->setScope(HistoryScope::allDestinations);
    ASSERT_EQ(f.script.rows.size(), 2u);
    EXPECT_EQ(f.script.rows[1].scope, HistoryScope::allDestinations);
    EXPECT_EQ(f.defaults.stringValue(settings::keys::HistoryScope), "allDestinations");
    // The answer for the old scope is dropped: the list stays empty and still loading.
    f.script.answerRows(0, std::vector{historyRun("current")});
    EXPECT_TRUE(f.model->isLoading());
    EXPECT_TRUE(f.model->rows().empty());
    f.script.answerRows(1, std::vector{historyRun("everywhere")});
    EXPECT_EQ(idsOf(f.model->rows()), std::vector<std::string>{"everywhere"});

    // A new list opens in the stored scope; any other stored word opens the current destination.
    ListFixture reopened;
    // These models are built directly and never started; only the constructor's reading of the
    // stored word is checked.
    reopened.defaults.setValue(settings::keys::HistoryScope, "allDestinations");
    HistoryListModel stored(reopened.script.actions(), reopened.defaults, reopened.bookmarks, nullptr);
    EXPECT_EQ(stored.scope(), HistoryScope::allDestinations);
    // The stored word is matched exactly, so a differently cased one falls back to the current
    // destination.
    reopened.defaults.setValue(settings::keys::HistoryScope, "AllDestinations");
    HistoryListModel other(reopened.script.actions(), reopened.defaults, reopened.bookmarks, nullptr);
    EXPECT_EQ(other.scope(), HistoryScope::currentDestination);
}

TEST(HistoryList, ALoadErrorEmptiesTheListAndShowsItsText) {
    ListFixture f;
    f.list({historyRun("a")});
    // Expanding a gives the list an expanded run and a receipt state that the failed load must
    // clear.
    f.model->toggle(f.model->rows()[0]);
    f.reload();
    // The failed load empties the rows, collapses the expanded run, drops receipt states and shows
    // the error text unchanged.
    f.list(std::unexpected(historyError("Bridge is not ready")));
    EXPECT_TRUE(f.model->rows().empty());
    EXPECT_EQ(f.model->errorMessage(), "Bridge is not ready");
    EXPECT_FALSE(f.model->expandedRunID());
    EXPECT_EQ(f.model->receiptStateCount(), 0u);
    f.reload();
    EXPECT_FALSE(f.model->errorMessage());  // the next load replaces the error
}

TEST(HistoryList, AReloadDuringAClearIsIgnoredAndTheClearsListingArrives) {
    ListFixture f;
    f.list({historyRun("a"), historyRun("b")});
    EXPECT_TRUE(f.model->canClear());
    // requestClear only asks for confirmation: the request count checked after confirmClear shows
    // it sent nothing.
    f.model->requestClear();
    EXPECT_TRUE(f.model->clearConfirmationPresented());
    // Confirming sends a single clearAndList request, whose answer is the new list, and disables
    // Clear while it runs.
    f.model->confirmClear();
    EXPECT_FALSE(f.model->clearConfirmationPresented());
    ASSERT_EQ(f.script.rows.size(), 2u);
    EXPECT_EQ(f.script.rows[1].request, HistoryRowsRequest::clearAndList);
    EXPECT_TRUE(f.model->isClearing());
    EXPECT_FALSE(f.model->canClear());
    // A reload while clearing sends no request; the clear's own listing is the one awaited.
    f.reload();
    EXPECT_EQ(f.script.rows.size(), 2u);
    // The empty listing ends both clearing and loading.
    f.list({});
    EXPECT_FALSE(f.model->isClearing());
    EXPECT_FALSE(f.model->isLoading());
    EXPECT_TRUE(f.model->rows().empty());

    // "Clear log" is offered only for the current destination.
    f.model->setScope(HistoryScope::allDestinations);
    EXPECT_FALSE(f.model->canClear());
    f.model->requestClear();
    EXPECT_FALSE(f.model->clearConfirmationPresented());
}

TEST(HistoryList, AClearsSuccessEmptiesReceiptsAndVerifyMenusItsFailureKeepsThem) {
    // Runs once with a successful clear and once with a failed one, each in a fresh fixture.
    for (const bool succeeds : {true, false}) {
        ListFixture f;
        f.list({historyRun("a"), historyRun("b")});
        // The preload reads a's receipt, then b's.
        f.script.answerReceipt(0, receiptWith({receiptDestination("d1")}));
        f.script.answerReceipt(1, receiptWith({receiptDestination("d2")}));
        // Expanding a asks for its receipt again as request 2, this one for the open receipt.
        f.model->toggle(f.model->rows()[0]);
        f.script.answerReceipt(2, receiptWith({receiptDestination("d1")}));
        ASSERT_EQ(f.model->receiptState("a").kind, Kind::loaded);
        // One verify list each for a and b, filled by the preload.
        ASSERT_EQ(f.model->verificationDestinationCount(), 2u);

        // confirmClear is called without requestClear, and the clear still starts; list() then
        // answers its clearAndList request.
        f.model->confirmClear();
        if (succeeds) {
            // After a successful clear every receipt state and verify list is dropped, b's too
            // although b is still listed.
            f.list({historyRun("b")});
            EXPECT_EQ(f.model->receiptStateCount(), 0u);
            EXPECT_EQ(f.model->verificationDestinationCount(), 0u);
            EXPECT_EQ(idsOf(f.model->rows()), std::vector<std::string>{"b"});
            EXPECT_EQ(f.script.receipts.size(), 3u);  // no preload after a clear
        } else {
            // A failed clear keeps the receipts and verify lists but empties the rows and shows
            // the error.
            f.list(std::unexpected(historyError("engine_error: disk gone")));
            EXPECT_EQ(f.model->receiptState("a").kind, Kind::loaded);
            EXPECT_EQ(f.model->verificationDestinationCount(), 2u);
            EXPECT_EQ(f.model->errorMessage(), "engine_error: disk gone");
            EXPECT_TRUE(f.model->rows().empty());
        }
        // In both outcomes the expanded run is collapsed and clearing ends.
        EXPECT_FALSE(f.model->expandedRunID());
        EXPECT_FALSE(f.model->isClearing());
    }
}

TEST(HistoryList, ALoadPrunesWhatNoLongerBelongsToAListedFinishedRun) {
    ListFixture f;
    IngestRunRow verify = historyRun("v");
    // A run of kind verify is never preloaded; its receipt is read only when it is expanded.
    verify.kind = "verify";
    f.list({historyRun("a"), historyRun("b"), verify});
    f.script.answerReceipt(0, receiptWith({receiptDestination("d1")}));
    f.script.answerReceipt(1, receiptWith({receiptDestination("d1")}));
    EXPECT_EQ(f.script.receiptRunIds(), (std::vector<std::string>{"a", "b"}));  // never the verify run
    // Expanding v reads its receipt as request 2, which gives v a verify list.
    f.model->toggle(verify);
    f.script.answerReceipt(2, receiptWith({receiptDestination("d1")}));
    ASSERT_NE(f.model->verificationDestinations("v"), nullptr);  // from its receipt
    // a is expanded last, so the reload below finds a open while it leaves the list.
    f.model->toggle(f.model->rows()[0]);
    f.script.answerReceipt(3, receiptWith({}));

    // a is gone, b is running now, v stays a verify run.
    f.reload();
    // a is missing and b is now running, so neither is a listed finished run; v is still listed
    // but its receipt is closed.
    f.list({historyRun("b", 100, "running"), verify});
    EXPECT_FALSE(f.model->expandedRunID());  // a left the list: collapsed
    EXPECT_FALSE(f.model->hasReceiptState("a"));
    EXPECT_FALSE(f.model->hasReceiptState("b"));
    // A closed receipt is read again when next opened: a later run may have replaced one of its copies since.
    EXPECT_FALSE(f.model->hasReceiptState("v"));
    EXPECT_EQ(f.model->verificationDestinations("a"), nullptr);
    EXPECT_EQ(f.model->verificationDestinations("b"), nullptr);
    EXPECT_EQ(f.model->verificationDestinations("v"), nullptr);
}

TEST(HistoryList, AnOpenReceiptIsReadAgainAfterEveryReload) {
    ListFixture f;
    f.list({historyRun("a")});
    f.script.answerReceipt(0, receiptWith({receiptDestination("d1")}));
    f.model->toggle(f.model->rows()[0]);
    // The open receipt is request 1, separate from the preload's request 0 for the same run.
    f.script.answerReceipt(1, receiptWith({receiptDestination("d1")}));
    ASSERT_EQ(f.model->receiptState("a").kind, Kind::loaded);
    EXPECT_FALSE(f.script.receipts[0].withWarnings);  // the preload needs the destinations only
    EXPECT_TRUE(f.script.receipts[1].withWarnings);   // the open receipt shows the warnings too
    EXPECT_TRUE(f.script.reports.empty());            // and never reads the run's report data for them

    f.reload();
    // The same row comes back, so a stays expanded and its open receipt is read again.
    f.list({historyRun("a")});
    QCoreApplication::processEvents();  // the forced refresh starts after the list is applied
    ASSERT_EQ(f.script.receipts.size(), 3u);
    EXPECT_EQ(f.model->receiptState("a").kind, Kind::loading);
    // The new answer differs in counts and warnings, so the equality shows it replaced the first
    // receipt.
    RunReceipt updated = receiptWith({receiptDestination("d1", 5, 5)});
    updated.warningGroups = groupedReportWarnings({{"A001.mov", "name_collision_resolved", "renamed"}});
    f.script.answerReceipt(2, updated);
    EXPECT_EQ(f.model->receiptState("a").receipt, updated);
}

TEST(HistoryList, AReceiptIsAskedOnceLoadedAgainAfterAFailureAndNeverForARunningRun) {
    ListFixture f;
    const IngestRunRow running = historyRun("r", 300, "running");
    f.list({running, historyRun("a"), historyRun("b")});
    // Only the finished runs a and b get a preload request; the running r gets none.
    const std::size_t preloads = 2;
    // Both preloads fail; the next steps show a and b are still asked for when expanded.
    f.script.answerReceipt(0, std::unexpected(historyError("gone")));
    f.script.answerReceipt(1, std::unexpected(historyError("gone")));

    f.model->toggle(running);
    EXPECT_EQ(f.model->expandedRunID(), "r");
    EXPECT_EQ(f.script.receipts.size(), preloads);  // a running run shows no receipt
    EXPECT_FALSE(f.model->hasReceiptState("r"));

    // a is taken from the model's rows so toggle is given the row the list holds.
    const IngestRunRow a = f.model->rows()[1];
    f.model->toggle(a);  // r collapses, a expands
    EXPECT_EQ(f.model->expandedRunID(), "a");
    ASSERT_EQ(f.script.receipts.size(), preloads + 1);
    EXPECT_EQ(f.model->receiptState("a").kind, Kind::loading);
    f.script.answerReceipt(preloads, receiptWith({receiptDestination("d1")}));
    EXPECT_EQ(f.model->receiptState("a").kind, Kind::loaded);
    // Expanding replaces the preload's empty verify list with the receipt's destinations.
    ASSERT_NE(f.model->verificationDestinations("a"), nullptr);
    EXPECT_EQ(f.model->verificationDestinations("a")->size(), 1u);
    // Collapsing and expanding a again reuses its loaded receipt without a request.
    f.model->toggle(a);
    EXPECT_FALSE(f.model->expandedRunID());
    f.model->toggle(a);
    EXPECT_EQ(f.script.receipts.size(), preloads + 1);  // loaded: not asked again

    const IngestRunRow b = f.model->rows()[2];
    f.model->toggle(b);
    // A failed receipt is asked again on each expansion: collapse then expand adds one more
    // request.
    f.script.answerReceipt(preloads + 1, std::unexpected(historyError("engine_error: no rows")));
    EXPECT_EQ(f.model->receiptState("b").kind, Kind::failed);
    EXPECT_EQ(f.model->receiptState("b").failure, "engine_error: no rows");
    f.model->toggle(b);
    f.model->toggle(b);
    EXPECT_EQ(f.script.receipts.size(), preloads + 3);  // failed: asked again
}

TEST(HistoryList, ThePreloadAsksOneReceiptAtATimeSkippingKnownRuns) {
    ListFixture f;
    IngestRunRow verify = historyRun("v");
    verify.kind = "verify";
    // Of five rows, the running r and the verify run v are never preloaded.
    f.list({historyRun("a"), historyRun("r", 100, "running"), verify, historyRun("b"), historyRun("c")});
    // One receipt is asked at a time; the next is asked only when this one is answered.
    ASSERT_EQ(f.script.receiptRunIds(), std::vector<std::string>{"a"});
    f.script.answerReceipt(0, std::unexpected(historyError("gone")));
    ASSERT_NE(f.model->verificationDestinations("a"), nullptr);
    EXPECT_TRUE(f.model->verificationDestinations("a")->empty());  // [] on error
    EXPECT_EQ(f.script.receiptRunIds(), (std::vector<std::string>{"a", "b"}));
    // c gets its entry from elsewhere (its expanded receipt) before the preload reaches it.
    f.model->toggle(f.model->rows()[4]);
    // c is answered first and gets its entry, so when b's answer arrives the preload passes over
    // c.
    f.script.answerReceipt(2, receiptWith({receiptDestination("d9")}));
    f.script.answerReceipt(1, receiptWith({receiptDestination("d1"), receiptDestination("d2")}));
    EXPECT_EQ(f.script.receiptRunIds(), (std::vector<std::string>{"a", "b", "c"}));  // c skipped by the preload
    EXPECT_EQ(f.model->verificationDestinations("b")->size(), 2u);
    EXPECT_EQ(f.script.maxOutstandingReceipts, 2);  // the preload's one, plus the expanded receipt

    // A second load does not ask again for runs that already have an entry.
    f.reload();
    // Only d lacks an entry, so this load asks for d's receipt alone, as request 3.
    f.list({historyRun("a"), historyRun("b"), historyRun("c"), historyRun("d")});
    EXPECT_EQ(f.script.receiptRunIds(), (std::vector<std::string>{"a", "b", "c", "d"}));
    // A run that left the list meanwhile stores nothing.
    f.reload();
    // d's answer arrives after a reload that dropped d from the list, so nothing is stored for it.
    f.list({historyRun("a")});
    f.script.answerReceipt(3, receiptWith({receiptDestination("d1")}));
    EXPECT_EQ(f.model->verificationDestinations("d"), nullptr);
}

TEST(HistoryList, TheSearchFiltersOnEveryKeystrokeWithoutAskingTheEngine) {
    ListFixture f;
    IngestRunRow cafe = historyRun("1");
    // The plain search word cafe has to find the camera named Café.
    cafe.camName = "Café";
    // Run 2 differs from run 1 only in status and name, so the word warnings can find it only
    // through its status.
    IngestRunRow warned = historyRun("2", 100, "completed_with_warnings");
    warned.camName = "B";
    f.list({cafe, warned});
    // Counts every request so far, to show that filtering sends none.
    const std::size_t asked = f.script.rows.size() + f.script.receipts.size();
    f.model->setSearchText("cafe");
    EXPECT_EQ(f.model->filteredRows(), std::vector<int>{0});
    // The surrounding spaces do not stop the match.
    f.model->setSearchText("  warnings ");
    EXPECT_EQ(f.model->filteredRows(), std::vector<int>{1});
    f.model->setSearchText("nothing");
    EXPECT_TRUE(f.model->filteredRows().empty());
    EXPECT_EQ(f.model->emptyHeadline(), "No matching records");
    EXPECT_FALSE(f.model->emptyHint());
    // An empty search shows every row again, in list order.
    f.model->setSearchText("");
    EXPECT_EQ(f.model->filteredRows(), (std::vector<int>{0, 1}));
    EXPECT_EQ(f.script.rows.size() + f.script.receipts.size(), asked);

    // The empty state: the hint only for the current destination without a search.
    EXPECT_EQ(f.model->emptyHeadline(), "No offload records for this destination folder");
    EXPECT_TRUE(f.model->emptyHint());
    // With all destinations the headline stays generic even without a search, and there is no
    // hint.
    f.model->setScope(HistoryScope::allDestinations);
    EXPECT_EQ(f.model->emptyHeadline(), "No matching records");
    EXPECT_FALSE(f.model->emptyHint());
}

TEST(HistoryList, ASearchThatHidesTheExpandedRunKeepsItExpanded) {
    ListFixture f;
    IngestRunRow other = historyRun("2");
    other.camName = "Other";
    f.list({historyRun("1"), other});
    f.model->toggle(f.model->rows()[0]);
    // The search hides run 1 but leaves it expanded, so clearing the search shows it still open.
    f.model->setSearchText("other");
    EXPECT_EQ(f.model->filteredRows(), std::vector<int>{1});
    EXPECT_EQ(f.model->expandedRunID(), "1");
    f.model->setSearchText("");
    EXPECT_EQ(f.model->expandedRunID(), "1");
}

// Records each export the model starts and keeps only the latest completion, which the test calls
// to end that export.
class FakeDataExport final : public HistoryDataExportStarter {
public:
    void exportData(const IngestRunRow& row, HistoryDataExportFormat format, HistoryReportDataLoader loader,
                    HistoryExportDone done) override {
        // Stores only whether a report loader was passed, not the loader itself.
        calls.push_back({row.id, format, static_cast<bool>(loader)});
        pending = std::move(done);
    }
    struct Call {
        std::string runId;
        HistoryDataExportFormat format;
        bool hasLoader;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    HistoryExportDone pending;
};

TEST(HistoryList, DataExportStartsForFinishedRunsAndAlertsOnFailure) {
    FakeDataExport exporter;
    ListFixture f(&exporter);
    // A running run starts no export.
    f.model->exportData(historyRun("r", 100, "running"), HistoryDataExportFormat::csv);
    EXPECT_TRUE(exporter.calls.empty());

    f.model->exportData(historyRun("a"), HistoryDataExportFormat::json);
    ASSERT_EQ(exporter.calls.size(), 1u);
    EXPECT_EQ(exporter.calls[0], (FakeDataExport::Call{"a", HistoryDataExportFormat::json, true}));
    // An empty optional ends the export as cancelled; neither it nor a saved path below shows an
    // alert.
    exporter.pending(std::optional<QString>());  // cancelled: nothing shown
    EXPECT_FALSE(f.model->dataExportAlert());
    f.model->exportData(historyRun("a"), HistoryDataExportFormat::csv);
    exporter.pending(QString("/tmp/x.csv"));
    EXPECT_FALSE(f.model->dataExportAlert());
    f.model->exportData(historyRun("a"), HistoryDataExportFormat::csv);
    // An error string is shown inside a fixed failure title and message.
    exporter.pending(std::unexpected(QString("Report data was not a JSON object.")));
    ASSERT_TRUE(f.model->dataExportAlert());
    EXPECT_EQ(f.model->dataExportAlert()->title, "Data export failed");
    EXPECT_EQ(f.model->dataExportAlert()->message, "Could not export the data: Report data was not a JSON object.");
    f.model->dismissDataExportAlert();
    EXPECT_FALSE(f.model->dataExportAlert());

    // Verify goes straight to the actions.
    f.model->verifyDestination(historyRun("a"), receiptDestination("d1"));
    EXPECT_EQ(f.script.verified, (std::vector<std::pair<std::string, std::string>>{{"a", "d1"}}));
}

TEST(HistoryList, ResultsArrivingAfterTheListIsGoneAreDropped) {
    auto f = std::make_unique<ListFixture>();
    test::ScriptedHistoryActions& script = f->script;
    // The model is destroyed while request 0 is outstanding; the script lives on in the fixture,
    // so its completion can still be called.
    f->model.reset();
    script.answerRows(0, std::vector{historyRun("a")});  // no crash, nothing to apply
    SUCCEED();
}

}  // namespace
}  // namespace quivane::app

namespace quivane::app {
namespace {

// Both actions answer inside the call that makes the request, so each receipt's answer arrives
// while the preload is still asking; 20000 runs check that it still reaches the end, asking each
// run once and storing one verify list per run.
TEST(HistoryList, APreloadAnsweredAtOnceWalksTheWholeListWithoutDeepening) {
    test::FakeDefaultsStore defaults;
    test::FakeDestinationBookmarks bookmarks;
    HistoryActions actions;
    std::vector<IngestRunRow> rows;
    for (int i = 0; i < 20000; ++i)
        rows.push_back(historyRun("run-" + std::to_string(i)));
    // rows is captured by reference and outlives the model.
    actions.loadRows = [&rows](HistoryRowsRequest, HistoryScope, HistoryCompletion<std::vector<IngestRunRow>> done) {
        done(rows);
    };
    int asked = 0;
    actions.loadReceipt = [&asked](const IngestRunRow&, HistoryCompletion<RunReceipt> done) {
        ++asked;
        // Each answer lists one destination, so every run gets a verify list.
        done(receiptWith({receiptDestination("d1")}));
    };
    HistoryListModel model(actions, defaults, bookmarks, nullptr);
    model.setDirectoryExists([](const QString&) { return true; });
    model.start();
    EXPECT_EQ(asked, 20000);
    EXPECT_EQ(model.verificationDestinationCount(), 20000u);
}

}  // namespace
}  // namespace quivane::app
