// A run's lock file: only a regular file under its name is a lock, and taking it never waits on what lies there.
#include "core/platform/run_locks.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/temp_dir.hpp"

namespace quivane::platform {
namespace {

namespace fs = std::filesystem;

TEST(RunLocks, ANameHoldingSomethingElseThanAFileIsRefusedAtOnce) {
    struct Case {
        const char* name;
        int error;
        void (*plant)(const fs::path& at, const fs::path& beside);
    };
    for (const Case& c : {
             Case{"a pipe", EINVAL,
                  [](const fs::path&at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
             Case{"a folder", EISDIR, [](const fs::path&at, const fs::path&) { fs::create_directory(at); }},
             Case{"a link", ELOOP,
                  [](const fs::path&at, const fs::path&beside) { fs::create_symlink(beside / "elsewhere", at); }},
         }) {
        SCOPED_TRACE(c.name);
        test::TempDir dir("quivane-run-lock");
        const fs::path lock = dir.path() / "run.lock";
        c.plant(lock, dir.path());
        auto hold = default_instance<RunLocks>().try_hold(lock);
        ASSERT_FALSE(hold.has_value());
        EXPECT_EQ(hold.error(), c.error);
        EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
    }
}

}  // namespace
}  // namespace quivane::platform
