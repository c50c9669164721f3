// The device watch of a context: one background thread that reports volumes appearing and vanishing under the
// volumes root. A context holds at most one running watch in its slot.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "bridge/src/dto/requests.hpp"
#include "bridge/src/errors.hpp"
#include "bridge/src/threads.hpp"
#include "core/ingest/volumes.hpp"

namespace quivane::bridge {

class BridgeContext;

// The stop request of one watch, shared by its task and its thread. A request wakes the thread at once when it is
// sleeping between two scans.
class WatchStop {
public:
    void request();
    bool requested() const { return requested_.load(); }
    // Waits up to `interval` (at most a year per call, so the deadline never overflows) or until a stop is
    // requested; true when a stop was requested.
    bool sleep_for(std::chrono::milliseconds interval);

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;  // orders a request against a sleeper checking the flag, so no wake-up is lost
    std::condition_variable wake_;
};

// Which device watch of a context queues its events: the one started last. A start takes the turn before it
// announces its cards, so a watch it replaces (still finishing a scan, or recognising a card it found) queues nothing
// after that announcement, nor ever again. Safe to use from several threads.
class WatchTurn {
public:
    // A new turn, which no watch holds yet.
    std::uint64_t issue() { return issued_.fetch_add(1) + 1; }
    // Makes `turn` the one that queues from now on, and runs `announce` under the same hold: nothing of another
    // watch comes between.
    template <class Announce>
    void take(std::uint64_t turn, Announce&& announce) {
        std::lock_guard lock(mutex_);
        current_ = turn;
        announce();
    }
    // Runs `publish` when `turn` is still the one that queues; false, with nothing run, once another took it.
    template <class Publish>
    bool publish_if_current(std::uint64_t turn, Publish&& publish) {
        std::lock_guard lock(mutex_);
        if (turn != current_) return false;
        publish();
        return true;
    }

private:
    std::atomic<std::uint64_t> issued_{0};
    std::mutex mutex_;
    std::uint64_t current_ = 0;
};

struct DeviceWatchTask {
    std::shared_ptr<WatchStop> stop = std::make_shared<WatchStop>();
    NamedThread thread;
};

// Requests the stop and waits for the thread; "thread_join_failed" when the thread ended by an internal fault.
std::expected<void, BridgeError> stop_device_watch_task(DeviceWatchTask& task);

}  // namespace quivane::bridge

namespace quivane::bridge::device_watch {

// Orders mount paths component by component; a trailing separator makes no difference.
struct MountPathLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};

// One folder under the volumes root as a scan saw it: its volume, and the device its folder lay on (nothing when the
// folder could not be looked at). A folder stays while a file system is mounted on it or unmounted from it; only its
// device tells the two apart.
struct WatchedVolume {
    VolumeDevice volume;
    std::optional<dev_t> device;
};

// One scan's volumes by mount path.
using VolumeSnapshot = std::map<std::filesystem::path, WatchedVolume, MountPathLess>;

enum class DeviceEventKind { Mounted, Unmounted };

// "mounted" or "unmounted".
std::string_view device_event_type(DeviceEventKind kind);

struct DeviceChange {
    DeviceEventKind kind;
    VolumeDevice volume;
};

// One scan of `volumes_root` with `destination_root` as the assigned destination (none when it is blank), as a
// snapshot; a mount path listed twice keeps its later record. "engine_error" with the engine's text when the scan
// fails. The folders' devices are read before and after the scan: when one changed (a file system mounted or taken off)
// or went meanwhile, the scan is made again, three times at most; a folder gone by then is not in the snapshot.
std::expected<VolumeSnapshot, BridgeError> watched_volume_roles(const std::filesystem::path& volumes_root,
                                                                const std::filesystem::path& destination_root);

// Compares each scan with the one before it. Used by the watch thread only.
class RoleDeviceWatcher {
public:
    RoleDeviceWatcher(std::filesystem::path volumes_root, std::filesystem::path destination_root, VolumeSnapshot first)
        : volumes_root_(std::move(volumes_root)),
          destination_root_(std::move(destination_root)),
          last_(std::move(first)) {}

    // Scans again: "mounted" for each mount path that is new, in order, then "unmounted" with the last record for
    // each that is gone, then for each path whose folder now lies on another device (a file system mounted on it or
    // unmounted from it) or whose volume now has another role (a card whose folders were taken away before the
    // volume itself went, a volume that became a card while it stayed) "unmounted" with the last record and
    // "mounted" with the new one. A path on the same device in the same role yields nothing, whatever else changed
    // about it. A failed scan returns its error and keeps the last snapshot.
    std::expected<std::vector<DeviceChange>, BridgeError> poll();

    const VolumeSnapshot& last_snapshot() const { return last_; }

private:
    std::filesystem::path volumes_root_;
    std::filesystem::path destination_root_;
    VolumeSnapshot last_;
};

// Builds the file filter ("invalid_filter"), takes the first snapshot ("engine_error"), starts the thread
// "quivane-bridge-device-watch" ("thread_spawn_failed") and installs it in place of the running watch. On any of
// these errors the running watch goes on. Once its thread is started, the new watch takes the context's turn and
// announces the source cards of its first snapshot ("mounted") before the start returns and before its thread
// polls: every start that succeeds announces them once, after any earlier start's announcements, and no event of a
// watch it replaces comes after them. The thread then polls every poll interval of the context and queues a
// "device" event per change while the watch holds the turn.
std::expected<void, BridgeError> start_device_watch(BridgeContext& ctx, const DeviceWatchRequestDto& request);

}  // namespace quivane::bridge::device_watch
