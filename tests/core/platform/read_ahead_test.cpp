#include "core/platform/read_ahead.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.hpp"

using namespace quivane;
namespace fs = std::filesystem;

// Reading ahead is a hint that must never hold the run: a pipe put where a card file was is not waited on, a link
// is not followed, and what is not a regular file gives nothing; a file is read up to the bytes asked.
TEST(ReadAhead, ReadsRegularFilesOnlyAndNeverWaits) {
    test::TempDir dir;
    { std::ofstream(dir / "clip.mov", std::ios::binary) << std::string(300000, 'x'); }
    ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0644), 0);
    fs::create_symlink(dir / "clip.mov", dir / "link.mov");
    fs::create_directory(dir / "folder.mov");
    auto& reader = platform::default_instance<platform::ReadAhead>();
    const auto never = [] { return false; };
    for (const char* name : {"pipe.mov", "link.mov", "folder.mov", "missing.mov"}) {
        EXPECT_EQ(reader.read_into_cache(dir / name, 1 << 20, never), 0u) << name;
    }
    EXPECT_EQ(reader.read_into_cache(dir / "clip.mov", 100000, never), 100000u);
    EXPECT_EQ(reader.read_into_cache(dir / "clip.mov", 1 << 20, never), 300000u);
    EXPECT_EQ(reader.read_into_cache(dir / "clip.mov", 1 << 20, [] { return true; }), 0u);
}
