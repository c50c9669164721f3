#include "bridge/src/device_watch.hpp"

namespace quivane::bridge {

std::expected<void, BridgeError> stop_device_watch_task(DeviceWatchTask& task) {
    task.stop->store(true);
    if (!task.thread.join()) return std::unexpected(BridgeError::device_watch_panicked());
    return {};
}

}  // namespace quivane::bridge
