#include "app/platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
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

TEST(AtomicFile, AReaderOfTheOldFileKeepsTheOldContent) {
    // The old file is never truncated or written in place: a reader holding it still reads what it held.
    test::TempDir dir("quivane-atomic");
    ASSERT_TRUE(writeFileAtomically(q(dir / "out.csv"), QByteArray("first\n")));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(modeOf(dir / "out.csv"), 0666 & ~mask);
    const int old = ::open((dir / "out.csv").c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    ASSERT_TRUE(writeFileAtomically(q(dir / "out.csv"), QByteArray("second, longer\n")));
    char buffer[32] = {};
    EXPECT_EQ(::pread(old, buffer, sizeof buffer, 0), 6);
    EXPECT_EQ(std::string(buffer), "first\n");
    ::close(old);
    EXPECT_EQ(test::read_file(dir / "out.csv"), "second, longer\n");
}

TEST(AtomicFile, AnExactModeHoldsWhateverTheUmask) {
    test::TempDir dir("quivane-atomic");
    const mode_t previous = ::umask(0);  // would leave 0666 on a plain create
    AtomicWriteOptions options;
    options.exactMode = 0600;
    const auto first = writeFileAtomically(q(dir / "projects.json"), "[]", options);
    ::umask(0077);  // would take the group's bits
    options.exactMode = 0640;
    const auto second = writeFileAtomically(q(dir / "other"), "x", options);
    ::umask(previous);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(modeOf(dir / "projects.json"), 0600u);
    EXPECT_EQ(modeOf(dir / "other"), 0640u);
}

TEST(AtomicFile, AFailingDataWriterLeavesTheOldFileAndNoTemporaryFile) {
    test::TempDir dir("quivane-atomic");
    test::write_file(dir / "data.csv", "old content");
    AtomicWriteOptions failing;
    failing.writeData = [](const QByteArray&, int) {
        return std::expected<void, AtomicWriteError>(std::unexpect, AtomicWriteError{"disk on fire", 5});
    };
    const auto written = writeFileAtomically(q(dir / "data.csv"), "new content", failing);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (AtomicWriteError{"disk on fire", 5}));
    EXPECT_EQ(test::read_file(dir / "data.csv"), "old content");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"data.csv"});
}
