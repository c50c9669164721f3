// The C interface as the application calls it, for tests that drive the bridge through it alone: a command with a
// JSON request, its reply taken and the buffers freed, and the events of one session up to its final one.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "quivane_bridge.h"

namespace quivane::test {

struct BridgeReply {
    int status = -1;
    std::string data;
    std::string error;
};

inline BridgeReply take_reply(qv_result_t r) {
    BridgeReply out{r.status, std::string(reinterpret_cast<const char*>(r.data), r.data_len),
                    std::string(reinterpret_cast<const char*>(r.error), r.error_len)};
    qv_buffer_free(r.data, r.data_len);
    qv_buffer_free(r.error, r.error_len);
    return out;
}

using BridgeCommand = qv_result_t (*)(qv_context_t*, const uint8_t*, size_t);

inline BridgeReply bridge_call(BridgeCommand command, qv_context_t* ctx, const nlohmann::json& request) {
    const std::string text = request.dump();
    return take_reply(command(ctx, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The session id of a session event's payload.
inline std::string event_session_id(const nlohmann::json& payload) {
    return payload.contains("progress") ? payload["progress"]["sessionId"] : payload["sessionId"];
}

// The events ending a session: "finished", or a "failure" with an empty path.
inline bool is_final_event(const nlohmann::json& payload) {
    return payload["type"] == "finished" || (payload["type"] == "failure" && payload["path"] == "");
}

// The events of one type, in order.
inline std::vector<nlohmann::json> of_type(const std::vector<nlohmann::json>& events, const char* type) {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& e : events) {
        if (e["type"] == type) found.push_back(e);
    }
    return found;
}

// Every event of `session_id` up to and including its final one, each handed to `seen` as it arrives (the test may
// act on it); fails the test when it has not ended within `limit`.
template <class Seen>
std::vector<nlohmann::json> bridge_session_events(qv_context_t* ctx, const std::string& session_id, Seen&& seen,
                                                  std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<nlohmann::json> events;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        BridgeReply r = take_reply(qv_event_next_json(ctx, 250));
        EXPECT_EQ(r.status, 0) << r.error;
        nlohmann::json envelope = nlohmann::json::parse(r.data);
        if (envelope["stream"] == "bridge") continue;
        EXPECT_EQ(envelope["stream"], "session");
        const nlohmann::json& payload = envelope["payload"];
        if (event_session_id(payload) != session_id) continue;
        events.push_back(payload);
        seen(payload);
        if (is_final_event(payload)) return events;
    }
    ADD_FAILURE() << "no final event for " << session_id;
    return events;
}

inline std::vector<nlohmann::json> bridge_session_events(qv_context_t* ctx, const std::string& session_id,
                                                         std::chrono::seconds limit = std::chrono::seconds(60)) {
    return bridge_session_events(
        ctx, session_id, [](const nlohmann::json&) {}, limit);
}

}  // namespace quivane::test
