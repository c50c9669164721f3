// Keeping the machine from going to sleep while an engine session runs.
//
// Linux: a `systemd-inhibit --what=sleep:idle --mode=block` child that holds its inhibitor lock for as long as the
// engine process lives (its command waits on the engine's process id). Where systemd-inhibit is missing or cannot
// take the lock there is no hold and nothing is reported. `FakeKeepAwake` is the test double.
#pragma once

#include <atomic>
#include <memory>

#include "core/platform/facility.hpp"

namespace quivane::platform {

// One hold; destroying it releases it. Releasing never fails as far as the caller can tell.
class KeepAwakeHold {
public:
    virtual ~KeepAwakeHold() = default;
};

class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // A new hold, or nullptr when the system offers none.
    virtual std::unique_ptr<KeepAwakeHold> hold() = 0;
};

class SystemdKeepAwake final : public KeepAwake {
public:
    std::unique_ptr<KeepAwakeHold> hold() override;
};

// Test double: counts holds taken and holds still alive.
class FakeKeepAwake final : public KeepAwake {
public:
    std::atomic<int> taken{0};
    std::atomic<int> alive{0};
    bool available = true;

    std::unique_ptr<KeepAwakeHold> hold() override {
        if (!available) return nullptr;
        ++taken;
        return std::make_unique<Hold>(alive);
    }

private:
    struct Hold final : KeepAwakeHold {
        explicit Hold(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
        ~Hold() override { --alive_; }
        std::atomic<int>& alive_;
    };
};

template <>
KeepAwake& default_instance<KeepAwake>();

}  // namespace quivane::platform
