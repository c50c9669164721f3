// The error value of every bridge operation: a snake_case code and a message, written to the caller as the error
// envelope {"code":...,"message":...}.
#pragma once

#include <string>
#include <string_view>

#include "core/base/errors.hpp"

namespace quivane {
class QuivaneError;
}

namespace quivane::bridge {

struct BridgeError {
    std::string code;
    std::string message;

    BridgeError(std::string_view c, std::string_view m) : code(c), message(m) {}

    static BridgeError null_context() { return {"null_context", "bridge context pointer is null"}; }
    static BridgeError null_json() { return {"invalid_json", "json pointer is null"}; }
    static BridgeError invalid_json(std::string_view message) { return {"invalid_json", message}; }
    static BridgeError home_not_found() { return {"home_not_found", "HOME is required"}; }
    static BridgeError sessions_poisoned() { return {"lock_poisoned", "session state lock poisoned"}; }
    static BridgeError device_watch_poisoned() { return {"lock_poisoned", "device watch lock poisoned"}; }
    static BridgeError duplicate_session(std::string_view id) {
        return {"duplicate_session", "session already active: " + std::string(id)};
    }
    static BridgeError thread_spawn_failed(std::string_view system_text) {
        return {"thread_spawn_failed", system_text};
    }
    static BridgeError device_watch_panicked() { return {"thread_join_failed", "device watch thread panicked"}; }
    // An engine or catalog failure; the message is the engine error's display text. The code is the refusal's own
    // reason for an operation the engine refused before it did anything, "catalog_unreadable" for a damaged catalog
    // (is_unreadable_catalog_error), "catalog_full" when the catalog's drive has no room left,
    // "destination_not_found" for a destination folder that is not there, "engine_error" otherwise.
    static BridgeError engine(const QuivaneError& error);

    bool operator==(const BridgeError&) const = default;
};

}  // namespace quivane::bridge
