#include "app/platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

using namespace quivane;
using namespace quivane::app::platform;
namespace fs = std::filesystem;

namespace {

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(AtomicFile, WritesOrReplacesTheFileAndLeavesNoTemporaryFile) {
    test::TempDir dir("quivane-atomic");
    EXPECT_TRUE(writeFileAtomically(q(dir / "logo.png"), QByteArray("first")));
    EXPECT_EQ(test::read_file(dir / "logo.png"), "first");
    EXPECT_TRUE(writeFileAtomically(q(dir / "logo.png"), QByteArray("second, longer")));
    EXPECT_EQ(test::read_file(dir / "logo.png"), "second, longer");
    EXPECT_TRUE(writeFileAtomically(q(dir / "empty"), QByteArray()));
    EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"empty", "logo.png"}));

    // A link at the path is replaced by the file; its target keeps its content.
    test::write_file(dir / "target", "kept");
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_TRUE(writeFileAtomically(q(dir / "link"), QByteArray("new")));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(test::read_file(dir / "link"), "new");
    EXPECT_EQ(test::read_file(dir / "target"), "kept");
}

TEST(AtomicFile, AFailureLeavesTheOldFileAndNoTemporaryFile) {
    test::TempDir dir("quivane-atomic");
    const auto missing = writeFileAtomically(q(dir / "no-folder/logo.png"), QByteArray("x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().posixCode, ENOENT);
    EXPECT_TRUE(missing.error().description.contains(QStringLiteral("logo.png")));

    // A folder where the file belongs: the rename fails and the folder is as it was.
    fs::create_directories(dir / "logo.png/inside");
    const auto folder = writeFileAtomically(q(dir / "logo.png"), QByteArray("x"));
    ASSERT_FALSE(folder);
    EXPECT_TRUE(fs::is_directory(dir / "logo.png/inside"));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"logo.png"});

    // A file where the folder belongs.
    test::write_file(dir / "plain", "old");
    EXPECT_FALSE(writeFileAtomically(q(dir / "plain/logo.png"), QByteArray("x")));
    EXPECT_EQ(test::read_file(dir / "plain"), "old");
}
