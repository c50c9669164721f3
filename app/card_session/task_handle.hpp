// The handle of one piece of background work a model may want to stop (a polling loop, a delayed flush): cancelling
// flags it, so a reply still in flight is dropped, and runs the stop action the work registered (cancelling the
// delayed call it waits on). Copies share the work. Main thread only.
#pragma once

#include <functional>
#include <memory>

namespace quivane::app {

class TaskHandle {
public:
    TaskHandle() : state_(std::make_shared<State>()) {}

    void cancel() {
        if (state_->cancelled) return;
        state_->cancelled = true;
        if (auto stop = std::exchange(state_->stop, {})) stop();
    }
    bool isCancelled() const { return state_->cancelled; }

    // What cancelling must also stop now (the pending delayed call); runs at once when already cancelled.
    void setStopAction(std::function<void()> stop) {
        if (state_->cancelled) {
            if (stop) stop();
            return;
        }
        state_->stop = std::move(stop);
    }

    bool operator==(const TaskHandle& other) const { return state_ == other.state_; }

private:
    struct State {
        bool cancelled = false;
        std::function<void()> stop;
    };
    std::shared_ptr<State> state_;
};

}  // namespace quivane::app
