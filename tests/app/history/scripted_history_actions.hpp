// HistoryActions whose every request waits until the test answers it, so a test decides the order in which
// overlapping requests finish. Requests are kept in the order they were made.
#pragma once

#include "app/history/history_actions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quivane::app::test {

// Builds a run row with fixed cam, card and project fields, so a test varies only the id, start
// time and status; the defaults give a completed run started at 100.
inline IngestRunRow historyRun(std::string id, std::int64_t startedAt = 100, std::string status = "completed") {
    IngestRunRow row;
    row.id = std::move(id);
    row.startedAt = startedAt;
    row.status = std::move(status);
    row.camId = "cam-1";
    row.camName = "Cam A";
    row.cardId = "card-1";
    row.cardSubfolder = "Card 1";
    row.projectId = "project-1";
    return row;
}

// With the defaults all 3 files are verified; passing a smaller verified count gives a partly
// verified destination.
inline RunReceiptDestination receiptDestination(std::string id, std::int64_t verified = 3, std::int64_t total = 3) {
    return {id, "Drive " + id, 0, "/Volumes/" + id, verified, total};
}

// A receipt counting 3 new copies out of 3 for the run, with the given destinations.
inline RunReceipt receiptWith(std::vector<RunReceiptDestination> destinations) {
    RunReceipt receipt;
    receipt.newCopied = 3;
    receipt.totalForRun = 3;
    receipt.destinations = std::move(destinations);
    return receipt;
}

// Each callback in the HistoryActions it hands out only records its request and completion. The
// test answers later by index, in any order, through the answer methods.
class ScriptedHistoryActions {
public:
    struct RowsCall {
        HistoryRowsRequest request;
        HistoryScope scope;
        HistoryCompletion<std::vector<IngestRunRow>> done;
        // Set before the completion runs, so answering one request twice fails the test.
        bool answered = false;
    };
    template <class T>
    struct RunCall {
        IngestRunRow row;
        HistoryCompletion<T> done;
        bool answered = false;
        bool withWarnings = false;  // a receipt asked with the run's warnings
    };

    // The lambdas capture this, so this object must outlive the returned actions and every request
    // made through them.
    HistoryActions actions(ProjectSelectionModel* projects = nullptr) {
        HistoryActions made;
        made.loadRows = [this](HistoryRowsRequest request, HistoryScope scope,
                               HistoryCompletion<std::vector<IngestRunRow>> done) {
            rows.push_back({request, scope, std::move(done)});
        };
        made.loadReceipt = [this](const IngestRunRow& row, HistoryCompletion<RunReceipt> done) {
            receipts.push_back({row, std::move(done)});
            // Records the peak number of unanswered receipt requests; for example, two requests
            // before any answer make it 2.
            maxOutstandingReceipts = std::max(maxOutstandingReceipts, outstandingReceipts());
        };
        made.loadReceiptWithWarnings = [this](const IngestRunRow& row, HistoryCompletion<RunReceipt> done) {
            receipts.push_back({row, std::move(done), false, true});
            maxOutstandingReceipts = std::max(maxOutstandingReceipts, outstandingReceipts());
        };
        made.loadReportData = [this](const IngestRunRow& row, HistoryCompletion<ReportData> done) {
            reports.push_back({row, std::move(done)});
        };
        // Verification gets no completion; only the (run id, destination id) pair is kept.
        made.verifyDestination = [this](const IngestRunRow& row, const RunReceiptDestination& destination) {
            verified.emplace_back(row.id, destination.destinationId);
        };
        made.projectSelectionModel = projects;
        return made;
    }

    void answerRows(std::size_t index, BridgeResult<std::vector<IngestRunRow>> result) {
        // An ASSERT failure here returns only from this helper, not from the calling test.
        ASSERT_LT(index, rows.size());
        ASSERT_FALSE(rows[index].answered);
        rows[index].answered = true;
        // The completion is copied before it runs because it may make a new request, and push_back
        // can reallocate rows and invalidate rows[index].
        auto done = rows[index].done;
        done(std::move(result));
    }
    void answerReceipt(std::size_t index, BridgeResult<RunReceipt> result) {
        ASSERT_LT(index, receipts.size());
        ASSERT_FALSE(receipts[index].answered);
        receipts[index].answered = true;
        auto done = receipts[index].done;
        done(std::move(result));
    }
    void answerReport(std::size_t index, BridgeResult<ReportData> result) {
        ASSERT_LT(index, reports.size());
        ASSERT_FALSE(reports[index].answered);
        reports[index].answered = true;
        auto done = reports[index].done;
        done(std::move(result));
    }
    int outstandingReceipts() const {
        int count = 0;
        for (const auto& call : receipts)
            count += call.answered ? 0 : 1;
        return count;
    }
    // Run ids in request order, including requests already answered.
    std::vector<std::string> receiptRunIds() const {
        std::vector<std::string> ids;
        for (const auto& call : receipts)
            ids.push_back(call.row.id);
        return ids;
    }

    std::vector<RowsCall> rows;
    std::vector<RunCall<RunReceipt>> receipts;
    std::vector<RunCall<ReportData>> reports;
    std::vector<std::pair<std::string, std::string>> verified;
    // Never lowered when receipts are answered, so it keeps the highest count seen.
    int maxOutstandingReceipts = 0;
};

// Wraps a message as an invalid-payload bridge error, for answering a request with a failure.
inline BridgeClientError historyError(const char* message) { return BridgeClientError::invalidPayload(message); }

}  // namespace quivane::app::test
