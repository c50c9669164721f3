// How the history list is put together from the engine's run lists.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_client/bridge_client_error.hpp"
#include "app/bridge_client/replies.hpp"
#include "app/history/history_scope.hpp"

namespace quivane::app {

// One run list of the engine: the runs of one project, or of every project for none.
using HistoryRunsLoader =
    std::function<BridgeResult<std::vector<IngestRunRow>>(const std::optional<std::string>& projectId)>;

// allDestinations: one call without a project (the ids are not consulted), in the engine's order.
// currentDestination: one call per id, in order, the rows appended; no ids, no call and no rows; then sorted newest
// first, equal start times by the greater id first.
// Both drop a row whose id was already seen (the first stays). The first failing call ends it with its error and
// nothing read before it is returned. Blocks while `load` runs; call it off the main thread.
BridgeResult<std::vector<IngestRunRow>> loadHistoryRows(HistoryScope scope, const std::vector<std::string>& projectIDs,
                                                        const HistoryRunsLoader& load);

}  // namespace quivane::app
