#include "bridge/src/context.hpp"

#include <cstdlib>
#include <limits>

#include "bridge/src/text.hpp"
#include "core/catalog/pool.hpp"
#include "core/platform/volumes.hpp"

namespace fs = std::filesystem;

namespace quivane::bridge {

namespace {

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::expected<fs::path, BridgeError> default_app_support_dir(const ContextEnvironment& env) {
    constexpr const char* kAppFolder = "com.quivane.app";
    // An empty or relative XDG_DATA_HOME is ignored, as the XDG base-directory rules ask.
    if (env.xdg_data_home && !env.xdg_data_home->empty() && env.xdg_data_home->front() == '/') {
        return fs::path(*env.xdg_data_home) / kAppFolder;
    }
    if (!env.home) return std::unexpected(BridgeError::home_not_found());
    return fs::path(*env.home) / ".local" / "share" / kAppFolder;
}

std::chrono::milliseconds poll_interval(const std::optional<std::uint64_t>& millis) {
    if (!millis) return std::chrono::milliseconds(1000);
    if (*millis < 2) return std::chrono::milliseconds(1);
    // No upper bound is set, but the count must fit the duration type.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*millis < kMax ? *millis : kMax));
}

}  // namespace

ContextEnvironment ContextEnvironment::from_process() {
    ContextEnvironment env;
    env.home = env_var("HOME");
    env.xdg_data_home = env_var("XDG_DATA_HOME");
    env.default_volumes_root = platform::default_volumes_root();
    return env;
}

std::expected<BridgeContext, BridgeError> BridgeContext::create(const BridgeContextConfig& config,
                                                                const ContextEnvironment& env) {
    auto inner = std::make_shared<BridgeContextInner>();
    if (config.app_support_dir && !is_blank(*config.app_support_dir)) {
        inner->app_support_dir = *config.app_support_dir;
    } else {
        auto dir = default_app_support_dir(env);
        if (!dir) return std::unexpected(std::move(dir.error()));
        inner->app_support_dir = std::move(*dir);
    }
    inner->catalog_path = catalog_path_for_app_support_dir(inner->app_support_dir);
    if (config.volumes_root && !is_blank(*config.volumes_root)) {
        inner->volumes_root = *config.volumes_root;
    } else {
        inner->volumes_root = env.default_volumes_root.native();
    }
    inner->device_watch_poll = poll_interval(config.device_watch_poll_millis);
    return BridgeContext(std::move(inner));
}

std::expected<void, BridgeError> BridgeContext::shutdown() {
    if (auto stopped = stop_device_watch(); !stopped) return stopped;
    if (auto checkpoint = checkpoint_catalog_wals_for_shutdown(); !checkpoint) {
        return std::unexpected(BridgeError::engine(checkpoint.error()));
    }
    return {};
}

std::expected<void, BridgeError> BridgeContextInner::insert_session(const std::string& session_id,
                                                                    SessionControl control) {
    PoisonMutex::Guard guard(sessions_mutex);
    if (guard.poisoned()) return std::unexpected(BridgeError::sessions_poisoned());
    if (!sessions.try_emplace(session_id, std::move(control)).second) {
        return std::unexpected(BridgeError::duplicate_session(session_id));
    }
    return {};
}

void BridgeContextInner::remove_session(const std::string& session_id) {
    std::optional<SessionControl> released;  // dropped after the lock is let go
    PoisonMutex::Guard guard(sessions_mutex);
    if (guard.poisoned()) return;
    if (auto it = sessions.find(session_id); it != sessions.end()) {
        released.emplace(std::move(it->second));
        sessions.erase(it);
    }
}

std::expected<void, BridgeError> BridgeContextInner::cancel_session(const std::string& session_id) {
    std::optional<SessionControl> control;
    {
        PoisonMutex::Guard guard(sessions_mutex);
        if (guard.poisoned()) return std::unexpected(BridgeError::sessions_poisoned());
        if (auto it = sessions.find(session_id); it != sessions.end()) control = it->second;
    }
    // The control block's own lock is taken only after the sessions lock was let go: the two are never nested.
    if (control) control->set_cancelled(true);
    return {};
}

std::expected<void, BridgeError> BridgeContext::stop_device_watch() {
    std::optional<DeviceWatchTask> task;
    {
        PoisonMutex::Guard guard(inner_->watch_mutex);
        if (guard.poisoned()) return std::unexpected(BridgeError::device_watch_poisoned());
        task.swap(inner_->watch);
    }
    if (!task) return {};
    return stop_device_watch_task(*task);
}

std::expected<void, BridgeError> BridgeContext::replace_device_watch(DeviceWatchTask task) {
    // The new watch is swapped in under one hold of the lock and the displaced one is stopped outside it, so that
    // starts and stops racing from several threads always leave the slot holding the only running watch.
    const std::shared_ptr<WatchStop> ours = task.stop;
    std::optional<DeviceWatchTask> displaced;
    bool stored = false;
    {
        PoisonMutex::Guard guard(inner_->watch_mutex);
        if (!guard.poisoned()) {
            displaced.swap(inner_->watch);
            inner_->watch = std::move(task);
            stored = true;
        }
    }
    if (!stored) {
        (void)stop_device_watch_task(task);  // never left running where no stop can reach it
        return std::unexpected(BridgeError::device_watch_poisoned());
    }
    if (!displaced) return {};
    auto stopped = stop_device_watch_task(*displaced);
    if (stopped) return {};
    // The start fails, so its watch must not go on: take it back out, unless a later start or a stop already
    // displaced it (and so stopped it).
    std::optional<DeviceWatchTask> withdrawn;
    {
        PoisonMutex::Guard guard(inner_->watch_mutex);
        if (!guard.poisoned() && inner_->watch && inner_->watch->stop == ours) withdrawn.swap(inner_->watch);
    }
    if (withdrawn) (void)stop_device_watch_task(*withdrawn);
    return stopped;
}

}  // namespace quivane::bridge
