/*
 * Builds an error's user-facing text by kind: "code: message" for bridge failures, the text alone
 * for invalid payloads, and a fixed sentence otherwise.
 */
#include "app/bridge_client/bridge_client_error.hpp"

namespace quivane::app {

std::string BridgeClientError::description() const {
    switch (kind_) {
        case Kind::bridgeFailure:
            return code_ + ": " + message_;
        case Kind::invalidPayload:
            return message_;
        case Kind::contextCreateFailed:
            break;
    }
    return "qv_context_create returned null";
}

}  // namespace quivane::app
