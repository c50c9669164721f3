#include "core/platform/keep_awake.hpp"

#include <unistd.h>

#include <string>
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

class ChildHold final : public KeepAwakeHold {
public:
    explicit ChildHold(ChildProcess child) : child_(std::move(child)) {}
    ~ChildHold() override {
        child_.kill();
        (void)child_.wait();
    }

private:
    ChildProcess child_;
};

class LinuxKeepAwake final : public KeepAwake {
public:
    std::unique_ptr<KeepAwakeHold> hold() override {
        const char* inhibit = first_executable({"/usr/bin/systemd-inhibit", "/bin/systemd-inhibit"});
        const char* tail = first_executable({"/usr/bin/tail", "/bin/tail"});
        if (inhibit == nullptr || tail == nullptr) return nullptr;
        // `tail --pid` ends when the engine process does, as a lock held for a dead process must not outlive it.
        const std::vector<std::string> argv = {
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
        auto child = spawn_process(argv, SpawnOptions{});
        if (!child) return nullptr;
        return std::make_unique<ChildHold>(std::move(*child));
    }
};

}  // namespace

template <>
KeepAwake& default_instance<KeepAwake>() {
    static LinuxKeepAwake* const keep_awake = new LinuxKeepAwake;
    return *keep_awake;
}

}  // namespace quivane::platform
