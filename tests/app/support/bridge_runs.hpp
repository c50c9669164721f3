// Runs over a real bridge client, driven to their end: an offload of a folder and a verification of a past run, for
// tests that read back what the engine recorded (receipts, report data, plans).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "app/bridge_client/bridge_operations.hpp"
#include "app/bridge_client/events.hpp"
#include "app/bridge_client/requests.hpp"

namespace quivane::app::testing {

// The "finished" event of the session `sessionId`, a minute at most; nothing (recorded as a test failure) when the
// session fails to run or does not end.
inline std::optional<SessionFinishedEvent> awaitFinished(BridgeOperations& client, const std::string& sessionId) {
    for (int polls = 0; polls < 240; ++polls) {
        auto envelope = client.nextEvent(std::chrono::milliseconds(250));
        if (!envelope) {
            ADD_FAILURE() << envelope.error().description();
            return std::nullopt;
        }
        if (const auto* f = std::get_if<event::Finished>(&envelope->payload); f && f->event.sessionId == sessionId) {
            return f->event;
        }
        if (const auto* f = std::get_if<event::Failure>(&envelope->payload);
            f && f->issue.sessionId == sessionId && f->issue.path.empty()) {
            ADD_FAILURE() << "session " << sessionId << " failed: " << f->issue.reason << ": " << f->issue.message;
            return std::nullopt;
        }
    }
    ADD_FAILURE() << "session " << sessionId << " did not end";
    return std::nullopt;
}

// The start request of a folder standing for a card with a volume UUID of its own ("uuid-<cardId>", so the catalog
// knows the card when it returns): camera `camName`, card `cardSubfolder` proposed as `cardId`, no date folders,
// the recognised media.
inline StartIngestRequest folderStart(const std::string& sessionId, const std::filesystem::path& source,
                                      const std::filesystem::path& destination, const std::string& camName,
                                      const std::string& cardId, const std::string& cardSubfolder) {
    StartIngestRequest start;
    start.sessionId = sessionId;
    start.uiSlotId = "row-" + sessionId;
    start.sourcePath = source.string();
    start.destinationRoot = destination.string();
    start.dateFolderOrganization = {false, "YYYY-MM-DD", "YYYY-MM-DD"};
    start.projectId = destination.string();
    start.camId = "cam-" + camName;
    start.camName = camName;
    start.cardId = cardId;
    start.cardSubfolder = cardSubfolder;
    start.cardIdentity.volumeUuid = "uuid-" + cardId;
    start.camDisplay = camName;
    start.cardDisplay = cardSubfolder;
    start.filterPreset = "recognized-media";
    return start;
}

// Starts `start` and waits for its end.
inline std::optional<SessionFinishedEvent> runIngest(BridgeOperations& client, const StartIngestRequest& start) {
    auto started = client.startIngest(start);
    EXPECT_TRUE(started) << started.error().description();
    if (!started) return std::nullopt;
    return awaitFinished(client, start.sessionId);
}

// Verifies the run `runId` again against `destinationRoot` and waits for its end.
inline std::optional<SessionFinishedEvent> runVerification(BridgeOperations& client, const std::string& sessionId,
                                                           const std::string& runId,
                                                           const std::filesystem::path& destinationRoot) {
    auto started = client.verifyRunDestination({sessionId, "row-" + sessionId, runId, destinationRoot.string()});
    EXPECT_TRUE(started) << started.error().description();
    if (!started) return std::nullopt;
    return awaitFinished(client, sessionId);
}

}  // namespace quivane::app::testing
