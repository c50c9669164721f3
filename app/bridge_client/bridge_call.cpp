/*
 * Turns a call into a bridge export into a result. The arguments are written as JSON, and the
 * export's reply and error buffers are copied into strings and handed back to the release
 * function. The status then picks the reply, or an error decoded from the error bytes.
 */
#include "app/bridge_client/bridge_call.hpp"

#include "app/bridge_client/replies.hpp"

namespace quivane::app {

namespace {

std::string copyBuffer(const std::uint8_t* data, std::size_t length) {
    if (data == nullptr || length == 0) return {};
    return std::string(reinterpret_cast<const char*>(data), length);
}

}  // namespace

std::string bodyText(std::string_view bytes) {
    return isValidUtf8(bytes) ? std::string(bytes) : std::string("<non-utf8>");
}

BridgeClientError bridgeErrorFrom(std::string_view errorBytes) {
    try {
        // Only a fault in decoding the envelope is caught; any other exception leaves the
        // function.
        BridgeErrorEnvelope envelope = BridgeErrorEnvelope::fromJson(parseJsonDocument(errorBytes));
        return BridgeClientError::bridgeFailure(std::move(envelope.code), std::move(envelope.message));
    } catch (const JsonDecodeError&) {
        return BridgeClientError::invalidPayload("Bridge returned an undecodable error payload: " +
                                                 bodyText(errorBytes));
    }
}

BridgeResult<std::string> takeResult(const qv_result_t& result, BufferRelease release) {
    // Both buffers are copied before release, since neither may be read afterwards.
    std::string data = copyBuffer(result.data, result.data_len);
    std::string error = copyBuffer(result.error, result.error_len);
    release(result.data, result.data_len);
    release(result.error, result.error_len);
    if (result.status == 0) return data;
    return std::unexpected(bridgeErrorFrom(error));
}

BridgeResult<std::string> callExport(qv_context_t* context, CommandExport command, const Json& arguments,
                                     BufferRelease release) {
    std::string request;
    try {
        // Encoding can throw; catching it here means the export is never called with a partial
        // request.
        request = arguments.dump();
    } catch (const Json::exception& e) {
        return std::unexpected(BridgeClientError::invalidPayload(e.what()));
    }
    return takeResult(command(context, reinterpret_cast<const std::uint8_t*>(request.data()), request.size()), release);
}

}  // namespace quivane::app
