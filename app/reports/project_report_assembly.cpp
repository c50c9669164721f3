/*
 * Loads the report data of a list of runs through a loader, keeping each report, counting each run
 * the catalog no longer holds and stopping at the first other failure. The blocking variant first
 * makes a bridge client, which may fail on its own. When run ids are given and nothing is found at
 * the catalog path, it counts every run unavailable without loading. Otherwise it loads through
 * that client and releases the client before returning. The background variant runs the blocking
 * one on a pool thread and posts the result back through the application object, calling `done`
 * only if the caller's context object still exists.
 */
#include "app/reports/project_report_assembly.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <filesystem>
#include <optional>
#include <system_error>

#include "app/base/thread_handoff.hpp"

namespace quivane::app {

bool isRunUnavailable(const BridgeClientError& error) {
    // Kind and code must both match before the message is looked at; a bridge failure with another
    // code is fatal even when its message mentions missing rows.
    if (error.kind() != BridgeClientError::Kind::bridgeFailure || error.code() != "engine_error") return false;
    // Case-insensitive, so "Query Returned No Rows" inside a longer message also counts the run
    // unavailable.
    return QString::fromStdString(error.message()).contains(u"query returned no rows", Qt::CaseInsensitive);
}

BridgeResult<ProjectReportAssembly> assembleProjectReport(const std::vector<std::string>& runIDs,
                                                          const ReportDataLoader& loadReportData) {
    ProjectReportAssembly assembly;
    for (const std::string& runId : runIDs) {
        BridgeResult<ReportData> report = loadReportData(runId);
        if (report) {
            assembly.reports.push_back(std::move(*report));
        } else if (isRunUnavailable(report.error())) {
            ++assembly.unavailableRunCount;
        } else {
            // The reports appended so far go with the assembly; for ids a, b, c with b failing
            // fatally, c is never loaded.
            return std::unexpected(std::move(report.error()));
        }
    }
    return assembly;
}

namespace {

// Nothing at all at the path: not a file, a folder, or even a dangling link.
bool nothingAt(const QString& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link reports symlink rather than
    // not_found; passing `ec` keeps the call from throwing, and any other error gives a type other
    // than not_found, so the catalog then counts as present and the loads run.
    const auto status = std::filesystem::symlink_status(std::filesystem::path(path.toStdString()), ec);
    return status.type() == std::filesystem::file_type::not_found;
}

}  // namespace

BridgeResult<ProjectReportAssembly> assembleProjectReportWithOwnClient(const std::vector<std::string>& runIDs,
                                                                       const BridgeClientFactory& makeClient,
                                                                       const QString& catalogFile) {
    BridgeResult<std::shared_ptr<BridgeOperations>> client = makeClient();
    if (!client) return std::unexpected(std::move(client.error()));
    std::shared_ptr<BridgeOperations> bridge = std::move(*client);
    BridgeResult<ProjectReportAssembly> result;
    // An empty id list skips the filesystem check and yields an empty assembly; three ids with no
    // catalog give no reports and an unavailableRunCount of 3.
    if (!runIDs.empty() && nothingAt(catalogFile)) {
        result = ProjectReportAssembly{{}, static_cast<std::int64_t>(runIDs.size())};
    } else {
        // The lambda holds `bridge` by reference; it is called only inside assembleProjectReport,
        // before the reset below.
        result = assembleProjectReport(
            runIDs, [&bridge](const std::string& runId) { return reportDataForRun(*bridge, runId); });
    }
    bridge.reset();  // shuts the context down and frees it before the result leaves
    return result;
}

void assembleProjectReportInBackground(std::vector<std::string> runIDs, BridgeClientFactory makeClient,
                                       QString catalogFile, QObject* context,
                                       std::function<void(BridgeResult<ProjectReportAssembly>)> done) {
    // A QPointer turns null when `context` is destroyed; copies of it travel to the main thread,
    // where it is tested.
    QPointer<QObject> guard(context);
    // Every argument is moved into the capture, so the caller's objects may go away once this
    // returns; `mutable` lets `done` be moved onward.
    handOverToPool([guard, runIDs = std::move(runIDs), makeClient = std::move(makeClient),
                    catalogFile = std::move(catalogFile), done = std::move(done)]() mutable {
        BridgeResult<ProjectReportAssembly> result =
            assembleProjectReportWithOwnClient(runIDs, makeClient, catalogFile);
        // The application object lives on the main thread and outlives the pool's work; the context is looked at only
        // there.
        handOverToThread(
            QCoreApplication::instance(),
            [guard, done = std::move(done), result = std::move(result)]() mutable {
                // When the context is gone, the result is dropped and `done` is never called.
                if (guard) done(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace quivane::app
