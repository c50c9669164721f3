// The report data of every run of a project, loaded one run after another, for the project report and for
// publishing. Runs the catalog no longer holds are left out and counted; any other failure ends the assembly.
//
// Which failures count a run unavailable:
//   - the engine's "engine_error" (that code exactly) whose message contains "query returned no rows" in any letter
//     case: the run was removed from the catalog, for instance by clearing the history;
//   - every run, when no catalog file exists at all at the engine's catalog location (never made, or removed with
//     its folder); nothing is loaded then.
// A catalog file that exists but cannot be opened or lacks its tables ("unable to open database file", "no such
// table: ingest_runs") is no cleared history: the engine's error ends the assembly, like every other error.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/bridge_client/bridge_client.hpp"
#include "app/bridge_client/report_data.hpp"

namespace quivane::app {

struct ProjectReportAssembly {
    std::vector<ReportData> reports;  // in the order of the run ids they were loaded for
    std::int64_t unavailableRunCount = 0;
    bool operator==(const ProjectReportAssembly&) const = default;
};

// Turns one run id into its report data; blocks its thread.
using ReportDataLoader = std::function<BridgeResult<ReportData>(const std::string& runId)>;

// Whether a loader's failure means the catalog no longer holds the run (see above).
bool isRunUnavailable(const BridgeClientError& error);

// Calls `loadReportData` once per run id, in order (a repeated id is loaded again), appending each report or counting
// the run unavailable; the first other failure is returned as it came and the reports gathered so far are dropped.
// No run ids: an empty assembly without any call. Synchronous, on the calling thread.
BridgeResult<ProjectReportAssembly> assembleProjectReport(const std::vector<std::string>& runIDs,
                                                          const ReportDataLoader& loadReportData);

// The assembly with a bridge client of its own: a client from `makeClient` (normally
// applicationBridgeFactory(defaults); its failure is the result, before anything is loaded), reportDataForRun on it as
// the loader, and the client released before this returns, on every path. When nothing exists at `catalogFile`
// (normally platform::engineCatalogFile()) every run counts unavailable without a load. Blocking; for a worker thread.
BridgeResult<ProjectReportAssembly> assembleProjectReportWithOwnClient(const std::vector<std::string>& runIDs,
                                                                       const BridgeClientFactory& makeClient,
                                                                       const QString& catalogFile);

// The same on a pooled thread; `done` runs on the main thread with the result, unless `context` is gone by then.
void assembleProjectReportInBackground(std::vector<std::string> runIDs, BridgeClientFactory makeClient,
                                       QString catalogFile, QObject* context,
                                       std::function<void(BridgeResult<ProjectReportAssembly>)> done);

}  // namespace quivane::app
