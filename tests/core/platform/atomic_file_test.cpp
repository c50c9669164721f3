/*
 * Checks that write_file_atomically and AtomicFileWriter place a file at its target only whole, by
 * writing a temporary and renaming it into place, and that NoReplace refuses an existing target.
 * Faults injected through FaultyFileIo at create, write and rename each leave the old target
 * intact and no temporary behind. A symlink already at the temporary name makes creation fail with
 * EEXIST instead of being written through. A writer dropped before commit removes its temporary.
 */
#include "core/platform/atomic_file.hpp"

#include "tests/support/faulty_file_io.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using namespace quivane;
using platform::AtomicWriteError;
using platform::Placement;

namespace {

// Sorted so the listing compares equal to an expected vector whatever order the directory yields.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(AtomicFileWriter, PlacesTheWholeFileAndReplacesOnlyWhenAsked) {
    test::TempDir dir;
    const fs::path target = dir / "list.txt";
    const fs::path temp = dir / "list.txt.part";

    ASSERT_TRUE(platform::write_file_atomically(target, temp, "first", Placement::NoReplace).has_value());
    EXPECT_EQ(test::read_file(target), "first");

    // The target exists, so NoReplace fails at the Rename stage with EEXIST and names the target,
    // not the temporary.
    auto refused = platform::write_file_atomically(target, temp, "second", Placement::NoReplace);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().stage, AtomicWriteError::Stage::Rename);
    EXPECT_EQ(refused.error().path, target);
    EXPECT_EQ(refused.error().error.os_code, EEXIST);
    EXPECT_EQ(test::read_file(target), "first");

    ASSERT_TRUE(platform::write_file_atomically(target, temp, "third", Placement::Replace).has_value());
    EXPECT_EQ(test::read_file(target), "third");
    // Only the target remains, so the temporary left by the refused attempt was removed as well.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"list.txt"});
}

TEST(AtomicFileWriter, EveryFailureLeavesTheTargetAsItWasAndNoTemporary) {
    struct Case {
        const char* name;
        std::function<void(test::FaultyFileIo&, const fs::path& temp)> arm;
        AtomicWriteError::Stage stage;
        // True when the error names the temporary: create and write failures do, a rename failure
        // names the target.
        bool names_temporary;
        int os_code;
    };
    const Case cases[] = {
        {"create", [](auto& io, const fs::path& temp) { io.fail_opens(temp, EACCES); }, AtomicWriteError::Stage::Create,
         true, EACCES},
        {"write", [](auto& io, const fs::path& temp) { io.fail_writes(temp, 3, ENOSPC); },
         AtomicWriteError::Stage::Write, true, ENOSPC},
        {"rename", [](auto& io, const fs::path&) { io.fail_rename_noreplace(EIO); }, AtomicWriteError::Stage::Rename,
         false, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path target = dir / "marker";
        const fs::path temp = dir / "marker.tmp";
        test::write_file(target, "old");
        test::FaultyFileIo io;
        // Arms exactly one fault per case before the write, so each stage is tested in isolation.
        c.arm(io, temp);

        auto written = platform::write_file_atomically(target, temp, "new bytes", Placement::NoReplace);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().stage, c.stage);
        EXPECT_EQ(written.error().path, c.names_temporary ? temp : target);
        EXPECT_EQ(written.error().error.os_code, c.os_code);
        EXPECT_EQ(test::read_file(target), "old");
        // A single entry proves the temporary was removed at every failing stage.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"marker"});
    }
}

TEST(AtomicFileWriter, ALinkOrFileAtTheTemporaryNameIsNeverWrittenThrough) {
    test::TempDir dir;
    test::write_file(dir / "elsewhere", "keep");
    fs::create_symlink(dir / "elsewhere", dir / "out.tmp");

    auto written = platform::write_file_atomically(dir / "out", dir / "out.tmp", "planted", Placement::Replace);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().stage, AtomicWriteError::Stage::Create);
    EXPECT_EQ(written.error().error.os_code, EEXIST);
    EXPECT_EQ(test::read_file(dir / "elsewhere"), "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "out.tmp"));  // not ours to remove
    // Nothing was placed at the target, even with Replace.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(AtomicFileWriter, AWriterDroppedBeforeCommitRemovesItsTemporary) {
    test::TempDir dir;
    {
        auto writer = platform::AtomicFileWriter::create(dir / "out", dir / "out.tmp");
        ASSERT_TRUE(writer.has_value());
        // The write succeeds but nothing commits it; leaving the block destroys the writer.
        ASSERT_TRUE(writer->write(std::string_view("half")).has_value());
        EXPECT_TRUE(fs::exists(dir / "out.tmp"));
    }
    // Empty: neither target nor temporary exists after the uncommitted writer is destroyed.
    EXPECT_TRUE(names_in(dir.path()).empty());
}
