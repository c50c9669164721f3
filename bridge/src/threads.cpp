/*
 * Starts bodies on threads named for their purpose and records, in a flag shared by the thread and
 * its NamedThread handle, whether the body ended by an exception. join waits for the thread and
 * then reads that flag; dropping or overwriting a handle detaches the thread, which keeps running.
 */
#include "bridge/src/threads.hpp"

#include <pthread.h>

#include <system_error>

namespace quivane::bridge {

// The prefix is swapped for "qv-" before cutting, so "quivane-bridge-verify" runs as "qv-verify"
// rather than losing its distinctive tail to the cut.
std::string system_thread_name(std::string_view purpose) {
    constexpr std::string_view kPrefix = "quivane-bridge-";
    std::string name;
    if (purpose.starts_with(kPrefix)) {
        name = "qv-" + std::string(purpose.substr(kPrefix.size()));
    } else {
        name = std::string(purpose);
    }
    // Linux refuses a name longer than 15 bytes plus the NUL, so longer names are cut rather than
    // left unset.
    if (name.size() > 15) name.resize(15);
    return name;
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        // Assigning over a joinable std::thread would call std::terminate, so the thread held
        // until now is detached first.
        if (thread_.joinable()) thread_.detach();
        thread_ = std::move(other.thread_);
        faulted_ = std::move(other.faulted_);
    }
    return *this;
}

NamedThread::~NamedThread() {
    // Destroying a joinable std::thread calls std::terminate; detaching lets a dropped handle's
    // thread run on.
    if (thread_.joinable()) thread_.detach();
}

bool NamedThread::join() {
    if (!thread_.joinable()) return true;
    thread_.join();
    return !faulted_->load();
}

std::expected<NamedThread, BridgeError> spawn_named(std::string_view purpose, std::move_only_function<void()> body) {
    NamedThread t;
    // The flag is shared, so the thread can still set it after its handle has been dropped.
    t.faulted_ = std::make_shared<std::atomic<bool>>(false);
    try {
        t.thread_ =
            std::thread([name = system_thread_name(purpose), faulted = t.faulted_, body = std::move(body)]() mutable {
                pthread_setname_np(pthread_self(), name.c_str());
                try {
                    body();
                } catch (...) {
                    // The thread ends here; locks it held are poisoned by their guards during the unwinding.
                    faulted->store(true);
                }
            });
    } catch (const std::system_error& e) {
        // std::thread throws system_error when it cannot start a thread; the error carries that
        // code's message.
        return std::unexpected(BridgeError::thread_spawn_failed(e.code().message()));
    }
    return t;
}

}  // namespace quivane::bridge
