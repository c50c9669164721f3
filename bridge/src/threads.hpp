// Named operating-system threads of the bridge.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/src/errors.hpp"

namespace quivane::bridge {

// Thread purposes, as the application knows the bridge's threads.
inline constexpr std::string_view kIngestThread = "quivane-bridge-ingest";
inline constexpr std::string_view kVerifyThread = "quivane-bridge-verify";
inline constexpr std::string_view kDeviceWatchThread = "quivane-bridge-device-watch";

// Linux keeps at most 15 bytes of a thread name: "quivane-bridge-ingest" runs as "qv-ingest",
// "quivane-bridge-device-watch" as "qv-device-watch".
std::string system_thread_name(std::string_view purpose);

// A started thread. Dropping it lets the thread run on by itself; join() waits for it.
class NamedThread {
public:
    NamedThread() = default;
    NamedThread(NamedThread&&) = default;
    NamedThread& operator=(NamedThread&& other) noexcept;
    ~NamedThread();

    bool joinable() const { return thread_.joinable(); }
    // Waits for the thread's end; false when its body ended by an internal fault (an exception).
    bool join();

private:
    friend std::expected<NamedThread, BridgeError> spawn_named(std::string_view, std::move_only_function<void()>);
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> faulted_;
};

// Starts `body` on a new thread named for `purpose`. When the system refuses the thread, the body is destroyed
// unrun and the error is "thread_spawn_failed" with the system's text.
std::expected<NamedThread, BridgeError> spawn_named(std::string_view purpose, std::move_only_function<void()> body);

}  // namespace quivane::bridge
