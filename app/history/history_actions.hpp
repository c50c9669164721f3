// HistoryActions: the only door from the history list to the rest of the application. The main window builds one
// over the history service each time the history button is pressed and hands it to the history panel.
//
// Every operation runs on the main thread; the asynchronous ones call their completion there, exactly once, with
// the result or the error of the step that failed (bridge errors and undecodable replies as they came).
#pragma once

#include "app/bridge_client/bridge_client_error.hpp"
#include "app/bridge_client/replies.hpp"
#include "app/bridge_client/report_data.hpp"
#include "app/history/history_scope.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quivane::app {

class ProjectSelectionModel;

template <class T>
using HistoryCompletion = std::function<void(BridgeResult<T>)>;

struct HistoryActions {
    // `list`: the rows of the scope. `clearAndList`: clear the current destination's log first, drop the clear's
    // result, then list as for `list`; a failed clear ends the operation with its error and lists nothing.
    std::function<void(HistoryRowsRequest, HistoryScope, HistoryCompletion<std::vector<IngestRunRow>>)> loadRows;
    std::function<void(const IngestRunRow&, HistoryCompletion<RunReceipt>)> loadReceipt;
    // The same receipt with the run's warnings (RunReceipt::warningGroups), for the receipt that shows them.
    std::function<void(const IngestRunRow&, HistoryCompletion<RunReceipt>)> loadReceiptWithWarnings;
    std::function<void(const IngestRunRow&, HistoryCompletion<ReportData>)> loadReportData;
    // Starts verifying one destination of the run again (a new verify-only row in the main window).
    std::function<void(const IngestRunRow&, const RunReceiptDestination&)> verifyDestination;
    // Sets aside a run history file the engine cannot read and begins a new one: where the old file is kept, or
    // nothing when it was readable after all and left alone.
    std::function<void(HistoryCompletion<std::optional<std::string>>)> setAsideUnreadableHistory;
    ProjectSelectionModel* projectSelectionModel = nullptr;
};

// The history operations that HistoryActions are built over (HistoryService in the application). Each runs its
// bridge call off the main thread and completes on it.
class HistoryOperations {
public:
    virtual ~HistoryOperations() = default;
    virtual void listHistoryRows(HistoryScope scope, HistoryCompletion<std::vector<IngestRunRow>> done) = 0;
    virtual void clearHistoryRows(HistoryCompletion<ClearIngestRunsResult> done) = 0;
    virtual void setAsideUnreadableHistory(HistoryCompletion<std::optional<std::string>> done) = 0;
    virtual void runReceipt(const IngestRunRow& row, HistoryCompletion<RunReceipt> done) = 0;
    virtual void runReceiptWithWarnings(const IngestRunRow& row, HistoryCompletion<RunReceipt> done) = 0;
    virtual void reportData(const IngestRunRow& row, HistoryCompletion<ReportData> done) = 0;
    virtual void verifyHistoryRun(const IngestRunRow& row, const RunReceiptDestination& destination) = 0;
};

// A fresh HistoryActions over the operations, for one opening of the history panel. `operations` must outlive it.
HistoryActions makeHistoryActions(HistoryOperations& operations, ProjectSelectionModel* projectSelection);

}  // namespace quivane::app
