// The result record of the C interface and the buffers it hands out: each buffer is allocated at exactly its
// length, holds JSON without a terminating NUL, and is released by the caller with qv_buffer_free.
#pragma once

#include <string>
#include <string_view>

#include "bridge/include/quivane_bridge.h"
#include "bridge/src/dto/replies.hpp"
#include "bridge/src/errors.hpp"

namespace quivane::bridge {

// Status 0 with `json` as the reply; an empty text gives no buffer.
qv_result_t success_text(std::string_view json);
// Status 0 with both buffers NULL: a command without a reply.
qv_result_t success_no_reply();
// Status 1 with the error envelope.
qv_result_t failure(const BridgeError& error);
// {"code":...,"message":...}
std::string error_json(const BridgeError& error);

template <class T>
qv_result_t success_json(const T& reply) {
    return success_text(reply_json(reply));
}

// Releases a buffer handed out in a qv_result_t.
void release_buffer(const std::uint8_t* buffer, std::size_t length);

}  // namespace quivane::bridge
