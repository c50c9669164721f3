// The frame around export calls, driven by stand-in exports that hand back chosen buffers, and a release that
// records what it was given.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/bridge_client/bridge_call.hpp"
#include "app/bridge_client/bridge_client.hpp"
#include "app/bridge_client/replies.hpp"

using namespace quivane::app;

namespace {

// Sets what the next export call hands back: a status plus optional reply and error texts, each
// becoming a null buffer when absent.
struct Scripted {
    int status = 0;
    std::optional<std::string> data;
    std::optional<std::string> error;
};

// These globals are shared by the exports and the fixture. result() reads g_next, g_data and
// g_error record the buffers handed out, and g_released keeps the order in which recordingRelease
// received them.
Scripted g_next;
std::string g_lastRequest;
std::pair<const std::uint8_t*, std::size_t> g_data;
std::pair<const std::uint8_t*, std::size_t> g_error;
std::vector<std::pair<const std::uint8_t*, std::size_t>> g_released;

// Copies the text into a heap array that recordingRelease later frees with delete[]. An absent
// text gives null.
std::uint8_t* buffer(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    auto* out = new std::uint8_t[text->size() + 1];
    std::memcpy(out, text->data(), text->size());
    return out;
}

// Builds the result from g_next, with length 0 for an absent buffer. It records both pointers and
// lengths so that expectBothReleased can check the same pairs reach the release, reply first.
qv_result_t result() {
    qv_result_t r{};
    r.status = g_next.status;
    r.data = buffer(g_next.data);
    r.data_len = g_next.data ? g_next.data->size() : 0;
    r.error = buffer(g_next.error);
    r.error_len = g_next.error ? g_next.error->size() : 0;
    g_data = {r.data, r.data_len};
    g_error = {r.error, r.error_len};
    return r;
}

// Keeps the request bytes as text, so tests can check what was encoded, then answers with the
// scripted result.
qv_result_t stubCommand(qv_context_t*, const std::uint8_t* json, std::size_t len) {
    g_lastRequest.assign(reinterpret_cast<const char*>(json), len);
    return result();
}

// Matches the shape of an export without a context and forwards to stubCommand.
qv_result_t stubProbe(const std::uint8_t* json, std::size_t len) { return stubCommand(nullptr, json, len); }

// Records before freeing, so a buffer released twice shows up as an extra entry.
void recordingRelease(const std::uint8_t* ptr, std::size_t len) {
    g_released.emplace_back(ptr, len);
    delete[] ptr;
}

class BridgeCall : public ::testing::Test {
protected:
    // The table tests call this again for each case, because one fixture instance runs the whole
    // table.
    void SetUp() override {
        g_next = {};
        g_data = g_error = {nullptr, 0};
        g_released.clear();
    }
    // Both buffers, null or not, were handed to the release exactly once, the reply first.
    void expectBothReleased() { EXPECT_EQ(g_released, (std::vector{g_data, g_error})); }
    // Sends an empty object and decodes the reply as a list of VolumeDevice. A failure from
    // callExport passes through unchanged.
    BridgeResult<std::vector<VolumeDevice>> listDevices() {
        auto reply = callExport(nullptr, stubCommand, Json::object(), recordingRelease);
        if (!reply) return std::unexpected(reply.error());
        return decodeReply(*reply, [](const Json& v) { return listFromJson<VolumeDevice>(v); });
    }
};

}  // namespace

// Status 1 and status 2 both read the error buffer as an envelope of code and message, and extra
// fields are ignored. A missing buffer, a missing message or the non-UTF-8 envelope gives an
// invalid-payload error quoting the body, shown as <non-utf8>. A reply buffer beside status 1 is
// ignored but still released.
TEST_F(BridgeCall, FailureStatusesAndEnvelopes) {
    struct Case {
        const char* label;
        Scripted scripted;
        BridgeClientError expected;
    };
    const std::vector<Case> cases = {
        {"status 1",
         {1, std::nullopt, R"({"code":"engine_error","message":"disk gone"})"},
         BridgeClientError::bridgeFailure("engine_error", "disk gone")},
        {"status 2 is a failure like 1",
         {2, std::nullopt, R"({"code":"lock_poisoned","message":"m","extra":1})"},
         BridgeClientError::bridgeFailure("lock_poisoned", "m")},
        {"no error buffer",
         {1, std::nullopt, std::nullopt},
         BridgeClientError::invalidPayload("Bridge returned an undecodable error payload: ")},
        {"envelope without message",
         {1, std::nullopt, R"({"code":"engine_error"})"},
         BridgeClientError::invalidPayload(R"(Bridge returned an undecodable error payload: {"code":"engine_error"})")},
        {"envelope not UTF-8",
         {1, std::nullopt, std::string("{\"code\":\"x\",\"message\":\"\xff\"}")},
         BridgeClientError::invalidPayload("Bridge returned an undecodable error payload: <non-utf8>")},
        {"status 1 with a reply buffer as well",
         {1, "[]", R"({"code":"c","message":"m"})"},
         BridgeClientError::bridgeFailure("c", "m")},
    };
    for (const auto& c : cases) {
        SetUp();
        g_next = c.scripted;
        const auto reply = listDevices();
        ASSERT_FALSE(reply) << c.label;
        EXPECT_EQ(reply.error(), c.expected) << c.label;
        expectBothReleased();
    }
    EXPECT_EQ(BridgeClientError::bridgeFailure("engine_error", "disk gone").description(), "engine_error: disk gone");
    EXPECT_EQ(BridgeClientError::contextCreateFailed().description(), "qv_context_create returned null");
}

// With status 0, an absent reply, the non-UTF-8 one, and an entry that does not decode as a
// VolumeDevice all fail. The message ends with the body. The last case shows that the empty
// request object is sent as "{}".
TEST_F(BridgeCall, UndecodableReplies) {
    g_next = {0, std::nullopt, std::nullopt};
    auto reply = listDevices();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), BridgeClientError::Kind::invalidPayload);
    EXPECT_TRUE(reply.error().message().starts_with("Failed to decode bridge payload: ")) << reply.error().message();
    EXPECT_TRUE(reply.error().message().ends_with(". Body: ")) << reply.error().message();
    expectBothReleased();

    SetUp();
    g_next = {0, std::string("[\"\xfe\"]"), std::nullopt};
    reply = listDevices();
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().message().ends_with(". Body: <non-utf8>")) << reply.error().message();
    expectBothReleased();

    SetUp();
    g_next = {0, R"([{"mountPath":"/v/C"}])", std::nullopt};
    reply = listDevices();
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().message().ends_with(R"(. Body: [{"mountPath":"/v/C"}])")) << reply.error().message();

    SetUp();
    g_next = {0, "[]", std::nullopt};
    reply = listDevices();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->empty());
    EXPECT_EQ(g_lastRequest, "{}");
    expectBothReleased();
}

// A request that cannot be encoded fails before the export runs: the recorded request keeps its
// set value, and the release receives nothing.
TEST_F(BridgeCall, RequestThatCannotBeEncodedCallsNothing) {
    g_lastRequest = "untouched";
    const auto reply = callExport(nullptr, stubCommand, Json{{"path", std::string("\xff")}}, recordingRelease);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), BridgeClientError::Kind::invalidPayload);
    EXPECT_EQ(g_lastRequest, "untouched");
    EXPECT_TRUE(g_released.empty());
}

// videoFormat turns each failure here into nullopt: JSON null, a failure status, a field of the
// wrong type, or a list. An empty object gives a record with every field empty, and a null field
// counts as absent. Every case sends the path as {"path":...} and releases both buffers.
TEST_F(BridgeCall, MediaInfoProbeGivesNothingForEveryFailure) {
    struct Case {
        const char* label;
        Scripted scripted;
        std::optional<MediaInfoVideoFormat> expected;
    };
    const std::vector<Case> cases = {
        {"null reply", {0, "null", std::nullopt}, std::nullopt},
        {"failure status", {1, std::nullopt, R"({"code":"engine_error","message":"m"})"}, std::nullopt},
        {"failure status with a reply", {1, "{}", "not an envelope"}, std::nullopt},
        {"wrong shape", {0, R"({"format":7})", std::nullopt}, std::nullopt},
        {"a list", {0, "[]", std::nullopt}, std::nullopt},
        {"empty object", {0, "{}", std::nullopt}, MediaInfoVideoFormat{}},
        {"a record",
         {0, R"({"format":"AVC","frameRate":23.976,"bitDepth":8,"codecId":null})", std::nullopt},
         MediaInfoVideoFormat{"AVC", std::nullopt, 23.976, 8, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SetUp();
        g_next = c.scripted;
        EXPECT_EQ(MediaInfoBridge::videoFormat("/m/a.mov", stubProbe, recordingRelease), c.expected) << c.label;
        EXPECT_EQ(g_lastRequest, R"({"path":"/m/a.mov"})");
        expectBothReleased();
    }
}
