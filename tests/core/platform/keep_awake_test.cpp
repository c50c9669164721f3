#include "core/platform/keep_awake.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

using namespace quivane;

// Whether or not systemd-inhibit can take the lock here (it cannot without a system bus), releasing a hold must
// leave no child of ours behind: released at once, while its child may still be starting, or once it runs.
TEST(KeepAwake, ReleasingAHoldReapsItsChild) {
    for (const auto held_for : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
        auto hold = platform::default_instance<platform::KeepAwake>().hold();
        std::this_thread::sleep_for(held_for);
        hold.reset();
        int status = 0;
        EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << held_for.count();
        EXPECT_EQ(errno, ECHILD) << held_for.count();
    }
}
