// The frame around every export call: encode the arguments, call, copy and release both result buffers, map the
// status. Kept apart from BridgeClient so that tests can hand in stand-in exports and a recording release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/bridge_client/bridge_client_error.hpp"
#include "app/bridge_client/json_read.hpp"
#include "quivane_bridge.h"

namespace quivane::app {

using CommandExport = qv_result_t (*)(qv_context_t*, const std::uint8_t*, std::size_t);
using BufferRelease = void (*)(const std::uint8_t*, std::size_t);

// Copies both buffers of `result`, releases them (the reply first, then the error; null buffers too, which the
// release ignores) before the status is read, then gives the reply bytes (possibly empty) for status 0, or the
// error read from the error bytes for any other status.
BridgeResult<std::string> takeResult(const qv_result_t& result, BufferRelease release = qv_buffer_free);

// Encodes `arguments` as compact JSON and calls `command` with `context`. A request that cannot be encoded gives
// invalidPayload with the JSON writer's own text, and the export is not called.
BridgeResult<std::string> callExport(qv_context_t* context, CommandExport command, const Json& arguments,
                                     BufferRelease release = qv_buffer_free);

// The error of a failed call: bridgeFailure with the envelope's code and message, or, when the bytes are not an
// envelope with both texts, invalidPayload "Bridge returned an undecodable error payload: <bytes or <non-utf8>>".
BridgeClientError bridgeErrorFrom(std::string_view errorBytes);

// The bytes as text for an error message: themselves when they are UTF-8, else "<non-utf8>".
std::string bodyText(std::string_view bytes);

// Decodes a reply with `read` (a callable taking the parsed document). Any fault gives invalidPayload
// "Failed to decode bridge payload: <fault>. Body: <bytes or <non-utf8>>".
template <class Read>
auto decodeReply(std::string_view bytes, Read read) -> BridgeResult<decltype(read(std::declval<const Json&>()))> {
    try {
        return read(parseJsonDocument(bytes));
    } catch (const JsonDecodeError& e) {
        return std::unexpected(BridgeClientError::invalidPayload(
            "Failed to decode bridge payload: " + std::string(e.what()) + ". Body: " + bodyText(bytes)));
    }
}

}  // namespace quivane::app
