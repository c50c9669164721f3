/*
 * Bundles history callbacks into a HistoryActions value, each forwarding to one HistoryOperations
 * call. Every callback captures a raw pointer to the operations, so they must outlive the returned
 * actions. A list request lists directly, while any other request clears the history first and
 * then lists it again in the same scope. The project selection model is passed through unchanged.
 */
#include "app/history/history_actions.hpp"

namespace quivane::app {

HistoryActions makeHistoryActions(HistoryOperations& operations, ProjectSelectionModel* projectSelection) {
    // Captured as a plain pointer: the callbacks neither own nor extend the lifetime of
    // operations.
    HistoryOperations* service = &operations;
    HistoryActions actions;
    actions.loadRows = [service](HistoryRowsRequest request, HistoryScope scope,
                                 HistoryCompletion<std::vector<IngestRunRow>> done) {
        if (request == HistoryRowsRequest::list) {
            service->listHistoryRows(scope, std::move(done));
            return;
        }
        // Every request other than list means clear, then list again.
        service->clearHistoryRows(
            [service, scope, done = std::move(done)](BridgeResult<ClearIngestRunsResult> cleared) {
                if (!cleared) {
                    // A failed clear reports its error to the caller and skips the list.
                    done(std::unexpected(cleared.error()));
                    return;
                }
                // The list's result, success or failure, goes to the same completion the caller
                // gave.
                service->listHistoryRows(scope, done);
            });
    };
    actions.setAsideUnreadableHistory = [service](HistoryCompletion<std::optional<std::string>> done) {
        service->setAsideUnreadableHistory(std::move(done));
    };
    actions.loadReceipt = [service](const IngestRunRow& row, HistoryCompletion<RunReceipt> done) {
        service->runReceipt(row, std::move(done));
    };
    actions.loadReceiptWithWarnings = [service](const IngestRunRow& row, HistoryCompletion<RunReceipt> done) {
        service->runReceiptWithWarnings(row, std::move(done));
    };
    actions.loadReportData = [service](const IngestRunRow& row, HistoryCompletion<ReportData> done) {
        service->reportData(row, std::move(done));
    };
    actions.verifyDestination = [service](const IngestRunRow& row, const RunReceiptDestination& destination) {
        service->verifyHistoryRun(row, destination);
    };
    // Handed through as is; the actions do not own the model.
    actions.projectSelectionModel = projectSelection;
    return actions;
}

}  // namespace quivane::app
