/*
 * Builds the history list by calling the loader once per project id, or once with no project for
 * all destinations, merging the rows without duplicate ids and sorting only the per-destination
 * scope.
 */
#include "app/history/history_rows.hpp"

#include <algorithm>
#include <set>

namespace quivane::app {

BridgeResult<std::vector<IngestRunRow>> loadHistoryRows(HistoryScope scope, const std::vector<std::string>& projectIDs,
                                                        const HistoryRunsLoader& load) {
    std::vector<std::optional<std::string>> calls;
    if (scope == HistoryScope::allDestinations) {
        calls.emplace_back(std::nullopt);
    } else {
        calls.assign(projectIDs.begin(), projectIDs.end());
    }

    std::vector<IngestRunRow> rows;
    std::set<std::string> seen;
    for (const std::optional<std::string>& projectId : calls) {
        BridgeResult<std::vector<IngestRunRow>> loaded = load(projectId);
        if (!loaded) return std::unexpected(loaded.error());
        for (IngestRunRow& row : *loaded) {
            // set::insert reports whether the id is new, so a run returned under two projects
            // keeps its first row.
            if (seen.insert(row.id).second) rows.push_back(std::move(row));
        }
    }
    if (scope == HistoryScope::currentDestination) {
        std::ranges::sort(rows, [](const IngestRunRow& a, const IngestRunRow& b) {
            // Newest first; equal start times fall back to the id, so the order does not depend on
            // call order.
            if (a.startedAt != b.startedAt) return a.startedAt > b.startedAt;
            return a.id > b.id;
        });
    }
    return rows;
}

}  // namespace quivane::app
