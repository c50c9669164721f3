// Keeping the machine from going to sleep while an engine session runs.
//
// Linux: a `systemd-inhibit --what=sleep:idle --mode=block` child holding logind's inhibitor lock. Its command waits
// on the engine's process id, so the lock also ends when the engine dies; ending the hold kills systemd-inhibit,
// which takes its command down with it. The child is started on a thread of its own, so taking a hold costs its
// caller no wait; releasing it waits for that start, then kills and reaps the child. Where systemd-inhibit is missing
// or there is no system bus to reach logind through, there is no hold; where it cannot start the hold holds nothing;
// and nothing is reported. Test double: tests/support/fake_keep_awake.hpp.
#pragma once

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

template <>
KeepAwake& default_instance<KeepAwake>();

}  // namespace quivane::platform
