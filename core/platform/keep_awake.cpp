/*
 * Supplies a KeepAwake whose hold() always returns nullptr, from one static instance.
 */
#include "core/platform/keep_awake.hpp"

namespace quivane::platform {

std::unique_ptr<KeepAwakeHold> SystemdKeepAwake::hold() { return nullptr; }

template <>
KeepAwake& default_instance<KeepAwake>() {
    static SystemdKeepAwake keep_awake;
    return keep_awake;
}

}  // namespace quivane::platform
