// An owner key given by the test, or its absence with a reason; counts the reads.
#pragma once

#include "app/platform/owner_credential.hpp"

#include <atomic>
#include <optional>

namespace quivane::app::test {

class FakeOwnerCredential final : public platform::OwnerCredential {
public:
    explicit FakeOwnerCredential(std::optional<QString> key = QStringLiteral("FAKE-OWNER-KEY-7c1d")) : key(key) {}

    std::expected<QString, QString> read() const override {
        ++reads;
        if (!key) return std::unexpected(QStringLiteral("no key file in this test"));
        return *key;
    }

    std::optional<QString> key;
    mutable std::atomic<int> reads = 0;
};

}  // namespace quivane::app::test
