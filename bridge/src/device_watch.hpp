// The device watch of a context: one background thread that reports volumes appearing and vanishing under the
// volumes root. A context holds at most one running watch in its slot.
#pragma once

#include <atomic>
#include <expected>
#include <memory>

#include "bridge/src/errors.hpp"
#include "bridge/src/threads.hpp"

namespace quivane::bridge {

struct DeviceWatchTask {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    NamedThread thread;
};

// Sets the stop flag and waits for the thread; "thread_join_failed" when the thread ended by an internal fault.
std::expected<void, BridgeError> stop_device_watch_task(DeviceWatchTask& task);

}  // namespace quivane::bridge
