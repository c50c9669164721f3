#include "app/history/history_service.hpp"

#include "app/base/localization.hpp"
#include "app/base/thread_handoff.hpp"
#include "app/bridge_client/report_data.hpp"
#include "app/history/history_rows.hpp"

#include <algorithm>

namespace quivane::app {

namespace {

BridgeClientError bridgeNotReady() {
    return BridgeClientError::invalidPayload(localizedText("Bridge is not ready").toStdString());
}

// The project a history row was filed under, as the engine names it: its id, else its project path.
std::optional<std::string> historyRowProject(const IngestRunRow& row) {
    if (row.projectId) return row.projectId;
    return row.projectPath;
}

}  // namespace

// The reads the panel may have under way at once: its list, the receipt opened, a receipt its walk of the list asks
// for the destinations a run can be verified on, and one more while a newer request supersedes an older one.
constexpr int kReadThreads = 4;

HistoryService::HistoryService(BridgeClientFactory bridgeFactory, QObject* parent)
    : QObject(parent), bridgeFactory_(std::move(bridgeFactory)) {
    readPool_.setMaxThreadCount(kReadThreads);
}

HistoryService::~HistoryService() {
    readPool_.clear();
    readPool_.waitForDone();
    handoffPoolWorkWaitedFor();
}

std::shared_ptr<BridgeOperations> HistoryService::bridge() {
    if (!bridge_ && bridgeFactory_) {
        BridgeResult<std::shared_ptr<BridgeOperations>> opened = bridgeFactory_();
        if (opened) bridge_ = std::move(*opened);
    }
    return bridge_;
}

std::vector<std::string> HistoryService::currentDestinationRoots() const {
    return destinationRoots_ ? destinationRoots_() : std::vector<std::string>{};
}

BridgeResult<std::vector<std::string>> HistoryService::projectIDsOf(BridgeOperations& bridge,
                                                                    const std::vector<std::string>& roots) {
    std::vector<std::string> ids;
    for (const std::string& root : roots) {
        BridgeResult<DestinationStatus> status = bridge.destinationStatus(root);
        if (!status) return std::unexpected(status.error());
        if (!status->projectId) continue;
        if (std::ranges::find(ids, *status->projectId) == ids.end()) ids.push_back(std::move(*status->projectId));
    }
    return ids;
}

void HistoryService::listHistoryRows(HistoryScope scope, HistoryCompletion<std::vector<IngestRunRow>> done) {
    std::shared_ptr<BridgeOperations> client = bridge();
    if (!client) return done(std::unexpected(bridgeNotReady()));
    std::vector<std::string> roots;
    if (scope == HistoryScope::currentDestination) roots = currentDestinationRoots();
    runOffMainThread(
        readPool_, this,
        [client = std::move(client), scope, roots = std::move(roots)]() -> BridgeResult<std::vector<IngestRunRow>> {
            BridgeResult<std::vector<std::string>> ids = projectIDsOf(*client, roots);
            if (!ids) return std::unexpected(ids.error());
            return loadHistoryRows(scope, *ids, [&client](const std::optional<std::string>& projectId) {
                return client->listIngestRuns(projectId);
            });
        },
        std::move(done));
}

void HistoryService::clearHistoryRows(HistoryCompletion<ClearIngestRunsResult> done) {
    std::shared_ptr<BridgeOperations> client = bridge();
    if (!client) return done(std::unexpected(bridgeNotReady()));
    // The projects the current-destination list shows, so a clear never leaves listed runs behind (with a session
    // default on one drive and the first card row on another, the watch root alone would be the wrong project).
    runOffMainThread(
        readPool_, this,
        [client = std::move(client), roots = currentDestinationRoots()]() -> BridgeResult<ClearIngestRunsResult> {
            BridgeResult<std::vector<std::string>> ids = projectIDsOf(*client, roots);
            if (!ids) return std::unexpected(ids.error());
            ClearIngestRunsResult total;
            for (const std::string& id : *ids) {
                BridgeResult<ClearIngestRunsResult> cleared = client->clearIngestRuns(id);
                if (!cleared) return std::unexpected(cleared.error());
                total.clearBefore = cleared->clearBefore;
                total.visibleRowsCleared += cleared->visibleRowsCleared;
                total.rowsDeleted += cleared->rowsDeleted;
            }
            return total;
        },
        std::move(done));
}

void HistoryService::setAsideUnreadableHistory(HistoryCompletion<std::optional<std::string>> done) {
    std::shared_ptr<BridgeOperations> client = bridge();
    if (!client) return done(std::unexpected(bridgeNotReady()));
    runOffMainThread(
        readPool_, this,
        [client = std::move(client)]() -> BridgeResult<std::optional<std::string>> {
            return client->setAsideUnreadableCatalog();
        },
        std::move(done));
}

void HistoryService::runReceipt(const IngestRunRow& row, HistoryCompletion<RunReceipt> done) {
    loadRunReceipt(row, false, std::move(done));
}

void HistoryService::runReceiptWithWarnings(const IngestRunRow& row, HistoryCompletion<RunReceipt> done) {
    loadRunReceipt(row, true, std::move(done));
}

void HistoryService::loadRunReceipt(const IngestRunRow& row, bool withWarnings, HistoryCompletion<RunReceipt> done) {
    std::shared_ptr<BridgeOperations> client = bridge();
    if (!client) return done(std::unexpected(bridgeNotReady()));
    // The project path is passed as it stands: it is the text the catalog stored, not a path to resolve again.
    const std::optional<std::string> projectId = historyRowProject(row);
    if (!projectId) {
        return done(std::unexpected(BridgeClientError::invalidPayload(
            localizedText("This history record has no project information.").toStdString())));
    }
    runOffMainThread(
        readPool_, this,
        [client = std::move(client), projectId = *projectId, runId = row.id, withWarnings] {
            return client->runReceipt(projectId, runId, withWarnings);
        },
        std::move(done));
}

void HistoryService::reportData(const IngestRunRow& row, HistoryCompletion<ReportData> done) {
    std::shared_ptr<BridgeOperations> client = bridge();
    if (!client) return done(std::unexpected(bridgeNotReady()));
    runOffMainThread(
        this, [client = std::move(client), runId = row.id] { return reportDataForRun(*client, runId); },
        [done = std::move(done)](BridgeResult<ReportData> loaded) {
            // Everything comes from the catalog, the sidecar codec the run read included; the exact bytes stay
            // behind: what the panel is given is encoded again when exported.
            if (loaded) loaded->originalPayload.reset();
            done(std::move(loaded));
        });
}

void HistoryService::verifyHistoryRun(const IngestRunRow& row, const RunReceiptDestination& destination) {
    if (verificationStart_) verificationStart_(row, destination);
}

}  // namespace quivane::app
