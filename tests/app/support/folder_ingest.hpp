// A folder copied into a destination over the real bridge, through a client of its own, so that its events stay out
// of any model's event drain: the past runs that history, export and receipt tests read back.
#pragma once

#include "app/bridge_client/bridge_client.hpp"
#include "app/settings/application_bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quivane::app::testing {

struct FolderIngest {
    std::string name;  // makes the session, row, camera and card ids ("session-<name>", "cam-<name>", ...)
    std::string camName;
    std::string cardSubfolder;
    std::filesystem::path source;
    std::filesystem::path destination;
    std::optional<BackupDestination> backup{};                           // a safety backup the run copies to as well
    std::optional<std::vector<DestinationVolume>> destinationVolumes{};  // the drives' names the run records
    RunStatus expectedStatus = RunStatus::completed;                     // how the run is to end
};

// Runs the ingest to its end, a minute at most, and returns the run's id; a start that fails, a run that does not
// end as expected ("completed" unless told) or one that does not end at all is recorded as a test failure ("" when
// there is no id).
inline std::string ingestFolder(const platform::DefaultsStore& defaults, const FolderIngest& folder) {
    auto client = applicationBridgeFactory(defaults)();
    EXPECT_TRUE(client) << client.error().description();
    if (!client) return {};
    StartIngestRequest start;
    start.sessionId = "session-" + folder.name;
    start.uiSlotId = "row-" + folder.name;
    start.sourcePath = folder.source.string();
    start.destinationRoot = folder.destination.string();
    start.dateFolderOrganization = {false, "YYYY-MM-DD", "YYYY-MM-DD"};
    start.projectId = folder.destination.string();
    start.camId = "cam-" + folder.name;
    start.camName = folder.camName;
    start.cardId = "card-" + folder.name;
    start.cardSubfolder = folder.cardSubfolder;
    start.filterPreset = "recognized-media";
    start.backupDestination = folder.backup;
    start.destinationVolumes = folder.destinationVolumes;
    auto started = (*client)->startIngest(start);
    EXPECT_TRUE(started) << started.error().description();
    for (int polls = 0; started && polls < 240; ++polls) {
        auto envelope = (*client)->nextEvent(std::chrono::milliseconds(250));
        if (!envelope) break;
        if (const auto* finished = std::get_if<event::Finished>(&envelope->payload)) {
            EXPECT_EQ(finished->event.status, folder.expectedStatus);
            return finished->event.runId.value_or("");
        }
    }
    ADD_FAILURE() << "the ingest of " << folder.source << " did not finish";
    return {};
}

}  // namespace quivane::app::testing
