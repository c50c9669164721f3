// How the engine reaches an operating-system facility so tests can replace it.
//
// Each facility is an abstract interface (one header in core/platform/) with a Linux implementation returned by
// `default_instance()`. Engine code calls `platform::Facility<Interface>::get()`; a test installs a double for its
// own scope with `platform::Facility<Interface>::Override`. Overrides are process-wide, so a test that installs
// one must not run engine work on other threads that expect the real facility.
//
// Default instances are made once and never destroyed: ingest sessions run on detached threads that may still
// reach a facility while the process exits and its static objects are torn down.
#pragma once

#include <atomic>

namespace quivane::platform {

template <class Interface>
Interface& default_instance();

template <class Interface>
class Facility {
public:
    static Interface& get() {
        Interface* current = slot().load(std::memory_order_acquire);
        return current != nullptr ? *current : default_instance<Interface>();
    }

    class Override {
    public:
        explicit Override(Interface& replacement) : previous_(slot().exchange(&replacement)) {}
        ~Override() { slot().store(previous_); }
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        Interface* previous_;
    };

private:
    static std::atomic<Interface*>& slot() {
        static std::atomic<Interface*> s{nullptr};
        return s;
    }
};

}  // namespace quivane::platform
