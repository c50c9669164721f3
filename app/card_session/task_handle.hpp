// The handle of one piece of background work a model may want to stop (a polling loop, a delayed flush): cancelling
// flags it, so a reply still in flight is dropped, and cancels the delayed call it is waiting on. Copies share the
// work. Main thread only.
#pragma once

#include <memory>

#include "app/platform/clock.hpp"

namespace quivane::app {

class TaskHandle {
public:
    TaskHandle() : state_(std::make_shared<State>()) {}

    void cancel() {
        state_->cancelled = true;
        state_->pendingCall.cancel();
    }
    bool isCancelled() const { return state_->cancelled; }

    // The delayed call the work waits on now; cancelled with the work.
    void setPendingCall(ScheduledCall call) {
        state_->pendingCall = std::move(call);
        if (state_->cancelled) state_->pendingCall.cancel();
    }

    bool operator==(const TaskHandle& other) const { return state_ == other.state_; }

private:
    struct State {
        bool cancelled = false;
        ScheduledCall pendingCall;
    };
    std::shared_ptr<State> state_;
};

}  // namespace quivane::app
