#include "bridge/src/device_watch.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <future>
#include <map>
#include <optional>

#include "bridge/src/commands.hpp"
#include "bridge/src/context.hpp"
#include "bridge/src/events.hpp"
#include "bridge/src/options.hpp"
#include "bridge/src/text.hpp"

namespace fs = std::filesystem;

namespace quivane::bridge {

void WatchStop::request() {
    {
        std::lock_guard lock(mutex_);
        requested_.store(true);
    }
    wake_.notify_all();
}

bool WatchStop::sleep_for(std::chrono::milliseconds interval) {
    // The clock's time points count nanoseconds in 64 bits: a deadline far beyond a year could overflow.
    constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 366);
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, std::min(interval, kLongest), [this] { return requested_.load(); });
}

std::expected<void, BridgeError> stop_device_watch_task(DeviceWatchTask& task) {
    task.stop->request();
    if (!task.thread.join()) return std::unexpected(BridgeError::device_watch_panicked());
    return {};
}

}  // namespace quivane::bridge

namespace quivane::bridge::device_watch {

namespace {

fs::path without_trailing_separators(const fs::path& path) {
    const std::string& text = path.native();
    std::size_t n = text.size();
    while (n > 1 && text[n - 1] == '/')
        --n;
    return fs::path(text.substr(0, n));
}

// Everything the watch thread owns.
struct WatchWork {
    RoleDeviceWatcher watcher;
    fs::path destination_root;
    FilterPreset filter;
    std::shared_ptr<WatchStop> stop;
    std::shared_ptr<BridgeContextInner> inner;  // keeps the queue and the configuration alive while the thread runs
    std::uint64_t turn = 0;                     // its turn among the context's watches
    std::shared_future<void> announced;         // ready once the start announced the cards it found
};

// A change as it is queued, its card recognised.
struct DeviceEvent {
    EventEnvelope envelope;
    std::optional<fs::path> card_mounted;  // a card's mount path, noted as listed when the event is queued
};

DeviceEvent device_event(const WatchWork& work, DeviceEventKind kind, VolumeDevice volume) {
    DeviceEventDto event;
    event.type = std::string(device_event_type(kind));
    std::optional<fs::path> card_mounted;
    if (volume.role == VolumeRole::SourceCard) {
        if (kind == DeviceEventKind::Mounted) card_mounted = volume.mount_path;
        event.device = commands::volume_device_dto_with_recognition(std::move(volume), work.destination_root,
                                                                    work.filter, work.inner->catalog_path);
    } else {
        event.device = commands::volume_device_dto_without_recognition(std::move(volume));
    }
    return {device_envelope(event), std::move(card_mounted)};
}

// Queues `event` (with the turn held).
void queue_device_event(const WatchWork& work, DeviceEvent event) {
    if (event.card_mounted) work.inner->listed_cards.note(*event.card_mounted);
    work.inner->events.push(std::move(event.envelope));
}

// Takes the context's turn for the watch and announces the cards mounted when it starts; drives present at the
// start are not announced. The cards are recognised before the turn is taken, so a watch still publishing waits for
// no recognition.
void take_turn_and_announce_cards(const WatchWork& work) {
    std::vector<DeviceEvent> cards;
    for (const auto& [mount_path, watched] : work.watcher.last_snapshot()) {
        if (watched.volume.role != VolumeRole::SourceCard) continue;
        cards.push_back(device_event(work, DeviceEventKind::Mounted, watched.volume));
    }
    work.inner->watch_turn.take(work.turn, [&] {
        for (DeviceEvent& card : cards)
            queue_device_event(work, std::move(card));
    });
}

void run_watch(WatchWork& work) {
    // The first scan is compared with the snapshot the start announced, so it waits for the announcement.
    work.announced.wait();
    while (!work.stop->requested()) {
        // A failed scan reports nothing: the next one is compared with the last good snapshot.
        if (auto changes = work.watcher.poll()) {
            for (DeviceChange& change : *changes) {
                DeviceEvent event = device_event(work, change.kind, std::move(change.volume));
                // A watch replaced meanwhile publishes nothing more: its replacement has announced what is there.
                if (!work.inner->watch_turn.publish_if_current(work.turn,
                                                               [&] { queue_device_event(work, std::move(event)); })) {
                    return;
                }
            }
        }
        if (work.stop->sleep_for(work.inner->device_watch_poll)) return;
    }
}

// The device of the folder at `path` (following a file system mounted on it); nothing when it cannot be read, with
// errno telling why.
std::optional<dev_t> device_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

// The device of every entry of `root`, by its path as the scan names it.
std::map<fs::path, std::optional<dev_t>> folder_devices(const fs::path& root) {
    std::map<fs::path, std::optional<dev_t>> devices;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        devices.emplace(root / it->path().filename(), device_of(it->path()));
    }
    return devices;
}

}  // namespace

bool MountPathLess::operator()(const fs::path& a, const fs::path& b) const {
    return without_trailing_separators(a).compare(without_trailing_separators(b)) < 0;
}

std::string_view device_event_type(DeviceEventKind kind) {
    return kind == DeviceEventKind::Mounted ? "mounted" : "unmounted";
}

std::expected<VolumeSnapshot, BridgeError> watched_volume_roles(const fs::path& volumes_root,
                                                                const fs::path& destination_root) {
    // A blank destination root names no destination: the scan goes on without one, as the device list does,
    // rather than failing on a path the engine cannot resolve.
    std::optional<fs::path> assigned;
    if (!is_blank(destination_root.native())) assigned = destination_root;
    // A volume is classified from what its folder held at one moment and its device read at another. A card pulled,
    // a volume renamed, or a file system mounted on the folder or taken off it in between would give a record
    // that matches neither (an empty folder with the card's device, a folder without a device), which reads as a
    // volume that left and came back. The folders' devices are read before and after the scan; when one changed
    // or went, the scan is made again, and the last attempt leaves out the folders that are gone.
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        const std::map<fs::path, std::optional<dev_t>> before = folder_devices(volumes_root);
        auto volumes = scan_volume_roles(volumes_root, assigned);
        if (!volumes) return std::unexpected(BridgeError::engine(volumes.error()));
        VolumeSnapshot snapshot;
        bool stale = false;
        for (VolumeDevice& volume : *volumes) {
            fs::path key = volume.mount_path;
            // The folder's own device: the mounted file system's when one is mounted on it, else the one holding
            // it.
            const std::optional<dev_t> device = device_of(volume.mount_path);
            const bool gone = !device && errno == ENOENT;
            const auto earlier = before.find(volume.mount_path);
            if (gone || earlier == before.end() || earlier->second != device) stale = true;
            if (gone) continue;
            snapshot.insert_or_assign(std::move(key), WatchedVolume{std::move(volume), device});
        }
        if (!stale || attempt == kAttempts) return snapshot;
    }
}

std::expected<std::vector<DeviceChange>, BridgeError> RoleDeviceWatcher::poll() {
    auto next = watched_volume_roles(volumes_root_, destination_root_);
    if (!next) return std::unexpected(std::move(next.error()));
    std::vector<DeviceChange> changes;
    for (const auto& [mount_path, watched] : *next) {
        if (!last_.contains(mount_path)) changes.push_back({DeviceEventKind::Mounted, watched.volume});
    }
    for (auto& [mount_path, watched] : last_) {
        if (!next->contains(mount_path)) changes.push_back({DeviceEventKind::Unmounted, std::move(watched.volume)});
    }
    // A folder that stayed while a file system was mounted on it or taken off it, or whose volume is now another
    // kind of volume: the volume that was there left and another one came, in that order, so a listener keyed by
    // mount path drops the old one before the new one. A card seen once without its folders (taken away a file at
    // a time as it goes) must leave as a card: a listener that follows cards only never hears of it otherwise.
    for (auto& [mount_path, watched] : last_) {
        const auto now = next->find(mount_path);
        if (now == next->end()) continue;
        if (now->second.device == watched.device && now->second.volume.role == watched.volume.role) continue;
        changes.push_back({DeviceEventKind::Unmounted, std::move(watched.volume)});
        changes.push_back({DeviceEventKind::Mounted, now->second.volume});
    }
    last_ = std::move(*next);
    return changes;
}

std::expected<void, BridgeError> start_device_watch(BridgeContext& ctx, const DeviceWatchRequestDto& request) {
    auto filter = commands::filter_from_request(request.filter_preset, request.custom_extensions);
    if (!filter) return std::unexpected(std::move(filter.error()));
    const std::shared_ptr<BridgeContextInner>& inner = ctx.inner();
    const fs::path destination_root = request.destination_root;
    auto first = watched_volume_roles(inner->volumes_root, destination_root);
    if (!first) return std::unexpected(std::move(first.error()));

    DeviceWatchTask task;
    std::promise<void> announced;
    WatchWork work{RoleDeviceWatcher(inner->volumes_root, destination_root, std::move(*first)),
                   destination_root,
                   std::move(*filter),
                   task.stop,
                   inner,
                   inner->watch_turn.issue(),
                   announced.get_future().share()};
    // The cards are announced by the start rather than by the watch's thread: a watch replaced before its thread ran
    // would otherwise never announce them, or announce them, recognised against its older destination, after the
    // watch that replaced it did. The thread is started first (it waits for the announcement), so a start that
    // cannot have its thread leaves the running watch holding the turn.
    auto thread = spawn_named(kDeviceWatchThread, [work]() mutable { run_watch(work); });
    if (!thread) return std::unexpected(std::move(thread.error()));
    take_turn_and_announce_cards(work);
    announced.set_value();
    task.thread = std::move(*thread);
    return ctx.replace_device_watch(std::move(task));
}

}  // namespace quivane::bridge::device_watch
