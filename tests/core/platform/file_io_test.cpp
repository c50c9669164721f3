// The file seam's listing with kinds, on a real folder: what the listing tells of each entry is what a lookup of it
// would say, a link is never taken for what it leads to, and the seam's default (a double's) tells of none.
#include "core/platform/file_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/faulty_file_io.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using quivane::platform::ListedEntry;

namespace {

std::map<std::string, ListedEntry::Kind> kinds_in(const fs::path& folder) {
    auto listed = quivane::platform::file_io().list_directory_kinds(folder);
    EXPECT_TRUE(listed.has_value());
    std::map<std::string, ListedEntry::Kind> kinds;
    if (listed) {
        for (const ListedEntry& entry : *listed)
            kinds.emplace(entry.name, entry.kind);
    }
    return kinds;
}

}  // namespace

TEST(FileIoListing, EachEntryKindIsWhatALookupOfItSays) {
    quivane::test::TempDir tmp("quivane-file-io-kinds");
    fs::create_directories(tmp / "folder" / "inner");
    quivane::test::write_file(tmp / "folder" / "clip.MOV.qvpart", "x");
    fs::create_directory_symlink(tmp / "folder" / "inner", tmp / "folder" / "link-to-folder");
    fs::create_symlink(tmp / "folder" / "clip.MOV.qvpart", tmp / "folder" / "link-to-file");

    const auto kinds = kinds_in(tmp / "folder");
    ASSERT_EQ(kinds.size(), 4u);
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::lstat((tmp / "folder" / name).c_str(), &st), 0);
        // A file system that does not tell the kind in its listing leaves it to a lookup.
        if (kind == ListedEntry::Kind::Unknown) continue;
        EXPECT_EQ(kind == ListedEntry::Kind::Folder, S_ISDIR(st.st_mode));
    }

    // A double that does not list kinds of its own tells of none, so every entry is looked up through it.
    quivane::test::FaultyFileIo io;
    const auto through_double = kinds_in(tmp / "folder");
    EXPECT_EQ(through_double.size(), 4u);
    EXPECT_TRUE(
        std::ranges::all_of(through_double, [](const auto& e) { return e.second == ListedEntry::Kind::Unknown; }));

    // A missing folder fails the listing as the names' listing does.
    auto missing = quivane::platform::file_io().list_directory_kinds(tmp / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), ENOENT);
}
