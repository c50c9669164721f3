#include "app/history/history_actions.hpp"

namespace quivane::app {

HistoryActions makeHistoryActions(HistoryOperations& operations, ProjectSelectionModel* projectSelection) {
    HistoryOperations* model = &operations;
    HistoryActions actions;
    actions.loadRows = [model](HistoryRowsRequest request, HistoryScope scope,
                               HistoryCompletion<std::vector<IngestRunRow>> done) {
        if (request == HistoryRowsRequest::list) {
            model->listHistoryRows(scope, std::move(done));
            return;
        }
        model->clearHistoryRows([model, scope, done = std::move(done)](BridgeResult<ClearIngestRunsResult> cleared) {
            if (!cleared) {
                done(std::unexpected(cleared.error()));
                return;
            }
            model->listHistoryRows(scope, done);
        });
    };
    actions.loadReceipt = [model](const IngestRunRow& row, HistoryCompletion<RunReceipt> done) {
        model->runReceipt(row, std::move(done));
    };
    actions.loadReceiptWithWarnings = [model](const IngestRunRow& row, HistoryCompletion<RunReceipt> done) {
        model->runReceiptWithWarnings(row, std::move(done));
    };
    actions.loadReportData = [model](const IngestRunRow& row, HistoryCompletion<ReportData> done) {
        model->reportData(row, std::move(done));
    };
    actions.verifyDestination = [model](const IngestRunRow& row, const RunReceiptDestination& destination) {
        model->verifyHistoryRun(row, destination);
    };
    actions.projectSelectionModel = projectSelection;
    return actions;
}

}  // namespace quivane::app
