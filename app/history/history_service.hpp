// HistoryService: what the history panel and the reports read of the catalog (run lists by scope, clearing,
// receipts, report data), over a bridge client of its own, and the door through which the panel asks for a past
// run's destination to be verified again.
//
// Two things it does not own come from the card window and are installed by whoever builds both: the destinations
// the window copies to now (the current-destination scope lists and clears their runs) and the start of a
// verification, which becomes a row of that window. Until they are installed the current destination has no runs
// and a verification does nothing.
//
// A QObject on the main thread. Each operation runs its bridge call off the main thread and completes on the main
// thread, exactly once, unless the service is gone by then; bridge errors and undecodable replies complete unchanged.
// The panel's short reads (its list, a receipt, a clear) run on a pool of the service's own, so they never queue behind
// the window's long work on the global pool (cards planned, drives listed, ejects, reports probed); a run's report
// data, long work itself, runs on the global pool. The client is opened on the first operation that needs it; while it
// cannot be opened, every operation completes at once with "Bridge is not ready", and the next one tries again.
#pragma once

#include "app/bridge_client/bridge_client.hpp"
#include "app/history/history_actions.hpp"

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quivane::app {

class HistoryService final : public QObject, public HistoryOperations {
    Q_OBJECT

public:
    // The destination roots the card window copies to now, as they are written.
    using DestinationRoots = std::function<std::vector<std::string>()>;
    // Starts verifying one destination of a past run again.
    using VerificationStart = std::function<void(const IngestRunRow&, const RunReceiptDestination&)>;

    // `bridgeFactory` opens the service's client (applicationBridgeFactory in the application).
    explicit HistoryService(BridgeClientFactory bridgeFactory, QObject* parent = nullptr);
    // Waits for the reads under way.
    ~HistoryService() override;

    void setDestinationRoots(DestinationRoots roots) { destinationRoots_ = std::move(roots); }
    void setVerificationStart(VerificationStart start) { verificationStart_ = std::move(start); }

    // The destination roots the card window copies to now, as they are written; none until it is installed.
    std::vector<std::string> currentDestinationRoots() const;
    // The catalog projects of "the current destination": the project the engine files each root's runs under (the
    // "projectId" of its destination status, so a drive mounted at another folder than before is its own project),
    // first occurrence kept; a root the engine cannot resolve adds none. The first failure ends it with its error.
    // Blocks on the bridge; call it off the main thread.
    static BridgeResult<std::vector<std::string>> projectIDsOf(BridgeOperations& bridge,
                                                               const std::vector<std::string>& roots);

    // The runs of the scope (see loadHistoryRows): all destinations, or the projects of the current roots.
    void listHistoryRows(HistoryScope scope, HistoryCompletion<std::vector<IngestRunRow>> done) override;
    // Clears the log of exactly the projects the current-destination list shows, in their order; the first error
    // ends it. The result adds up the counts of every clear (its mark is the last one's).
    void clearHistoryRows(HistoryCompletion<ClearIngestRunsResult> done) override;
    void setAsideUnreadableHistory(HistoryCompletion<std::optional<std::string>> done) override;
    // The receipt of the run under its project id, else its project path as it stands; a row with neither fails
    // with "This history record has no project information.".
    void runReceipt(const IngestRunRow& row, HistoryCompletion<RunReceipt> done) override;
    // The same with the run's warnings, summarized off the main thread (RunReceipt::warningGroups).
    void runReceiptWithWarnings(const IngestRunRow& row, HistoryCompletion<RunReceipt> done) override;
    // The run's report data as the catalog holds it (the sidecar codec the run read included), whatever cards the
    // window shows, without the report's original bytes.
    void reportData(const IngestRunRow& row, HistoryCompletion<ReportData> done) override;
    // Hands the verification to the installed start; nothing without one.
    void verifyHistoryRun(const IngestRunRow& row, const RunReceiptDestination& destination) override;

private:
    // The client, opened now when it is not yet; nothing when it cannot be.
    std::shared_ptr<BridgeOperations> bridge();
    void loadRunReceipt(const IngestRunRow& row, bool withWarnings, HistoryCompletion<RunReceipt> done);

    BridgeClientFactory bridgeFactory_;
    std::shared_ptr<BridgeOperations> bridge_;
    DestinationRoots destinationRoots_;
    VerificationStart verificationStart_;
    QThreadPool readPool_;  // last: waited for before the rest goes
};

}  // namespace quivane::app
