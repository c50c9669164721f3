// An owner key given by the test, or its absence with a reason; counts the reads.
#pragma once

#include "app/platform/owner_credential.hpp"

#include <atomic>
#include <optional>

namespace quivane::app::test {

class FakeOwnerCredential final : public platform::OwnerCredential {
public:
    explicit FakeOwnerCredential(std::optional<QString> key = QStringLiteral("FAKE-OWNER-KEY-7c1d")) : key(key) {}

    std::expected<QString, platform::OwnerCredentialProblem> read() const override {
        ++reads;
        if (!key) return std::unexpected(problem);
        return *key;
    }

    std::optional<QString> key;
    // The refusal while there is no key.
    platform::OwnerCredentialProblem problem{
        platform::OwnerCredentialProblem::Kind::missing, QStringLiteral("/nonexistent/Quivane/publish-key"), {}};
    mutable std::atomic<int> reads = 0;
};

}  // namespace quivane::app::test
