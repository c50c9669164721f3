#include "core/platform/keep_awake.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>

using namespace quivane;

// Whether or not systemd-inhibit can take the lock here (it cannot without a system bus), releasing a hold must
// leave no child of ours behind.
TEST(KeepAwake, ReleasingAHoldReapsItsChild) {
    auto hold = platform::default_instance<platform::KeepAwake>().hold();
    hold.reset();
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}
