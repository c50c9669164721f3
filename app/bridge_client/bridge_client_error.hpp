// The one error every application-side bridge call gives.
//
//   bridgeFailure        the bridge's error envelope: code and message; described as "<code>: <message>"
//   invalidPayload       a reply or error envelope that does not decode, a request that cannot be encoded, and the
//                        models' own bridge texts ("Bridge is not ready"); described as its text, unchanged
//   contextCreateFailed  no context could be created; described as "qv_context_create returned null"
#pragma once

#include <expected>
#include <string>

namespace quivane::app {

// The envelope's code for a run history file (the engine's catalog) that holds nothing the engine can read.
inline constexpr const char* kCatalogUnreadableCode = "catalog_unreadable";

class BridgeClientError {
public:
    enum class Kind { bridgeFailure, invalidPayload, contextCreateFailed };

    static BridgeClientError bridgeFailure(std::string code, std::string message) {
        return BridgeClientError(Kind::bridgeFailure, std::move(code), std::move(message));
    }
    static BridgeClientError invalidPayload(std::string text) {
        return BridgeClientError(Kind::invalidPayload, {}, std::move(text));
    }
    static BridgeClientError contextCreateFailed() { return BridgeClientError(Kind::contextCreateFailed, {}, {}); }

    Kind kind() const { return kind_; }
    // The envelope's code (bridgeFailure only; empty otherwise).
    const std::string& code() const { return code_; }
    // The envelope's message (bridgeFailure) or the text (invalidPayload); empty for contextCreateFailed.
    const std::string& message() const { return message_; }
    // The text shown to the user.
    std::string description() const;

    bool operator==(const BridgeClientError&) const = default;

private:
    BridgeClientError(Kind kind, std::string code, std::string message)
        : kind_(kind), code_(std::move(code)), message_(std::move(message)) {}

    Kind kind_;
    std::string code_;
    std::string message_;
};

// The result of one bridge call: the decoded reply, or the error.
template <class T>
using BridgeResult = std::expected<T, BridgeClientError>;

}  // namespace quivane::app
