#include "core/platform/keep_awake.hpp"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/platform/process.hpp"

namespace quivane::platform {

namespace {

const char* first_executable(std::initializer_list<const char*> candidates) {
    for (const char* path : candidates) {
        if (::access(path, X_OK) == 0) return path;
    }
    return nullptr;
}

// systemd-inhibit asks logind for its lock over the system bus, found where the bus address names it or at its usual
// socket. Without one it can only fail, after loading its libraries for several milliseconds of processor time beside
// the run it was to keep awake: it is not started then.
bool system_bus_there() {
    if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        return true;
    }
    return ::access("/run/dbus/system_bus_socket", F_OK) == 0;
}

// The child is started on a thread of its own: starting it takes about a millisecond, which the run goes on through
// rather than wait. Ending the hold waits for that start, then kills and reaps the child.
class ChildHold final : public KeepAwakeHold {
public:
    explicit ChildHold(std::vector<std::string> argv) : argv_(std::move(argv)) {
        try {
            starter_ = std::thread([this] { start(); });
        } catch (const std::system_error&) {
            start();
        }
    }
    ~ChildHold() override {
        if (starter_.joinable()) starter_.join();
        if (child_) {
            child_->kill();
            (void)child_->wait();
        }
    }

private:
    void start() {
        // Its starting thread ends at once; the hold ends it (and `tail --pid` when the engine's process ends).
        if (auto child = spawn_process(argv_, SpawnOptions{.dies_with_starting_thread = false})) {
            child_ = std::move(*child);
        }
    }

    const std::vector<std::string> argv_;
    std::optional<ChildProcess> child_;  // set by the starting thread, read once it is joined
    std::thread starter_;
};

class LinuxKeepAwake final : public KeepAwake {
public:
    std::unique_ptr<KeepAwakeHold> hold() override {
        const char* inhibit = first_executable({"/usr/bin/systemd-inhibit", "/bin/systemd-inhibit"});
        const char* tail = first_executable({"/usr/bin/tail", "/bin/tail"});
        if (inhibit == nullptr || tail == nullptr || !system_bus_there()) return nullptr;
        // `tail --pid` ends when the engine process does, as a lock held for a dead process must not outlive it.
        std::vector<std::string> argv = {
            inhibit,
            "--what=sleep:idle",
            "--who=quivane",
            "--why=Copying and verifying camera cards",
            "--mode=block",
            tail,
            "--pid=" + std::to_string(::getpid()),
            "-f",
            "/dev/null",
        };
        return std::make_unique<ChildHold>(std::move(argv));
    }
};

}  // namespace

template <>
KeepAwake& default_instance<KeepAwake>() {
    static LinuxKeepAwake* const keep_awake = new LinuxKeepAwake;
    return *keep_awake;
}

}  // namespace quivane::platform
