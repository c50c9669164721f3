// Waits for a model operation that answers through a completion: `start` is called with the completion, and the
// event loop runs until it has been called, ten seconds at most.
#pragma once

#include <QTest>
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "app/bridge_client/bridge_client.hpp"

namespace quivane::app::testing {

template <class T, class Start>
BridgeResult<T> await(Start start) {
    std::optional<BridgeResult<T>> result;
    start([&](BridgeResult<T> r) { result = std::move(r); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    return result.value_or(std::unexpected(BridgeClientError::invalidPayload("no completion")));
}

}  // namespace quivane::app::testing
