// A bridge context: the state behind one qv_context_t handle. The handle, every session thread and the device
// watch thread each hold a counted reference to the shared state, so it lives until the last of them lets go.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/src/device_watch.hpp"
#include "bridge/src/dto/requests.hpp"
#include "bridge/src/errors.hpp"
#include "bridge/src/events.hpp"
#include "bridge/src/locks.hpp"
#include "core/ingest/session.hpp"
#include "core/offload/drive_record.hpp"

namespace quivane::bridge {

// What context creation reads of the process's environment.
struct ContextEnvironment {
    std::optional<std::string> home;           // HOME
    std::optional<std::string> xdg_data_home;  // XDG_DATA_HOME
    std::filesystem::path default_volumes_root;

    static ContextEnvironment from_process();
};

struct BridgeContextInner {
    // Fixed at creation; read without a lock.
    std::filesystem::path app_support_dir;
    std::filesystem::path catalog_path;
    std::string volumes_root;
    std::chrono::milliseconds device_watch_poll{1000};

    // Running sessions by id (compared byte for byte), each with its control block (copies share one block).
    // Never locked together with another lock of the context.
    PoisonMutex sessions_mutex;
    std::map<std::string, SessionControl> sessions;

    // The running device watch, if any.
    PoisonMutex watch_mutex;
    std::optional<DeviceWatchTask> watch;
    // The watch whose device events are queued: the one started last.
    WatchTurn watch_turn;

    EventQueue events;

    // The drive of each card the device list and the device watch found: a start reads its card there only.
    ListedSourceDrives listed_cards;

    // "lock_poisoned" or "duplicate_session"; check and insertion happen under one hold of the lock.
    std::expected<void, BridgeError> insert_session(const std::string& session_id, SessionControl control);
    // Never fails; an unknown id or a poisoned lock does nothing.
    void remove_session(const std::string& session_id);
    // Asks the session to stop at its next cooperation point; it then ends with its "finished" event as a
    // cancelled run. An id that is not running (never was, or has ended) does nothing. "lock_poisoned".
    std::expected<void, BridgeError> cancel_session(const std::string& session_id);
};

class BridgeContext {
public:
    // Fills in the defaults and derives the catalog path; touches no file. The application-support folder is
    // "appSupportDir" when it is not blank, else $XDG_DATA_HOME/com.quivane.app (an absolute XDG_DATA_HOME), else
    // $HOME/.local/share/com.quivane.app; with neither variable set: "home_not_found".
    static std::expected<BridgeContext, BridgeError> create(const BridgeContextConfig& config,
                                                            const ContextEnvironment& env);

    // Stops the device watch, then checkpoints the write-ahead logs of every catalog the process opened. The
    // context stays usable; sessions are left running.
    std::expected<void, BridgeError> shutdown();

    std::expected<void, BridgeError> insert_session(const std::string& session_id, SessionControl control) const {
        return inner_->insert_session(session_id, std::move(control));
    }
    void remove_session(const std::string& session_id) const { inner_->remove_session(session_id); }

    // Stops and awaits the running watch, outside the lock. "lock_poisoned" or "thread_join_failed".
    std::expected<void, BridgeError> stop_device_watch();
    // Stores `task` in place of the running watch, then stops and awaits the one it displaced, outside the lock.
    // On an error ("lock_poisoned", or "thread_join_failed" from the displaced watch) `task` is stopped too.
    std::expected<void, BridgeError> replace_device_watch(DeviceWatchTask task);

    const std::shared_ptr<BridgeContextInner>& inner() const { return inner_; }

private:
    explicit BridgeContext(std::shared_ptr<BridgeContextInner> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<BridgeContextInner> inner_;
};

}  // namespace quivane::bridge
