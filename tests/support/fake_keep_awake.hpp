// A keep-awake facility that counts holds, installed for the double's lifetime.
#pragma once

#include <atomic>
#include <memory>

#include "core/platform/keep_awake.hpp"

namespace quivane::test {

class FakeKeepAwake final : public platform::KeepAwake {
public:
    FakeKeepAwake() : override_(*this) {}

    std::atomic<int> taken{0};
    std::atomic<int> alive{0};
    bool available = true;  // false: the system offers no hold

    std::unique_ptr<platform::KeepAwakeHold> hold() override {
        if (!available) return nullptr;
        ++taken;
        return std::make_unique<Hold>(alive);
    }

private:
    struct Hold final : platform::KeepAwakeHold {
        explicit Hold(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
        ~Hold() override { --alive_; }
        std::atomic<int>& alive_;
    };
    platform::Facility<platform::KeepAwake>::Override override_;
};

}  // namespace quivane::test
