#include "core/platform/keep_awake.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

using namespace quivane;

namespace {

// Sets or clears the system bus address for the test's lifetime.
class BusAddress {
public:
    explicit BusAddress(const char* address) {
        if (const char* was = std::getenv(kName)) was_ = was;
        if (address != nullptr) {
            ::setenv(kName, address, 1);
        } else {
            ::unsetenv(kName);
        }
    }
    ~BusAddress() {
        if (was_) {
            ::setenv(kName, was_->c_str(), 1);
        } else {
            ::unsetenv(kName);
        }
    }
    BusAddress(const BusAddress&) = delete;
    BusAddress& operator=(const BusAddress&) = delete;

private:
    static constexpr const char* kName = "DBUS_SYSTEM_BUS_ADDRESS";
    std::optional<std::string> was_;
};

void expect_no_child_left(const char* when) {
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << when;
    EXPECT_EQ(errno, ECHILD) << when;
}

}  // namespace

// With a system bus named, systemd-inhibit is started whether or not it can take the lock there (a bus address that
// leads nowhere, as here, makes it fail); releasing the hold must leave no child of ours behind: released at once,
// while its child may still be starting, or once it ran.
TEST(KeepAwake, ReleasingAHoldReapsItsChild) {
    if (::access("/usr/bin/systemd-inhibit", X_OK) != 0 && ::access("/bin/systemd-inhibit", X_OK) != 0) {
        GTEST_SKIP() << "systemd-inhibit is not installed";
    }
    const BusAddress bus("unix:path=/nonexistent/quivane-test-bus");
    for (const auto held_for : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
        auto hold = platform::default_instance<platform::KeepAwake>().hold();
        EXPECT_NE(hold, nullptr) << held_for.count();
        std::this_thread::sleep_for(held_for);
        hold.reset();
        expect_no_child_left(held_for.count() == 0 ? "released at once" : "released after 50 ms");
    }
}

// Without a system bus, systemd-inhibit could only fail: there is no hold and nothing is started.
TEST(KeepAwake, NoSystemBusMeansNoHold) {
    if (::access("/run/dbus/system_bus_socket", F_OK) == 0) GTEST_SKIP() << "this machine has a system bus";
    const BusAddress bus(nullptr);
    EXPECT_EQ(platform::default_instance<platform::KeepAwake>().hold(), nullptr);
    expect_no_child_left("no hold");
}
