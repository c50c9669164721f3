/*
 * Supplies the default Clock as one function-local static SystemClock.
 */
#include "core/platform/clock.hpp"

namespace quivane::platform {

template <>
Clock& default_instance<Clock>() {
    static SystemClock clock;
    return clock;
}

}  // namespace quivane::platform
