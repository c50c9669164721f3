/*
 * Builds the qv_result_t records the C interface returns: a success carrying a reply, a success
 * without one, or a failure carrying the compact JSON error envelope. Each text is copied into a
 * malloc block of exactly its length, and release_buffer later hands that block to free.
 */
#include "bridge/src/abi.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace quivane::bridge {

namespace {

// A heap block of exactly text.size() bytes holding the text; NULL for an empty text.
std::uint8_t* exact_buffer(std::string_view text) {
    // An empty text gets no block, so callers set the length to 0 and the caller's pair stays
    // NULL/0, which release_buffer ignores.
    if (text.empty()) return nullptr;
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(text.size()));
    // Allocation failure throws rather than handing out NULL with a nonzero length.
    if (buffer == nullptr) throw std::bad_alloc();
    std::memcpy(buffer, text.data(), text.size());
    return buffer;
}

}  // namespace

qv_result_t success_text(std::string_view json) {
    qv_result_t result{};
    result.status = 0;
    result.data = exact_buffer(json);
    result.data_len = result.data != nullptr ? json.size() : 0;
    return result;
}

qv_result_t success_no_reply() {
    qv_result_t result{};
    result.status = 0;
    return result;
}

std::string error_json(const BridgeError& error) {
    JsonWriter w;
    w.begin_object();
    w.key("code").string(error.code);
    w.key("message").string(error.message);
    w.end_object();
    return w.take();
}

qv_result_t failure(const BridgeError& error) {
    const std::string text = error_json(error);
    qv_result_t result{};
    result.status = 1;
    result.error = exact_buffer(text);
    result.error_len = result.error != nullptr ? text.size() : 0;
    return result;
}

void release_buffer(const std::uint8_t* buffer, std::size_t length) {
    if (buffer == nullptr || length == 0) return;
    std::free(const_cast<std::uint8_t*>(buffer));
}

}  // namespace quivane::bridge
