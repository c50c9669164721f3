/*
 * Tests for the classic MHL list pieces, from the name and atomic write of one list file to the
 * summary warning after a run. The order follows the data path: mhl_file_name and
 * write_mhl_list_atomic decide where a list lands, mhl_list_targets_for_run picks the roots,
 * mhl_entry_from_catalog_row and mhl_entries_from_catalog_rows turn catalog rows into MhlEntry
 * values, and write_mhl_list_entries or the streaming MhlRowEntries render them. mhl_list_warnings
 * then folds a run's results and zero-byte omissions into at most one warning. Each test makes its
 * own temporary folder, and the list tests pin host name and USER so the creator block is
 * predictable.
 */
#include "core/mhl/hash_lists.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/text.hpp"
#include "tests/support/env_var.hpp"
#include "tests/support/fake_host_name.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::FakeHostName;
using quivane::test::read_file;
using quivane::test::ScopedEnv;
using quivane::test::TempDir;
using quivane::test::write_file;

namespace {

// File times and name stamps come from this instant. The expected names end in 2026-06-20_140309,
// so the name is expected to use UTC, not the machine's zone.
constexpr std::int64_t kJune20 = 1'781'964'189;  // 2026-06-20T14:03:09Z

// Computes XXH64 with seed 0 apart from the code under test, so the checks do not trust the
// writer's own hashing. PRIx64 gives lowercase and %016 pads to 16 digits. The buffer holds those
// 16 plus the terminator. With reversed, the 8 bytes are swapped first, which is how a catalog
// that stored checksums least significant byte first would hold them.
std::string xxh64_hex(std::string_view bytes, bool reversed = false) {
    std::uint64_t h = XXH64(bytes.data(), bytes.size(), 0);
    if (reversed) h = __builtin_bswap64(h);
    char text[17];
    std::snprintf(text, sizeof(text), "%016" PRIx64, h);
    return text;
}

// Only file names are kept, and they are sorted so comparisons do not depend on directory order.
// Without an error_code, a missing folder throws rather than giving an empty list.
std::vector<fs::path> listing(const fs::path& dir) {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// The list name is the sanitised last component of the folder, then "_", the date, "_" and HHMMSS.
// For "Day 1 (B-cam)", the space, "(" and ")" each become "_", giving "Day_1__B-cam_", and the
// separator adds one more "_". A trailing slash is ignored. The filesystem root and a name that is
// not valid UTF-8 both fall back to "Quivane".
TEST(MhlFileName, SanitisedLastComponentAndFileTime) {
    struct Case {
        fs::path folder;
        std::string expected;
    };
    const Case cases[] = {
        {"/Volumes/Shuttle/2026-06-20", "2026-06-20_2026-06-20_140309.mhl"},
        {"/Volumes/Shuttle/2026/06/20", "20_2026-06-20_140309.mhl"},
        {"/Volumes/Day 1 (B-cam)", "Day_1__B-cam__2026-06-20_140309.mhl"},
        {"/Volumes/Caf\xC3\xA9\xE6\x97\xA5", "Caf___2026-06-20_140309.mhl"},  // one "_" per character
        {"/Volumes/Shuttle/", "Shuttle_2026-06-20_140309.mhl"},
        {"/", "Quivane_2026-06-20_140309.mhl"},
        {std::string("/Volumes/bad\xFF"), "Quivane_2026-06-20_140309.mhl"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mhl_file_name(c.folder, kJune20), c.expected) << c.folder;
    // Letters, digits, "-", "_" and "." are kept. The space, both slashes and ":" each become one
    // "_".
    EXPECT_EQ(sanitize_mhl_name("A-z_0.9 /\\:"), "A-z_0.9____");
    // Every list of a folder goes under its hidden .quivane/mhl subfolder.
    EXPECT_EQ(mhl_storage_dir("/r/2026"), fs::path("/r/2026/.quivane/mhl"));
}

// A list never replaces an existing file. The first write takes the wanted name, and later ones
// add _2, _3 and so on. The cases show which leftovers count as a taken name.
TEST(WriteMhlListAtomic, TakesTheNextFreeNameAndNeverOverwrites) {
    TempDir tmp;
    const fs::path wanted = tmp / "20_2026-06-20_140309.mhl";

    auto first = write_mhl_list_atomic(wanted, "one");
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(*first, wanted);

    auto second = write_mhl_list_atomic(wanted, "two");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, tmp / "20_2026-06-20_140309_2.mhl");

    // A claim a crashed writer left behind is removed: it never shifts a list's name.
    write_file(tmp / "20_2026-06-20_140309_3.mhl.quivane-mhlpart-claim", "");
    // The _3 claim has no lock held on it, so it counts as abandoned. The writer takes _3 for
    // itself and the stale claim disappears, as the final listing shows.
    auto third = write_mhl_list_atomic(wanted, "three");
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(*third, tmp / "20_2026-06-20_140309_3.mhl");

    // A claim a live writer holds (under its lock) blocks its name; the next number is used.
    const fs::path held = tmp / "20_2026-06-20_140309_4.mhl.quivane-mhlpart-claim";
    write_file(held, "");
    // The test's own descriptor holds an exclusive flock on the _4 claim. That lock is what marks
    // the claim as belonging to a live writer, so _4 is passed over and _5 is used.
    const int holder = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    auto fifth = write_mhl_list_atomic(wanted, "five");
    ASSERT_TRUE(fifth.has_value());
    EXPECT_EQ(*fifth, tmp / "20_2026-06-20_140309_5.mhl");

    // A dangling symbolic link holds a name too: nothing is written through it.
    fs::create_symlink(tmp / "nowhere", tmp / "20_2026-06-20_140309_6.mhl");
    // The link at _6 counts as taken even though its target does not exist. The fs::exists check
    // on "nowhere" proves nothing was created through the link.
    auto seventh = write_mhl_list_atomic(wanted, "seven");
    ASSERT_TRUE(seventh.has_value());
    EXPECT_EQ(*seventh, tmp / "20_2026-06-20_140309_7.mhl");
    EXPECT_FALSE(fs::exists(tmp / "nowhere"));

    // Each file still holds its own text, so no later write replaced an earlier list.
    EXPECT_EQ(read_file(wanted), "one");
    EXPECT_EQ(read_file(*second), "two");
    EXPECT_EQ(read_file(*third), "three");
    EXPECT_EQ(read_file(*fifth), "five");
    EXPECT_EQ(read_file(*seventh), "seven");
    // Only the held claim remains; our own claims are gone.
    EXPECT_EQ(
        listing(tmp.path()),
        (std::vector<fs::path>{"20_2026-06-20_140309.mhl", "20_2026-06-20_140309_2.mhl", "20_2026-06-20_140309_3.mhl",
                               "20_2026-06-20_140309_4.mhl.quivane-mhlpart-claim", "20_2026-06-20_140309_5.mhl",
                               "20_2026-06-20_140309_6.mhl", "20_2026-06-20_140309_7.mhl"}));
    ::close(holder);
    // Once its writer is gone, the next list takes the claim's name back.
    auto eighth = write_mhl_list_atomic(tmp / "20_2026-06-20_140309_4.mhl", "eight");
    // Closing the descriptor releases the lock. Asking for the _4 name directly now succeeds, and
    // the leftover claim is removed rather than blocking it.
    ASSERT_TRUE(eighth.has_value());
    EXPECT_EQ(*eighth, tmp / "20_2026-06-20_140309_4.mhl");
    EXPECT_FALSE(fs::exists(held));
}

// The wanted name plus _2 through _100 makes 100 taken names. The writer gives up there and never
// tries _101.
TEST(WriteMhlListAtomic, FailsAfterAHundredTakenNamesAndWithoutAFolder) {
    TempDir tmp;
    const fs::path wanted = tmp / "x.mhl";
    write_file(wanted, "");
    for (int n = 2; n <= 100; ++n)
        write_file(tmp / ("x_" + std::to_string(n) + ".mhl"), "");
    auto full = write_mhl_list_atomic(wanted, "data");
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().display(),
              "failed to access " + wanted.string() + ": unable to claim an MHL list path after 100 attempts");
    EXPECT_FALSE(fs::exists(tmp / "x_101.mhl"));

    // A bare file name has no parent folder, so it is refused before anything is touched on disk.
    auto no_parent = write_mhl_list_atomic("x.mhl", "data");
    ASSERT_FALSE(no_parent.has_value());
    EXPECT_EQ(no_parent.error().display(), "failed to access x.mhl: MHL list path has no parent directory");

    auto missing_folder = write_mhl_list_atomic(tmp / "missing" / "x.mhl", "data");
    ASSERT_FALSE(missing_folder.has_value());
    // The error names the claim file, not the list. This shows the claim is made first, and the
    // missing folder is found while making it.
    EXPECT_EQ(missing_folder.error().as<error::Io>()->path, tmp / "missing" / "x.mhl.quivane-mhlpart-claim");
}

// Only the old fixed-name list under .quivane/checksums is removed, along with the folders that
// become empty. A call with nothing to remove succeeds.
TEST(RemoveLegacyMhlList, DeletesTheOldListAndTheFoldersItLeavesEmpty) {
    TempDir tmp;
    const fs::path m = tmp / "2026-06-20";
    fs::create_directories(m);
    EXPECT_TRUE(remove_legacy_mhl_list(m).has_value());  // nothing there

    write_file(m / ".quivane/checksums/Quivane-xxh64.mhl", "old");
    write_file(m / ".quivane/mhl/new.mhl", "new");
    ASSERT_TRUE(remove_legacy_mhl_list(m).has_value());
    // The checksums folder goes, but .quivane stays because the new mhl folder still holds a list.
    EXPECT_FALSE(fs::exists(m / ".quivane/checksums"));
    EXPECT_TRUE(fs::exists(m / ".quivane/mhl/new.mhl"));

    write_file(m / ".quivane/checksums/Quivane-xxh64.mhl", "old");
    write_file(m / ".quivane/checksums/keep.txt", "mine");
    ASSERT_TRUE(remove_legacy_mhl_list(m).has_value());
    // A file that is not the old list keeps its folder in place.
    EXPECT_TRUE(fs::exists(m / ".quivane/checksums/keep.txt"));

    fs::create_directories(m / ".quivane/checksums/Quivane-xxh64.mhl");  // a folder where the file was
    auto odd = remove_legacy_mhl_list(m);
    ASSERT_FALSE(odd.has_value());
    // A folder in place of the old list file is an error naming that path, not a silent skip.
    EXPECT_EQ(odd.error().as<error::Io>()->path, m / ".quivane/checksums/Quivane-xxh64.mhl");

    // A missing folder counts as already removed.
    EXPECT_TRUE(remove_empty_dir_if_present(tmp / "absent").has_value());
}

// Targets are the destination first, then each distinct backup root sorted by bytes. A root is
// kept whatever its status. mirror-failed appears once although it is listed both Verified and
// Failed, and a backup in the destination's own folder is folded into the destination's target.
TEST(MhlListTargets, DestinationThenEveryBackupOfTheRunInByteOrder) {
    TempDir tmp;
    for (const char* d : {"dest", "mirror-b", "mirror-a", "mirror-failed"})
        fs::create_directories(tmp / d);
    fs::create_directory_symlink(tmp / "dest", tmp / "dest-link");

    // Only root and status are filled, so these are the only fields the targeting reads.
    const auto backup = [](const fs::path& root, DestinationFileStatus status) {
        DestinationFileResult r;
        r.root = root;
        r.status = status;
        return r;
    };
    IngestResult result;
    result.source_safe_to_remove = true;
    result.files_copied = 2;
    result.date_folder = "2026/06/20";
    result.destination_results = {
        backup(tmp / "mirror-b", DestinationFileStatus::Verified),
        backup(tmp / "mirror-failed", DestinationFileStatus::Verified),
        backup(tmp / "mirror-a", DestinationFileStatus::Verified),
        backup(tmp / "mirror-failed", DestinationFileStatus::Failed),
        backup(tmp / "dest", DestinationFileStatus::Verified),  // same folder as the destination: one list
    };

    // The destination is given through a link, yet the expected target is tmp/dest, so roots are
    // compared and reported in resolved form.
    auto targets = mhl_list_targets_for_run(HashListRun::of(tmp / "dest-link", result));
    ASSERT_TRUE(targets.has_value()) << targets.error().display();
    const fs::path date = "2026/06/20";
    // Each target holds the root, the folder the list describes (root joined with the date
    // folder), and that date folder relative to the root.
    const std::vector<MhlListTarget> every_root{
        {tmp / "dest", tmp / "dest" / date, date},
        {tmp / "mirror-a", tmp / "mirror-a" / date, date},
        {tmp / "mirror-b", tmp / "mirror-b" / date, date},
        {tmp / "mirror-failed", tmp / "mirror-failed" / date, date},
    };
    EXPECT_EQ(*targets, every_root);

    // Whatever the run's end, every root it worked on holds what it verified there.
    IngestResult nothing_copied = result;
    // The number of copied files and the source-removal flag do not change which roots get a list.
    nothing_copied.files_copied = 0;
    EXPECT_EQ(*mhl_list_targets_for_run(HashListRun::of(tmp / "dest-link", nothing_copied)), every_root);
    IngestResult unsafe = result;
    unsafe.source_safe_to_remove = false;
    EXPECT_EQ(*mhl_list_targets_for_run(HashListRun::of(tmp / "dest-link", unsafe)), every_root);
    // A root whose drive left gets none.
    const auto gone = [&](const fs::path& root) {
        return root == tmp / "mirror-b" || root == tmp / "dest-link" || root == tmp / "dest";
    };
    EXPECT_EQ(*mhl_list_targets_for_run(HashListRun::of(tmp / "dest-link", result), {{}, gone}),
              (std::vector<MhlListTarget>{every_root[1], every_root[3]}));

    // With no date folder the list covers the whole root. The manifest root equals the root and
    // the relative part is empty.
    IngestResult no_date = result;
    no_date.date_folder.clear();
    no_date.destination_results.clear();
    EXPECT_EQ(*mhl_list_targets_for_run(HashListRun::of(tmp / "dest", no_date)),
              (std::vector<MhlListTarget>{{tmp / "dest", tmp / "dest", ""}}));

    // A backup root that does not exist fails the whole call, and the error's path names that
    // root.
    IngestResult gone_backup = result;
    gone_backup.destination_results.push_back(backup(tmp / "unplugged", DestinationFileStatus::Verified));
    auto failed = mhl_list_targets_for_run(HashListRun::of(tmp / "dest", gone_backup));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().as<error::Io>()->path, tmp / "unplugged");

    // A date folder that is absolute or climbs out with ".." is refused, so a list can never be
    // placed outside its root.
    for (const char* unsafe_date : {"/etc", "../outside"}) {
        IngestResult escaping = result;
        escaping.date_folder = unsafe_date;
        EXPECT_FALSE(mhl_list_targets_for_run(HashListRun::of(tmp / "dest", escaping)).has_value()) << unsafe_date;
    }
}

// The result has two levels. An error means bad catalog data, and an empty optional means the row
// is simply not listed. The not_listed rows are, in order: negative size, empty path, absolute
// path, a path with "..", another date folder, the date folder itself, a missing file, a size that
// differs (5 against 4 bytes), a directory, and a path through a regular file.
TEST(MhlEntryFromCatalogRow, ListsOnlyIntactRegularCopiesInsideTheDateFolder) {
    TempDir tmp;
    const fs::path root = tmp.path();
    const fs::path date = "2026/06/20";
    write_file(root / "2026/06/20/A001/C001.mov", "clip");
    write_file(root / "2026/06/19/C009.mov", "clip");
    fs::create_directories(root / "2026/06/20/A001/folder.mov");
    // The mtime is fixed so that mtime_unix can be checked exactly below.
    fs::last_write_time(root / "2026/06/20/A001/C001.mov",
                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{kJune20}}));
    // Uppercase hex is accepted. The entry stores it in lowercase.
    const std::string sum = "0123456789ABCDEF";

    struct Case {
        std::string path;
        std::int64_t size;
    };
    const Case not_listed[] = {
        {"2026/06/20/A001/C001.mov", -1},
        {"", 4},
        {"/abs/C001.mov", 4},
        {"2026/06/20/../20/A001/C001.mov", 4},
        {"2026/06/19/C009.mov", 4},
        {"2026/06/20", 4},
        {"2026/06/20/A001/gone.mov", 4},
        {"2026/06/20/A001/C001.mov", 5},
        {"2026/06/20/A001/folder.mov", 4096},
        {"2026/06/20/A001/C001.mov/x", 4},
    };
    for (const auto& c : not_listed) {
        auto r = mhl_entry_from_catalog_row("/c.sqlite3", root, date, c.path, c.size, sum);
        ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error().display();
        EXPECT_FALSE(r->has_value()) << c.path;
    }

    auto listed = mhl_entry_from_catalog_row("/c.sqlite3", root, date, "2026/06/20/A001/C001.mov", 4, sum);
    ASSERT_TRUE(listed.has_value() && listed->has_value());
    const MhlEntry& e = **listed;
    EXPECT_EQ(e.relative_path, "A001/C001.mov");
    EXPECT_EQ(e.destination_path, root / "2026/06/20/A001/C001.mov");
    EXPECT_EQ(e.catalog_xxh64, "0123456789abcdef");
    // The big-endian checksum is left empty at this stage. It is filled only when the list is
    // written and the copy is hashed.
    EXPECT_EQ(e.xxh64be, "");
    EXPECT_EQ(e.size, 4u);
    EXPECT_EQ(e.mtime_unix, kJune20);

    // With an empty date folder, the relative path is the row's whole path, and any folder on the
    // root qualifies.
    auto whole_root = mhl_entry_from_catalog_row("/c.sqlite3", root, "", "2026/06/19/C009.mov", 4, sum);
    ASSERT_TRUE(whole_root.has_value() && whole_root->has_value());
    EXPECT_EQ((*whole_root)->relative_path, "2026/06/19/C009.mov");

    // An unreadable checksum is an error carrying the catalog path, not a skipped row.
    auto bad = mhl_entry_from_catalog_row("/c.sqlite3", root, date, "2026/06/20/A001/C001.mov", 4, " xyz ");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().display(), "failed to access /c.sqlite3: invalid xxh64 hex value:  xyz ");
}

// Rows of another root are dropped, and so is the unmounted root's row, even though its checksum
// is not hex. That shows rows are filtered by root before their data is checked. A row stored
// under a link to this root and a row with no root both count as this root's, and each gives its
// own entry, so the two A.mov entries are not merged.
TEST(MhlEntriesFromCatalogRows, KeepsThisRootsRowsAndReportsEveryZeroByteCopy) {
    TempDir tmp;
    const fs::path root = tmp / "dest";
    write_file(root / "2026/06/20/A.mov", "aaaa");
    write_file(root / "2026/06/20/empty.wav", "");
    write_file(root / "2026/06/19/old-empty.wav", "");
    write_file(tmp / "other/2026/06/20/B.mov", "bbbb");
    fs::create_directory_symlink(root, tmp / "dest-alias");
    const MhlListTarget target{root, root / "2026/06/20", "2026/06/20"};
    const std::string sum = xxh64_hex("aaaa");

    const std::vector<MhlCatalogRow> rows = {
        {(tmp / "other").string(), "2026/06/20/B.mov", 4, xxh64_hex("bbbb")},
        {(tmp / "unmounted").string(), "2026/06/20/A.mov", 4, "not even hex"},
        {(tmp / "dest-alias").string(), "2026/06/20/A.mov", 4, sum},
        {root.string(), "2026/06/20/empty.wav", 0, ""},
        {root.string(), "2026/06/19/old-empty.wav", 0, ""},
        {std::nullopt, "2026/06/20/A.mov", 4, sum},  // a legacy row belongs to this root by its project
    };
    std::vector<std::string> omissions;
    auto entries = mhl_entries_from_catalog_rows("/c.sqlite3", target, MhlCatalogRows(rows), omissions);
    ASSERT_TRUE(entries.has_value()) << entries.error().display();
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].relative_path, "A.mov");
    EXPECT_EQ((*entries)[1].relative_path, "A.mov");
    // Zero-byte copies are reported in row order, even one outside the date folder, and neither
    // gives an entry.
    EXPECT_EQ(omissions, (std::vector<std::string>{"2026/06/20/empty.wav", "2026/06/19/old-empty.wav"}));
}

// Every indexed view must match the row it came from, including a 300 KiB name, bytes that are not
// UTF-8 and rows with no root. roots() is expected as A, B, A/ although "/Volumes/A/" sorts before
// B. So the distinct roots come back in first-seen order, and "/Volumes/A" and "/Volumes/A/" stay
// two roots.
TEST(MhlCatalogRows, GiveBackEveryRowAsReadAcrossTheirBlocks) {
    // More rows than one block of records holds, texts filling several blocks and one longer than a block, names
    // that are not UTF-8, rows of several roots and of none.
    std::vector<MhlCatalogRow> read;
    const std::string roots[] = {"/Volumes/A", "/Volumes/B\xff", "/Volumes/A/"};
    for (int i = 0; i < 10'000; ++i) {
        std::optional<std::string> root;
        // Every seventh row has no root.
        if (i % 7 != 0) root = roots[(i / 3) % 3];
        std::string rel =
            "2026/06/20/A" + std::to_string(i % 5) + "/C" + std::to_string(i) + (i % 11 ? ".mov" : "\xe9.wav");
        if (i == 4321) rel.append(300 * 1024, 'x');
        std::string sum = i % 13 == 0 ? "" : xxh64_hex(rel);
        read.push_back({root, std::move(rel), i % 9, std::move(sum), 1'000'000 + i});
    }
    const MhlCatalogRows rows(read);
    ASSERT_EQ(rows.size(), read.size());
    EXPECT_EQ(rows.roots(), (std::vector<std::string>{roots[0], roots[1], roots[2]}));
    for (std::size_t i = 0; i < read.size(); ++i) {
        const MhlCatalogRowView row = rows[i];
        ASSERT_EQ(row.root_path.has_value(), read[i].root_path.has_value()) << i;
        if (row.root_path) {
            EXPECT_EQ(*row.root_path, *read[i].root_path) << i;
            EXPECT_EQ(rows.roots()[row.root], *read[i].root_path) << i;
        }
        EXPECT_EQ(row.dest_rel_path, read[i].dest_rel_path) << i;
        EXPECT_EQ(row.size, read[i].size) << i;
        EXPECT_EQ(row.xxh64, read[i].xxh64) << i;
        EXPECT_EQ(row.file_id, read[i].file_id) << i;
    }
}

// The batch path must give exactly what the per-row function gives, in the same order. Of each ten
// rows, rows ending in 0 are deleted, 1 changed (so their size differs), 2 empty and 3 in another
// date folder. The other six are listed: 1300 × 6 / 10 = 780 entries.
TEST(MhlEntriesFromCatalogRows, AListOfManyRowsHoldsWhatEachRowGivesOnItsOwn) {
    // Enough rows for their copies to be looked at ahead of the entries, over several windows of rows and a last
    // one not full; copies gone, changed, empty, outside the date folder and of other sizes and dates among them.
    TempDir tmp;
    const fs::path root = tmp / "dest";
    const MhlListTarget target{root, root / "2026/06/20", "2026/06/20"};
    std::vector<MhlCatalogRow> rows;
    std::vector<std::string> expected_omissions;
    for (int i = 0; i < 1300; ++i) {
        const std::string folder = i % 10 == 3 ? "2026/06/19/A" : "2026/06/20/A" + std::to_string(i % 7);
        const std::string rel = folder + "/C" + std::to_string(i) + ".mov";
        std::string bytes(i % 10 == 2 ? 0 : 1 + i % 13, static_cast<char>('a' + i % 26));
        write_file(root / rel, bytes + (i % 10 == 1 ? "changed" : ""));
        // Each copy gets its own mtime (kJune20 + i), so an entry matched to the wrong file would
        // show up.
        const timespec times[2] = {{kJune20, 0}, {kJune20 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / rel).c_str(), times, 0), 0);
        if (i % 10 == 0) fs::remove(root / rel);
        if (bytes.empty()) expected_omissions.push_back(rel);
        rows.push_back({root.string(), rel, static_cast<std::int64_t>(bytes.size()), xxh64_hex(bytes), i});
    }
    std::vector<MhlEntry> expected;
    for (const MhlCatalogRow& row : rows) {
        // Zero-byte rows are skipped here. The batch call reports them as omissions instead of
        // entries.
        if (row.size == 0) continue;
        auto entry =
            mhl_entry_from_catalog_row("/c.sqlite3", root, target.relative_dir, row.dest_rel_path, row.size, row.xxh64);
        ASSERT_TRUE(entry.has_value()) << entry.error().display();
        if (*entry) expected.push_back(std::move(**entry));
    }
    ASSERT_EQ(expected.size(), 780u);

    std::vector<std::string> omissions;
    auto entries = mhl_entries_from_catalog_rows("/c.sqlite3", target, MhlCatalogRows(rows), omissions);
    ASSERT_TRUE(entries.has_value()) << entries.error().display();
    EXPECT_EQ(*entries, expected);
    EXPECT_EQ(omissions, expected_omissions);
}

// The two overlong names are written to disk under short names, so only their lookups fail. The
// batch error must equal the per-row error of row 600, the first failure in row order, even though
// copies are looked at ahead of the entries.
TEST(MhlEntriesFromCatalogRows, TheFirstCopyThatCannotBeLookedAtInRowOrderFailsTheList) {
    TempDir tmp;
    const fs::path root = tmp / "dest";
    const MhlListTarget target{root, root, ""};
    const std::string too_long(300, 'n');
    std::vector<MhlCatalogRow> rows;
    for (int i = 0; i < 1000; ++i) {
        std::string rel = "A/C" + std::to_string(i) + ".mov";
        write_file(root / rel, "copy");
        // A name longer than the file system takes cannot be looked at: ENAMETOOLONG, not a copy that is gone.
        if (i == 600 || i == 800) rel = "A/" + too_long + std::to_string(i) + ".mov";
        rows.push_back({root.string(), rel, 4, xxh64_hex("copy"), i});
    }
    auto alone = mhl_entry_from_catalog_row("/c.sqlite3", root, "", rows[600].dest_rel_path, 4, rows[600].xxh64);
    ASSERT_FALSE(alone.has_value());

    std::vector<std::string> omissions;
    auto entries = mhl_entries_from_catalog_rows("/c.sqlite3", target, MhlCatalogRows(rows), omissions);
    ASSERT_FALSE(entries.has_value());
    EXPECT_EQ(entries.error().display(), alone.error().display());
}

// The host name is faked, HOSTNAME is unset and USER is "dit", so the creator block reads
// "dit@cart-2". manifest_ is the date folder the list describes.
class WriteMhlListEntries : public ::testing::Test {
protected:
    FakeHostName host_{"cart-2"};
    ScopedEnv hostname_{"HOSTNAME", std::nullopt};
    ScopedEnv user_{"USER", "dit"};
    TempDir tmp_;
    fs::path manifest_ = tmp_ / "2026/06/20";

    // Writes the two copies again on each call and returns entries whose catalog checksum may be
    // byte-swapped. Their mtime is fixed and their big-endian checksum is left empty.
    std::vector<MhlEntry> entries(bool reversed) {
        const std::pair<const char*, std::string> files[] = {{"A001/C001.mov", "first clip"},
                                                             {"A001/C002.mov", "second clip!"}};
        std::vector<MhlEntry> out;
        for (const auto& [rel, content] : files) {
            write_file(manifest_ / rel, content);
            MhlEntry e;
            e.relative_path = rel;
            e.destination_path = manifest_ / rel;
            e.catalog_xxh64 = xxh64_hex(content, reversed);
            e.size = content.size();
            e.mtime_unix = 1'700'000'000;
            out.push_back(e);
        }
        return out;
    }
};

// A legacy list is planted so the test can show that writing a new list removes it.
TEST_F(WriteMhlListEntries, WritesTheListUnderTheDateFolderWithBigEndianChecksums) {
    write_file(manifest_ / ".quivane/checksums/Quivane-xxh64.mhl", "legacy");
    for (const bool reversed : {false, true}) {
        auto written = write_mhl_list_entries("/c.sqlite3", manifest_, entries(reversed), kJune20);
        ASSERT_TRUE(written.has_value()) << written.error().display();
        ASSERT_TRUE(written->has_value());
        const MhlListResult& r = **written;
        // The second pass finds the first list's name taken and gets _2.
        EXPECT_EQ(r.path, manifest_ / (reversed ? ".quivane/mhl/20_2026-06-20_140309_2.mhl"
                                                : ".quivane/mhl/20_2026-06-20_140309.mhl"));
        EXPECT_EQ(r.entry_count, 2u);
        EXPECT_EQ(r.xxh64_byte_reversed, reversed);

        // Whatever order the catalog used, the list holds an independent XXH64 of each copy, big-endian.
        std::vector<MhlEntry> expected = entries(false);
        expected[0].xxh64be = xxh64_hex("first clip");
        expected[1].xxh64be = xxh64_hex("second clip!");
        const std::string date = "2026-06-20T14:03:09Z";
        const MhlCreatorInfo creator{"dit@cart-2", "dit", "cart-2", "Quivane 1.3.2", date, date};
        EXPECT_EQ(read_file(r.path), render_mhl_list(expected, creator, date));
    }
    EXPECT_FALSE(fs::exists(manifest_ / ".quivane/checksums"));
    // No entries give no list and no error: the optional comes back empty.
    EXPECT_FALSE(write_mhl_list_entries("/c.sqlite3", manifest_, {}, kJune20)->has_value());
}

TEST_F(WriteMhlListEntries, AChecksumMatchingNeitherOrderWritesNothing) {
    auto list = entries(false);
    list[0].catalog_xxh64 = "0123456789abcdef";
    auto written = write_mhl_list_entries("/c.sqlite3", manifest_, list, kJune20);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().display(),
              "failed to access /c.sqlite3: catalog xxh64 does not match destination hash for A001/C001.mov");
    // The mismatch is found before any folder is made, so no .quivane folder appears.
    EXPECT_FALSE(fs::exists(manifest_ / ".quivane"));
}

namespace {

// Rows of copies under `root` for lists written as their entries come: each case's copies written to the drive,
// with a zero-byte copy (never listed) among them.
struct StreamedCase {
    const char* name;
    int clips;          // copies named C<n>.mov
    bool tricky_names;  // names XML must escape
    bool reversed;      // catalog checksums with their bytes reversed
};

// Copies are 1 to 17 bytes each. After the second copy one zero-byte row with file_id -1 is added,
// so only cases with at least two clips have an omission.
std::vector<MhlCatalogRow> streamed_rows(const fs::path& root, const StreamedCase& c) {
    std::vector<MhlCatalogRow> rows;
    for (int i = 0; i < c.clips; ++i) {
        const std::string name = c.tricky_names ? "Tom & Jerry's <take " + std::to_string(i) + "> \"1\"\t.mov"
                                                : "C" + std::to_string(i) + ".mov";
        const std::string rel = "2026/06/20/A00" + std::to_string(i % 3) + "/" + name;
        const std::string bytes(1 + i % 17, static_cast<char>('a' + i % 26));
        write_file(root / rel, bytes);
        rows.push_back({root.string(), rel, static_cast<std::int64_t>(bytes.size()), xxh64_hex(bytes, c.reversed), i});
        if (i == 1) {
            write_file(root / "2026/06/20/empty.wav", "");
            rows.push_back({root.string(), "2026/06/20/empty.wav", 0, "", -1});
        }
    }
    return rows;
}

}  // namespace

// A list streamed from its rows must be byte-for-byte the document rendered from all entries at
// once. The cases cover one copy, names XML must escape, and 3000 copies with checksums in either
// byte order.
TEST(StreamedMhlList, IsByteForByteTheWholeDocumentWhateverItsLength) {
    FakeHostName host("cart-2");
    ScopedEnv hostname("HOSTNAME", std::nullopt);
    ScopedEnv user("USER", "dit");
    const StreamedCase cases[] = {
        {"one copy", 1, false, false},
        {"names XML escapes", 5, true, false},
        {"many blocks of text", 3000, false, false},
        {"many blocks, reversed checksums", 3000, false, true},
    };
    for (const StreamedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path root = tmp / "dest";
        const MhlListTarget target{root, root / "2026/06/20", "2026/06/20"};
        const MhlCatalogRows rows(streamed_rows(root, c));

        // The whole document as one text: every entry made first, then rendered.
        std::vector<std::string> held_omissions;
        auto held = mhl_entries_from_catalog_rows("/c.sqlite3", target, rows, held_omissions);
        ASSERT_TRUE(held.has_value()) << held.error().display();
        ASSERT_EQ(held->size(), static_cast<std::size_t>(c.clips));
        // Builds the expected big-endian checksum from the catalog one. When reversed, hex pair i
        // is taken from offset 14 − 2i, so for example "0011223344556677" becomes
        // "7766554433221100".
        for (MhlEntry& entry : *held) {
            const std::string& sum = entry.catalog_xxh64;
            entry.xxh64be = sum;
            if (c.reversed) {
                for (std::size_t i = 0; i < 8; ++i)
                    entry.xxh64be.replace(2 * i, 2, sum, 14 - 2 * i, 2);
            }
        }
        const std::string date = "2026-06-20T14:03:09Z";
        const MhlCreatorInfo creator{"dit@cart-2", "dit", "cart-2", "Quivane 1.3.2", date, date};
        const std::string whole = render_mhl_list(*held, creator, date);

        // The same list made as its rows are walked, block by block into its file.
        std::vector<std::string> omissions;
        // MhlRowEntries produces entries from the rows as the writer walks them, instead of
        // holding a whole vector.
        MhlRowEntries entries("/c.sqlite3", target, rows, omissions);
        auto written = write_mhl_list_entries("/c.sqlite3", target.manifest_root, entries, kJune20);
        ASSERT_TRUE(written.has_value()) << written.error().display();
        ASSERT_TRUE(written->has_value());
        EXPECT_EQ((*written)->entry_count, held->size());
        EXPECT_EQ((*written)->xxh64_byte_reversed, c.reversed);
        EXPECT_TRUE(read_file((*written)->path) == whole);
        // However often the rows are walked, a zero-byte copy is named once.
        EXPECT_EQ(omissions, held_omissions);
        // The storage folder holds the new list alone, with no claim or partial file left beside
        // it.
        EXPECT_EQ(listing(mhl_storage_dir(target.manifest_root)), std::vector<fs::path>{(*written)->path.filename()});
    }
}

// A good list is written first. The second write is stamped 60 seconds later so it would get a new
// name. After it fails part way, that folder must still hold only the first list, with its text
// unchanged.
TEST(StreamedMhlList, ACutShortListLeavesNoListNoClaimAndTheListBeforeIt) {
    struct Cut {
        const char* name;
        std::function<void(test::FaultyFileIo&, const fs::path& lists)> arm;
        std::function<void(std::vector<MhlCatalogRow>&)> spoil;
        const char* error;
    };
    const Cut cuts[] = {
        {"the drive fills up after the first blocks",
         [](test::FaultyFileIo& io, const fs::path& lists) { io.fail_writes(lists, 300 * 1024, ENOSPC); },
         [](std::vector<MhlCatalogRow>&) {}, "No space left on device"},
        {"a checksum that is none, far down the rows", [](test::FaultyFileIo&, const fs::path&) {},
         [](std::vector<MhlCatalogRow>& rows) { rows[2500].xxh64 = "not a checksum"; },
         "invalid xxh64 hex value: not a checksum"},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        TempDir tmp;
        const fs::path root = tmp / "dest";
        const MhlListTarget target{root, root / "2026/06/20", "2026/06/20"};
        // 3000 copies make a list large enough that a failure at 300 KiB or at row 2500 comes
        // after writing has begun.
        std::vector<MhlCatalogRow> rows = streamed_rows(root, {"", 3000, false, false});
        std::vector<std::string> omissions;
        const MhlCatalogRows held(rows);
        MhlRowEntries entries("/c.sqlite3", target, held, omissions);
        auto before = write_mhl_list_entries("/c.sqlite3", target.manifest_root, entries, kJune20);
        ASSERT_TRUE(before.has_value() && before->has_value());
        const fs::path lists = mhl_storage_dir(target.manifest_root);
        const std::string earlier = read_file((*before)->path);

        cut.spoil(rows);
        test::FaultyFileIo io;
        cut.arm(io, lists);
        const MhlCatalogRows spoiled(rows);
        MhlRowEntries again("/c.sqlite3", target, spoiled, omissions);
        auto cut_short = write_mhl_list_entries("/c.sqlite3", target.manifest_root, again, kJune20 + 60);
        ASSERT_FALSE(cut_short.has_value());
        EXPECT_NE(cut_short.error().display().find(cut.error), std::string::npos) << cut_short.error().display();
        EXPECT_EQ(listing(lists), std::vector<fs::path>{(*before)->path.filename()});
        EXPECT_TRUE(read_file((*before)->path) == earlier);
    }
}

// At most one warning is made, and it is placed under the destination's .quivane/mhl folder.
TEST(MhlListWarnings, OneWarningForAFailureOrForTheZeroByteOmissions) {
    const fs::path dest = "/Volumes/Shuttle";
    const fs::path where = "/Volumes/Shuttle/.quivane/mhl";

    EXPECT_TRUE(mhl_list_warnings(dest, std::vector<MhlListResult>{}, {}).empty());

    // "a.wav" appears twice, so 7 distinct names are counted. The first five are named, and the
    // text ends with a marker showing there are more.
    const std::vector<std::string> omitted = {"a.wav", "b.wav", "a.wav", "c.wav", "d.wav", "e.wav", "f.wav", "g.wav"};
    auto seven = mhl_list_warnings(dest, std::vector<MhlListResult>{}, omitted);
    ASSERT_EQ(seven.size(), 1u);
    EXPECT_EQ(seven[0], (FileWarning{where,
                                     "classic MHL v1.1 omits zero-byte files (size is xs:positiveInteger): 7 file(s) "
                                     "omitted: a.wav, b.wav, c.wav, d.wav, e.wav, \xE2\x80\xA6",
                                     FileIssueReason::MhlZeroByteOmitted}));

    // Exactly five distinct names are all named, and no marker follows.
    auto five = mhl_list_warnings(dest, std::vector<MhlListResult>{}, {"a", "b", "c", "d", "e", "a"});
    ASSERT_EQ(five.size(), 1u);
    EXPECT_TRUE(five[0].message.ends_with(": 5 file(s) omitted: a, b, c, d, e"));

    // A failure outranks the omissions gathered before it.
    const Result<std::vector<MhlListResult>> failed =
        std::unexpected(mhl_invalid_data("/c.sqlite3", "invalid xxh64 hex value: zz"));
    // When the write failed, the skip warning replaces the omission warning entirely.
    auto skipped = mhl_list_warnings(dest, failed, omitted);
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0], (FileWarning{where,
                                       "mhl_write_skipped: classic MHL write failed: failed to access /c.sqlite3: "
                                       "invalid xxh64 hex value: zz",
                                       FileIssueReason::MhlWriteSkipped}));
}
