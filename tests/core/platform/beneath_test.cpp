// Reaching paths beneath a destination root without following symbolic links, through openat2 and through the
// component walk older kernels get (the same cases for both), and telling one mount at a folder from the next one.
#include "core/platform/beneath.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "core/platform/mount_table.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/loop_drive.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

class BeneathStrategies : public ::testing::TestWithParam<LinuxBeneath::Strategy> {
protected:
    BeneathStrategies() : impl_(GetParam()), override_(impl_) {
        fs::create_directories(root() / "Day" / "Cam");
        write_file(root() / "Day" / "Cam" / "A001.MOV", "clip");
        write_file(elsewhere() / "OTHER.MOV", "elsewhere");
        fs::create_symlink(elsewhere(), root() / "Day" / "Linked");                          // a folder link in the way
        fs::create_symlink(elsewhere() / "OTHER.MOV", root() / "Day" / "Cam" / "LINK.MOV");  // a file link
        write_file(root() / "Day" / "File", "a file where a folder would be");
    }

    fs::path root() const { return dir_ / "root"; }
    fs::path elsewhere() const { return dir_ / "system-disk"; }

    static int error_of(const SysResult<int>& fd) {
        if (fd) ::close(*fd);
        return fd ? 0 : fd.error();
    }

    TempDir dir_;
    LinuxBeneath impl_;
    Facility<Beneath>::Override override_;
};

TEST_P(BeneathStrategies, LinksInTheWayAreRefusedAndALinkAtTheNameIsTheLinkItself) {
    struct Case {
        fs::path path;
        int error;  // of open_path; 0 when it opens
    };
    const Case cases[] = {
        {root(), 0},
        {root() / "Day" / "Cam" / "A001.MOV", 0},
        {root() / "Day" / "Cam" / "LINK.MOV", 0},  // the link itself
        {root() / "Day" / "Linked" / "OTHER.MOV", ELOOP},
        {root() / "Day" / "File" / "x", ENOTDIR},
        {root() / "Day" / "Cam" / "MISSING.MOV", ENOENT},
        {root() / "Day" / ".." / ".." / "system-disk" / "OTHER.MOV", EXDEV},
        {elsewhere() / "OTHER.MOV", EXDEV},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(beneath().open_path(root(), c.path)), c.error) << c.path;
    }
    auto link = lstat_beneath(root(), root() / "Day" / "Cam" / "LINK.MOV");
    ASSERT_TRUE(link) << std::strerror(link.error());
    EXPECT_TRUE(S_ISLNK(link->st_mode));
    auto through = lstat_beneath(root(), root() / "Day" / "Linked" / "OTHER.MOV");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error(), ELOOP);

    // Opening never follows: neither a link at the name nor one in the way; a plain file opens.
    EXPECT_EQ(error_of(open_beneath(root(), root() / "Day" / "Cam" / "LINK.MOV", O_RDONLY)), ELOOP);
    EXPECT_EQ(error_of(open_beneath(root(), root() / "Day" / "Linked" / "OTHER.MOV", O_RDONLY)), ELOOP);
    EXPECT_EQ(error_of(open_beneath(root(), root() / "Day" / "Linked" / "NEW.MOV", O_WRONLY | O_CREAT | O_EXCL, 0666)),
              ELOOP);
    EXPECT_FALSE(fs::exists(elsewhere() / "NEW.MOV"));
    EXPECT_EQ(error_of(open_beneath(root(), root() / "Day" / "Cam" / "A001.MOV", O_RDONLY)), 0);
}

// Looked up through folders held for a run of names, every name answers as it does without them, and a folder that
// could not be reached (not made yet, a link, a file) is not held: it is reached again at its next name.
TEST_P(BeneathStrategies, NamesInHeldFoldersAnswerAsWithoutThemAndAFolderNotReachedIsNotHeld) {
    HeldWays held;
    const HeldWays::Use use(held);
    struct Case {
        fs::path path;
        int error;  // of lstat_beneath; 0 when found
    };
    const Case cases[] = {
        {root() / "Day" / "Cam" / "A001.MOV", 0},         {root() / "Day" / "Cam" / "LINK.MOV", 0},
        {root() / "Day" / "Linked" / "OTHER.MOV", ELOOP}, {root() / "Day" / "File" / "x", ENOTDIR},
        {root() / "Day" / "Cam" / "MISSING.MOV", ENOENT}, {root() / "Day" / "Later" / "B001.MOV", ENOENT},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            auto st = lstat_beneath(root(), c.path);
            EXPECT_EQ(st ? 0 : st.error(), c.error) << c.path;
        }
    }
    EXPECT_TRUE(S_ISLNK(lstat_beneath(root(), root() / "Day" / "Cam" / "LINK.MOV")->st_mode));
    write_file(root() / "Day" / "Later" / "B001.MOV", "made since");
    auto later = lstat_beneath(root(), root() / "Day" / "Later" / "B001.MOV");
    ASSERT_TRUE(later) << std::strerror(later.error());
    EXPECT_EQ(later->st_size, 10);
}

// The root itself, however it is spelled, and a path whose last name is "." or ".." are reached as a whole, not as
// a name in a folder; doubled separators on the way are no other path. The same with folders held.
TEST_P(BeneathStrategies, TheRootAndOddlySpelledPathsAnswerAsTheyAreSpelled) {
    struct Case {
        std::string path;
        int error;  // of lstat_beneath; 0 when found
        bool folder;
    };
    const std::string r = root().native();
    const Case cases[] = {
        {r, 0, true},
        {r + "/", 0, true},
        {r + "//", 0, true},
        {r + "//Day//Cam//A001.MOV", 0, false},
        {r + "/Day/Cam/", 0, true},
        {r + "/Day/.", 0, true},
        {r + "/Day/..", EXDEV, false},
        {r + "x/Day", EXDEV, false},
    };
    for (const bool held_ways : {false, true}) {
        HeldWays held;
        std::optional<HeldWays::Use> use;
        if (held_ways) use.emplace(held);
        for (const Case& c : cases) {
            auto st = lstat_beneath(root(), c.path);
            EXPECT_EQ(st ? 0 : st.error(), c.error) << c.path << " held " << held_ways;
            if (st) {
                EXPECT_EQ(S_ISDIR(st->st_mode), c.folder) << c.path;
            }
        }
    }
}

// With each folder's names known, a plain name that was not in its folder when the folder was first looked in, and
// was neither looked up nor noted there since, is answered as missing without asking the drive: a file someone
// else makes there meanwhile is not seen (the copy path's rename refuses to replace it). Every other name is asked,
// and found as the drive's own lookup finds it (here one that folds case): a name taken before, under any case; a
// folder's own name in the folder above it; every name of a folder that holds a name whose folding is not known.
TEST_P(BeneathStrategies, NamesKnownPerFolderAreAskedAgainOnlyWhereTheyMayHaveBeenMade) {
    test::FaultyFileIo io;
    io.fold_case(root());
    fs::create_directories(root() / "Day" / "Odd");
    write_file(root() / "Day" / "Odd" / "\xC3\x89.MOV", "a name folded as the drive knows");
    HeldWays held(HeldWays::Names::KnownPerFolder);
    const HeldWays::Use use(held);
    const auto error_of_lstat = [&](const fs::path& rel) {
        auto st = lstat_beneath(root(), root() / rel);
        return st ? 0 : st.error();
    };
    const auto behind_its_back = [&](const fs::path& rel) { write_file(root() / rel, "made by someone else"); };

    EXPECT_EQ(error_of_lstat("Day/Cam/A001.MOV"), 0);
    EXPECT_EQ(error_of_lstat("Day/Cam/a001.mov"), 0);
    EXPECT_EQ(error_of_lstat("Day/Cam/B001.MOV"), ENOENT);
    behind_its_back("Day/Cam/B001.MOV");
    behind_its_back("Day/Cam/C001.MOV");
    EXPECT_EQ(error_of_lstat("Day/Cam/b001.MOV"), 0);       // taken before: asked
    EXPECT_EQ(error_of_lstat("Day/Cam/C001.MOV"), ENOENT);  // never taken: not asked
    held.note(root(), root() / "Day" / "Cam" / "D001.MOV");
    behind_its_back("Day/Cam/D001.MOV");
    EXPECT_EQ(error_of_lstat("Day/Cam/d001.mov"), 0);

    // A folder not made yet holds nothing, and its name is taken in the folder above it.
    EXPECT_EQ(error_of_lstat("Day/NEW.MOV"), ENOENT);
    EXPECT_EQ(error_of_lstat("Day/Later/Deep/X.MOV"), ENOENT);
    behind_its_back("Day/Later/Deep/X.MOV");
    behind_its_back("Day/Later/Deep/Y.MOV");
    EXPECT_EQ(error_of_lstat("Day/Later/Deep/X.MOV"), 0);
    EXPECT_EQ(error_of_lstat("Day/Later/Deep/Y.MOV"), ENOENT);
    EXPECT_EQ(error_of_lstat("Day/Later/DEEP"), 0);
    EXPECT_EQ(error_of_lstat("Day/LATER"), 0);

    // Names whose folding is not known here: every name of their folder is asked from then on.
    behind_its_back("Day/Odd/N.MOV");
    EXPECT_EQ(error_of_lstat("Day/Odd/n.mov"), 0);
    for (const char* odd : {"Day/Cam/E~1.MOV", "Day/Cam/E.MOV.", "Day/Cam/E.MOV ", "Day/Cam/\xC3\xA9.MOV"}) {
        SCOPED_TRACE(odd);
        HeldWays fresh(HeldWays::Names::KnownPerFolder);
        const HeldWays::Use use_fresh(fresh);
        EXPECT_EQ(error_of_lstat("Day/Cam/F.MOV"), ENOENT);
        EXPECT_EQ(error_of_lstat(odd), ENOENT);
        behind_its_back("Day/Cam/F.MOV");
        EXPECT_EQ(error_of_lstat("Day/Cam/f.mov"), 0);
        fs::remove(root() / "Day" / "Cam" / "F.MOV");
    }

    // The way is checked as without names known; and after distrust_names every name is asked.
    EXPECT_EQ(error_of_lstat("Day/Linked/OTHER.MOV"), ELOOP);
    EXPECT_EQ(error_of_lstat("Day/File/x"), ENOTDIR);
    held.distrust_names();
    EXPECT_EQ(error_of_lstat("Day/Cam/C001.MOV"), 0);
}

// On a drive that folds case (exFAT), one folder reached under two spellings that fold alike ("TAKE" and "take",
// "\xC3\x89" and "\xC3\xA9"): a name made through one spelling after the other spelling's folder was first looked in
// is found through either, never answered as missing from what the other spelling's listing knew.
TEST(HeldWaysOnAFoldingDrive, AFolderUnderTwoSpellingsKnowsTheNamesMadeThroughEither) {
    for (const auto& [first, second] : {std::pair<std::string, std::string>{"TAKE", "take"},
                                        std::pair<std::string, std::string>{"\xC3\x89", "\xC3\xA9"}}) {
        SCOPED_TRACE(second);
        TempDir dir;
        const fs::path root = dir / "EXFAT";
        test::LoopDrive drive(dir / "exfat.img", root, 32, test::LoopDrive::Format::Exfat);
        if (!drive.mounted()) GTEST_SKIP() << "no exFAT drive here: " << drive.why();
        HeldWays held(HeldWays::Names::KnownPerFolder);
        const HeldWays::Use use(held);
        const auto error_of_lstat = [&](const fs::path& rel) {
            auto st = lstat_beneath(root, root / rel);
            return st ? 0 : st.error();
        };

        // A copy is planned in the first spelling's folder, and that folder is made.
        EXPECT_EQ(error_of_lstat(fs::path(first) / "a.WAV"), ENOENT);
        held.note(root, root / first / "a.WAV");
        fs::create_directories(root / first);
        // A name in the second spelling's folder, which lists the folder as it is now.
        EXPECT_EQ(error_of_lstat(fs::path(second) / "0.WAV"), ENOENT);
        // The copy is placed under the first spelling: the drive holds it under both.
        write_file(root / first / "a.WAV", "placed");
        EXPECT_EQ(error_of_lstat(fs::path(second) / "a.WAV"), 0);
        EXPECT_EQ(error_of_lstat(fs::path(second) / "A.wav"), 0);
        EXPECT_EQ(error_of_lstat(fs::path(first) / "a.WAV"), 0);
    }
}

TEST_P(BeneathStrategies, FoldersAreMadeOnlyBeneathTheRootAndNeverThroughALink) {
    auto made = beneath().make_folders(root(), root() / "Day" / "Cam" / "A001" / "CLIPS");
    ASSERT_TRUE(made) << std::strerror(made.error());
    EXPECT_EQ(*made,
              (std::vector<fs::path>{root() / "Day" / "Cam" / "A001", root() / "Day" / "Cam" / "A001" / "CLIPS"}));
    EXPECT_TRUE(fs::is_directory(root() / "Day" / "Cam" / "A001" / "CLIPS"));
    auto again = beneath().make_folders(root(), root() / "Day" / "Cam" / "A001" / "CLIPS");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->empty());

    auto through = beneath().make_folders(root(), root() / "Day" / "Linked" / "A002");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error(), ELOOP);
    EXPECT_FALSE(fs::exists(elsewhere() / "A002"));
    auto onto_file = beneath().make_folders(root(), root() / "Day" / "File" / "A002");
    ASSERT_FALSE(onto_file);
    EXPECT_EQ(onto_file.error(), ENOTDIR);
}

INSTANTIATE_TEST_SUITE_P(Strategies, BeneathStrategies,
                         ::testing::Values(LinuxBeneath::Strategy::Openat2, LinuxBeneath::Strategy::ComponentWalk),
                         [](const auto& info) {
                             return info.param == LinuxBeneath::Strategy::Openat2 ? "Openat2" : "ComponentWalk";
                         });

// A spelling cut into folder and name gives what parent_path() and filename() give; the spellings where the two
// could differ are left to them, and the plain ones are cut.
TEST(PlainFolderAndName, CutsOnlyWhereTheCutIsWhatPathGives) {
    struct Case {
        std::string path;
        bool cut;
    };
    const Case cases[] = {
        {"/media/dest/DCIM/A001.MOV", true},
        {"dest/A001.MOV", true},
        {"/a/b/..", true},
        {"/a/./b", true},
        {"a/.", true},
        {"/a/b/", false},
        {"/a/b//", false},
        {"/a//b", false},
        {"a//b", false},
        {"/a", false},
        {"//a", false},
        {"///a", false},
        {"/", false},
        {"//", false},
        {"a", false},
        {".", false},
        {"..", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto cut = plain_folder_and_name(c.path);
        EXPECT_EQ(cut.has_value(), c.cut);
        if (!cut) continue;
        const fs::path path(c.path);
        EXPECT_EQ(cut->first, path.parent_path().native());
        EXPECT_EQ(cut->second, path.filename().native());
    }
}

// A second tmpfs mounted at the folder of the first is another mount, whatever its device number; the first one,
// held open, keeps its identity meanwhile.
TEST(MountIdentity, TellsTheNextMountAtTheSameFolderFromTheOne) {
    TempDir dir;
    const fs::path point = dir / "DRIVE";
    fs::create_directories(point);
    if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    struct Unmount {
        fs::path at;
        ~Unmount() {
            while (::umount2(at.c_str(), MNT_DETACH) == 0) {
            }
        }
    } unmount{point};
    EXPECT_TRUE(is_mount_point(point));
    EXPECT_FALSE(is_mount_point(dir.path()));
    EXPECT_FALSE(is_mount_point(dir / "missing"));

    const int held = ::open(point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    auto first = mount_identity(held);
    ASSERT_TRUE(first);
    EXPECT_EQ(mount_identity(point), first);

    ASSERT_EQ(::umount2(point.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    EXPECT_FALSE(is_mount_point(point));
    ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    auto second = mount_identity(point);
    ASSERT_TRUE(second);
    EXPECT_NE(second->mount_id, first->mount_id);
    EXPECT_EQ(mount_identity(held), first);
    ::close(held);
}

}  // namespace
}  // namespace quivane::platform
