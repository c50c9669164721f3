/*
 * Checks the file-times facility on a real temporary folder and through its test fake. The real
 * one is asked about a file with times set on it, a link to that file, the folder itself and a
 * missing name. The fake is installed for the length of a block. Inside that block,
 * Facility<FileTimes>::get() answers through the fake, and after the block get() is back at the
 * default instance.
 */
#include "core/platform/file_times.hpp"

#include "tests/support/fake_file_times.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace quivane;
using namespace std::chrono;

TEST(LinuxFileTimes, ReportsKindSizeAndTimesFollowingLinks) {
    test::TempDir dir;
    test::write_file(dir / "clip.mov", "12345");
    // Access time 1'700'000'000 s; modification time 1'700'000'123 s and 456'000'000 ns. Only the
    // modification time is checked, as 456 ms after the whole seconds.
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'123, 456'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "clip.mov").c_str(), times, 0), 0);
    fs::create_symlink(dir / "clip.mov", dir / "link.mov");

    platform::LinuxFileTimes real;
    // The link is followed to its target, so both names report the same five-byte regular file
    // with the same times.
    for (const char* name : {"clip.mov", "link.mov"}) {
        auto info = real.stat(dir / name);
        ASSERT_TRUE(info.has_value()) << name;
        EXPECT_TRUE(info->is_regular);
        EXPECT_FALSE(info->is_directory);
        EXPECT_EQ(info->size, 5u);
        ASSERT_TRUE(info->modified.has_value());
        EXPECT_EQ(*info->modified, system_clock::time_point{seconds{1'700'000'123} + milliseconds{456}});
        // A birth time is reported only when the file system has one; then it is the moment the file was made.
        if (info->birth) {
            EXPECT_LE(info->birth->time_point(), system_clock::now() + seconds{5});
            EXPECT_GE(info->birth->time_point(), system_clock::now() - hours{1});
        }
    }

    // The folder must be told apart from a regular file by both flags, not just one.
    auto folder = real.stat(dir.path());
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_directory);
    EXPECT_FALSE(folder->is_regular);

    auto missing = real.stat(dir / "gone");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), ENOENT);
}

TEST(FakeFileTimes, HidesBirthTimesUnlessGivenAndOverridesTheFacility) {
    test::TempDir dir;
    test::write_file(dir / "a", "x");
    test::write_file(dir / "b", "x");
    const auto birth = system_clock::time_point{seconds{1'000}};
    {
        // The fake reports no birth time for a path unless set_birth was given one for it, as for
        // "b" here.
        test::FakeFileTimes times;
        times.set_birth(dir / "b", birth);
        auto& facility = platform::Facility<platform::FileTimes>::get();
        EXPECT_FALSE(facility.stat(dir / "a")->birth.has_value());
        EXPECT_EQ(facility.stat(dir / "b")->birth, birth);
    }
    EXPECT_EQ(&platform::Facility<platform::FileTimes>::get(), &platform::default_instance<platform::FileTimes>());
}
