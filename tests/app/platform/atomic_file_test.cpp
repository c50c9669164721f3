/*
 * Tests writeFileAtomically and AtomicFileWriter, which write the new content to a temporary file
 * in the target's folder and then rename it over the target. Successes must replace the content,
 * including over a symbolic link. Failures, failing data writers and abandoned or cancelled
 * writers must leave the old file untouched and no temporary file behind. An exact mode must hold
 * whatever the umask, and temporary names must be of one short length. The helpers list a folder's
 * names sorted, so comparisons do not depend on directory order, and read a path's permission bits
 * without following links.
 */
#include "app/platform/atomic_file.hpp"

#include <QFileInfo>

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

// Converts a filesystem path to the QString form the atomic-file API takes.
QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// lstat reads the path's own mode, not a link target's, and the 07777 mask keeps only the
// permission, setuid, setgid and sticky bits.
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
    // Only the two targets are listed, so each write renamed or removed its temporary file.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"empty", "logo.png"}));

    // A link at the path is replaced by the file; its target keeps its content.
    test::write_file(dir / "target", "kept");
    // The link is swapped for a regular file by the rename; writing through it would have changed
    // "target" instead.
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_TRUE(writeFileAtomically(q(dir / "link"), QByteArray("new")));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(test::read_file(dir / "link"), "new");
    EXPECT_EQ(test::read_file(dir / "target"), "kept");
}

TEST(AtomicFile, AFailureLeavesTheOldFileAndNoTemporaryFile) {
    test::TempDir dir("quivane-atomic");
    // A missing parent folder fails with errno ENOENT, and the description names the file.
    const auto missing = writeFileAtomically(q(dir / "no-folder/logo.png"), QByteArray("x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().posixCode, ENOENT);
    EXPECT_TRUE(missing.error().description.contains(QStringLiteral("logo.png")));

    // A folder where the file belongs: the rename fails and the folder is as it was.
    fs::create_directories(dir / "logo.png/inside");
    const auto folder = writeFileAtomically(q(dir / "logo.png"), QByteArray("x"));
    ASSERT_FALSE(folder);
    EXPECT_TRUE(fs::is_directory(dir / "logo.png/inside"));
    // Only the folder remains: the temporary file made before the failed rename was removed.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"logo.png"});

    // A file where the folder belongs.
    test::write_file(dir / "plain", "old");
    // A regular file where a folder is expected makes the path unreachable, and that file is left
    // as it was.
    EXPECT_FALSE(writeFileAtomically(q(dir / "plain/logo.png"), QByteArray("x")));
    EXPECT_EQ(test::read_file(dir / "plain"), "old");
}

TEST(AtomicFile, AReaderOfTheOldFileKeepsTheOldContent) {
    // The old file is never truncated or written in place: a reader holding it still reads what it held.
    test::TempDir dir("quivane-atomic");
    ASSERT_TRUE(writeFileAtomically(q(dir / "out.csv"), QByteArray("first\n")));
    // The umask can only be read by setting it, so it is set to 0 and restored at once. A plain
    // create then gets 0666 minus the mask, for example 0644 under 022.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(modeOf(dir / "out.csv"), 0666 & ~mask);
    // Holds a descriptor on the old file so the replacement can be checked not to touch it.
    const int old = ::open((dir / "out.csv").c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    ASSERT_TRUE(writeFileAtomically(q(dir / "out.csv"), QByteArray("second, longer\n")));
    char buffer[32] = {};
    // pread from offset 0 returns 6 bytes, the length of "first\n": the descriptor still refers to
    // the old file, which was replaced by a rename, not rewritten.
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
    // Under umask 0077, 0640 would lose its group bit; the exact mode must still give 0640.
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
    // The data writer is replaced by one that always fails with code 5; writeFileAtomically must
    // return that same error unchanged.
    failing.writeData = [](const QByteArray&, int) {
        return std::expected<void, AtomicWriteError>(std::unexpect, AtomicWriteError{"disk on fire", 5});
    };
    const auto written = writeFileAtomically(q(dir / "data.csv"), "new content", failing);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (AtomicWriteError{"disk on fire", 5}));
    EXPECT_EQ(test::read_file(dir / "data.csv"), "old content");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"data.csv"});
}

TEST(AtomicFile, NamesUpToTheFileSystemsLimitAreWrittenAndReplaced) {
    // The temporary file's name is short and of one length whatever the target's: a name of 214 to 255 bytes, or of
    // many-byte characters, is written and replaced like any other.
    test::TempDir dir("quivane-atomic");
    const std::string cjk = "報告";  // 6 bytes in UTF-8
    // Byte lengths: 210+4 = 214, 251+4 = 255, 255, and 3 + 41×6 + 5 = 254 for the multi-byte name,
    // all within the 255-byte limit.
    for (const std::string& name : {std::string(210, 'a') + ".csv", std::string(251, 'b') + ".pdf",
                                    std::string(255, 'c'), std::string(3, 'd') + [&] {
                                        std::string many;
                                        for (int i = 0; i < 41; ++i)
                                            many += cjk;
                                        return many;
                                    }() + ".json"}) {
        ASSERT_LE(name.size(), 255u);
        const QString path = QString::fromStdString((dir / name).string());
        const auto first = writeFileAtomically(path, "first");
        ASSERT_TRUE(first) << name.size() << ": " << first.error().description.toStdString();
        const auto second = writeFileAtomically(path, "second");
        ASSERT_TRUE(second) << name.size() << ": " << second.error().description.toStdString();
        EXPECT_EQ(test::read_file(dir / name), "second");

        // The same path through the writer: open, write in parts (write returns the 16 and 9 bytes
        // taken), then commit renames into place.
        AtomicFileWriter writer(path);
        ASSERT_TRUE(writer.open(QIODevice::WriteOnly)) << name.size();
        EXPECT_EQ(writer.write("third, by parts "), 16);
        EXPECT_EQ(writer.write("and whole"), 9);
        ASSERT_TRUE(writer.commit()) << name.size();
        EXPECT_EQ(test::read_file(dir / name), "third, by parts and whole");
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{name});
        // Each name is removed so the next name's listing check sees only that name.
        fs::remove(dir / name);
    }
    // Every temporary name is the same short length, in the target's folder.
    const QString one = atomicTemporaryPath(q(dir / "x"));
    const QString other = atomicTemporaryPath(q(dir / std::string(255, 'y')));
    EXPECT_EQ(QFileInfo(one).absolutePath(), q(dir.path()));
    // Both temporary names are 23 characters, whether the target's name is 1 byte or 255, and each
    // starts with a dot.
    EXPECT_EQ(QFileInfo(one).fileName().size(), 23);
    EXPECT_EQ(QFileInfo(other).fileName().size(), 23);
    // Different targets give different temporary names.
    EXPECT_NE(one, other);
    EXPECT_TRUE(QFileInfo(one).fileName().startsWith(u'.'));
}

TEST(AtomicFileWriter, AFailedOrAbandonedWriteLeavesTheOldFileAndNoTemporaryFile) {
    test::TempDir dir("quivane-atomic");
    test::write_file(dir / "report.pdf", "old report");
    {
        AtomicFileWriter abandoned(q(dir / "report.pdf"));
        ASSERT_TRUE(abandoned.open(QIODevice::WriteOnly));
        abandoned.write("half a rep");
        // While the writer is open, its temporary file sits beside the target, so the folder lists
        // 2 names.
        EXPECT_EQ(namesIn(dir.path()).size(), 2u);
    }
    EXPECT_EQ(test::read_file(dir / "report.pdf"), "old report");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"report.pdf"});

    AtomicFileWriter cancelled(q(dir / "report.pdf"));
    ASSERT_TRUE(cancelled.open(QIODevice::WriteOnly));
    cancelled.write("new");
    // After cancelWriting, commit fails and discards the temporary file instead of renaming it.
    cancelled.cancelWriting();
    EXPECT_FALSE(cancelled.commit());
    EXPECT_EQ(test::read_file(dir / "report.pdf"), "old report");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"report.pdf"});

    // No folder to make the temporary file in; a folder where the file belongs.
    AtomicFileWriter missing(q(dir / "gone" / "report.pdf"));
    // open fails at once when the target's folder is missing, and error() holds the ENOENT code.
    EXPECT_FALSE(missing.open(QIODevice::WriteOnly));
    ASSERT_TRUE(missing.error());
    EXPECT_EQ(missing.error()->posixCode, ENOENT);
    fs::create_directories(dir / "folder.pdf" / "inside");
    AtomicFileWriter blocked(q(dir / "folder.pdf"));
    // open succeeds because the temporary file goes in the existing parent folder; the failure
    // shows only at commit, when the rename onto the folder fails.
    ASSERT_TRUE(blocked.open(QIODevice::WriteOnly));
    blocked.write("x");
    EXPECT_FALSE(blocked.commit());
    EXPECT_TRUE(fs::is_directory(dir / "folder.pdf" / "inside"));
    // Only the blocking folder and the report remain: no temporary file outlives the failed
    // commit.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"folder.pdf", "report.pdf"}));
}
