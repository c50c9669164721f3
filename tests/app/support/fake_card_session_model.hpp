// A card session model for the main window's tests: it records calls, holds its bootstrap until the test finishes
// it, and changes its rows and history counter on request.
#pragma once

#include "app/shell/main_content_controller.hpp"

#include <string>
#include <vector>

namespace quivane::app {

// Every completion except bootstrap's is called synchronously, before the method returns, so a
// test sees the reaction on the same stack. The calls log uses short phrases such as "list
// <scope>" or "receipt <row id>".
class FakeCardSessionModel final : public CardSessionModelPort, public HistoryOperations {
public:
    void bootstrap(std::function<void()> finished) override {
        calls.push_back("bootstrap");
        // The completion is held, not called; the window under test stays in its bootstrapping
        // state until finishBootstrap runs it.
        pendingBootstrap = std::move(finished);
    }
    std::int64_t historyRefreshSequence() const override { return sequence; }
    QList<bool> rowFolderSourceFlags() const override { return rows; }

    void listHistoryRows(HistoryScope scope, HistoryCompletion<std::vector<IngestRunRow>> done) override {
        calls.push_back("list " + historyScopeRawValue(scope).toStdString());
        // Answers with listResult as it stands at the time of the call, so a test sets it before
        // triggering a listing.
        done(listResult);
    }
    void clearHistoryRows(HistoryCompletion<ClearIngestRunsResult> done) override {
        calls.push_back("clear");
        done(clearResult);
    }
    void setAsideUnreadableHistory(HistoryCompletion<std::optional<std::string>> done) override {
        calls.push_back("set aside");
        done(std::optional<std::string>());
    }
    void runReceipt(const IngestRunRow& row, HistoryCompletion<RunReceipt> done) override {
        calls.push_back("receipt " + row.id);
        done(RunReceipt{});
    }
    void runReceiptWithWarnings(const IngestRunRow& row, HistoryCompletion<RunReceipt> done) override {
        calls.push_back("receipt with warnings " + row.id);
        done(RunReceipt{});
    }
    void reportData(const IngestRunRow& row, HistoryCompletion<ReportData> done) override {
        calls.push_back("report data " + row.id);
        // Report data always fails, so any report request in these tests takes the not-ready path.
        done(std::unexpected(BridgeClientError::invalidPayload("Bridge is not ready")));
    }
    void verifyHistoryRun(const IngestRunRow& row, const RunReceiptDestination& destination) override {
        // Records only: no verification starts and there is no completion to call.
        calls.push_back("verify " + row.id + " " + destination.destinationId);
    }

    // Must follow bootstrap, because calling an empty std::function throws std::bad_function_call.
    // bridgeCameUp changes only the recorded text. The completion is moved into a local first, so
    // it can call bootstrap again and store a new one without replacing the function that is
    // running.
    void finishBootstrap(bool bridgeCameUp) {
        calls.push_back(bridgeCameUp ? "Bridge ready" : "Bridge failed to start");
        auto finished = std::move(pendingBootstrap);
        finished();
    }
    void countHistoryUp() {
        // Each call raises the counter by one, e.g. from 4 to 5, and emits the change signal.
        ++sequence;
        emit historyRefreshSequenceChanged();
    }
    void setRows(QList<bool> flags) {
        rows = std::move(flags);
        // Both signals fire, rearranged before changed, so listeners of either one see the new
        // flags.
        emit rowsRearranged();
        emit rowsChanged();
    }

    std::vector<std::string> calls;
    BridgeResult<std::vector<IngestRunRow>> listResult = std::vector<IngestRunRow>{};
    BridgeResult<ClearIngestRunsResult> clearResult = ClearIngestRunsResult{};
    std::function<void()> pendingBootstrap;
    std::int64_t sequence = 4;  // a model may start counted up already
    QList<bool> rows;
};

}  // namespace quivane::app
