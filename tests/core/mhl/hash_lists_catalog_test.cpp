// The classic list step of a finished ingest, reading a real catalog on the ingest's own connection.
#include "core/mhl/hash_lists.hpp"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "core/base/file_issues.hpp"
#include "core/catalog/history.hpp"
#include "core/catalog/pool.hpp"
#include "tests/support/copies_catalog.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using quivane::test::backup_result;
using quivane::test::CopiesCatalog;
using quivane::test::finished_run;
using quivane::test::TempDir;

namespace {

std::vector<fs::path> lists_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// (path, xxhash64be) of every <hash> block of a list.
std::vector<std::pair<std::string, std::string>> listed(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::regex block(R"(<file>([^<]*)</file>[\s\S]*?<xxhash64be>([0-9a-f]{16})</xxhash64be>)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), block); it != std::sregex_iterator(); ++it) {
        out.emplace_back((*it)[1].str(), (*it)[2].str());
    }
    return out;
}

std::string independent_xxh64(const fs::path& file) {
    const std::string bytes = test::read_file(file);
    return CopiesCatalog::hex(bytes);
}

class ClassicListStep : public ::testing::Test {
protected:
    ClassicListStep() : catalog_(dir_ / "app", dir_ / "dest") { catalog_.add_card("A", "A001"); }

    std::vector<FileWarning> run(const IngestResult& result, const std::optional<MhlRunCard>& card = std::nullopt) {
        auto conn = open_catalog_connection(catalog_.catalog_path());
        EXPECT_TRUE(conn.has_value());
        if (!conn) return {};
        HashListRows rows(conn->connection(), catalog_.catalog_path());
        return write_mhl_run_lists(rows, HashListRun::of(catalog_.root(), result), card);
    }

    TempDir dir_;
    CopiesCatalog catalog_;
};

}  // namespace

// Every backup the run worked on lists what it holds verified, whether or not every file of the run reached it.
TEST_F(ClassicListStep, NestedDateFolderListOnTheDestinationAndOnEveryBackupTheRunWorkedOn) {
    const fs::path good = dir_ / "mirror-good";
    const fs::path bad = dir_ / "mirror-bad";
    catalog_.add_destination("m-good", good, 1);
    catalog_.add_destination("m-bad", bad, 2);
    const std::vector<std::pair<std::string, std::string>> copies = {
        {"2026/06/20/A/A001/C0001.MP4", "clip one"},
        {"2026/06/20/A/A001/C0001M01.XML", "<meta & more/>"},
        {"2026/06/19/A/A000/old.MP4", "yesterday"},  // another date folder: not in this list
    };
    for (const auto& [rel, content] : copies) {
        const std::int64_t id = catalog_.add_copy("A", "A001", rel, content);
        catalog_.add_state(id, "m-good", rel, static_cast<std::int64_t>(content.size()), CopiesCatalog::hex(content),
                           "verified", good, content);
        catalog_.add_state(id, "m-bad", rel, static_cast<std::int64_t>(content.size()), CopiesCatalog::hex(content),
                           "verified", bad, content);
    }
    IngestResult result = finished_run(2, "2026/06/20");
    result.destination_results = {backup_result("m-good", good, DestinationFileStatus::Verified),
                                  backup_result("m-bad", bad, DestinationFileStatus::Failed)};

    EXPECT_TRUE(run(result).empty());

    for (const fs::path& root : {catalog_.root(), fs::canonical(good), fs::canonical(bad)}) {
        const auto lists = lists_in(root / "2026/06/20/.quivane/mhl");
        ASSERT_EQ(lists.size(), 1u) << root;
        EXPECT_TRUE(std::regex_match(lists[0].filename().native(), std::regex(R"(20_\d{4}-\d{2}-\d{2}_\d{6}\.mhl)")))
            << lists[0];
        const auto entries = listed(test::read_file(lists[0]));
        ASSERT_EQ(entries.size(), 2u) << root;
        EXPECT_EQ(entries[0].first, "A/A001/C0001.MP4");
        EXPECT_EQ(entries[1].first, "A/A001/C0001M01.XML");
        for (const auto& [path, checksum] : entries) {
            EXPECT_EQ(checksum, independent_xxh64(root / "2026/06/20" / path)) << path;
        }
    }
}

// A run that failed or was cancelled lists the copies it verified; a run after it that adds nothing writes no list
// while one names every verified copy, and one that completes the card writes the list that names them all.
TEST_F(ClassicListStep, AStoppedRunListsWhatItVerifiedAndARunThatAddsNothingWritesNoList) {
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/C0001.MP4", "clip");
    IngestResult failed = finished_run(1, "2026-06-20");
    failed.files_failed = 1;
    failed.source_safe_to_remove = false;
    EXPECT_TRUE(run(failed).empty());
    const fs::path folder = catalog_.root() / "2026-06-20/.quivane/mhl";
    ASSERT_EQ(lists_in(folder).size(), 1u);
    EXPECT_EQ(listed(test::read_file(lists_in(folder)[0])).size(), 1u);

    IngestResult cancelled = finished_run(0, "2026-06-20");
    cancelled.status = RunStatus::Cancelled;
    cancelled.source_safe_to_remove = false;
    for (const IngestResult& quiet : {cancelled, finished_run(0, "2026-06-20")}) {
        EXPECT_TRUE(run(quiet).empty());
        EXPECT_EQ(lists_in(folder).size(), 1u);
    }

    // A copy verified since (the earlier list does not name it): the run that finds it writes a list of both.
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/C0002.MP4", "clip two");
    EXPECT_TRUE(run(finished_run(0, "2026-06-20")).empty());
    const auto lists = lists_in(folder);
    ASSERT_EQ(lists.size(), 2u);
    std::size_t most = 0;
    for (const fs::path& list : lists)
        most = std::max(most, listed(test::read_file(list)).size());
    EXPECT_EQ(most, 2u);
}

TEST_F(ClassicListStep, AVerifiedRowOfADestinationWithoutARootIsPassedOver) {
    // Such a row names no folder on any disk, so it belongs to no list; it must not cost this root its list.
    catalog_.add_destination("m-rootless", dir_ / "m-rootless", 1);
    const std::string rel = "2026-06-20/A/A001/C0001.MP4";
    const std::int64_t id = catalog_.add_copy("A", "A001", rel, "clip");
    catalog_.add_state(id, "m-rootless", rel, 4, CopiesCatalog::hex("clip"));
    catalog_.clear_destination_root("m-rootless");

    EXPECT_TRUE(run(finished_run(1, "2026-06-20")).empty());
    const auto lists = lists_in(catalog_.root() / "2026-06-20/.quivane/mhl");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(listed(test::read_file(lists[0])).size(), 1u);
}

// A list names the root's copies whatever the spelling its destinations were stored under (here a link to it), and
// none of another root's or of a disabled destination's.
TEST_F(ClassicListStep, EveryDestinationOnTheRootIsListedAndNoOtherOne) {
    const fs::path alias = dir_ / "alias";
    fs::create_directory_symlink(catalog_.root(), alias);
    const fs::path other = dir_ / "other";
    catalog_.add_destination("m-alias", alias, 1);
    catalog_.add_destination("m-other", other, 1);
    catalog_.add_destination("m-off", catalog_.root(), 2, false);
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/C0002.MP4", "two");
    const std::int64_t id = catalog_.add_file("A", "A001", "2026-06-20/A/A001/C0001.MP4", "one");
    catalog_.add_state(id, "m-alias", "2026-06-20/A/A001/C0001.MP4", 3, CopiesCatalog::hex("one"));
    const std::int64_t elsewhere = catalog_.add_file("A", "A001", "2026-06-20/A/A001/C0003.MP4", "three");
    catalog_.add_state(elsewhere, "m-other", "2026-06-20/A/A001/C0003.MP4", 5, CopiesCatalog::hex("three"), "verified",
                       other, "three");
    catalog_.add_state(elsewhere, "m-off", "2026-06-20/A/A001/C0003.MP4", 5, CopiesCatalog::hex("three"));

    EXPECT_TRUE(run(finished_run(1, "2026-06-20")).empty());
    const auto lists = lists_in(catalog_.root() / "2026-06-20/.quivane/mhl");
    ASSERT_EQ(lists.size(), 1u);
    const auto entries = listed(test::read_file(lists[0]));
    ASSERT_EQ(entries.size(), 2u);
    // The tier-0 destination's copies first, then the backup's: by tier, then by path.
    EXPECT_EQ(entries[0].first, "A/A001/C0002.MP4");
    EXPECT_EQ(entries[1].first, "A/A001/C0001.MP4");
}

TEST_F(ClassicListStep, ZeroByteCopiesAreLeftOutAndNamedOnce) {
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/C0001.MP4", "clip");
    for (int i = 1; i <= 7; ++i)
        catalog_.add_copy("A", "A001", "2026-06-20/A/A001/empty" + std::to_string(i), "");
    // Zero-byte copies elsewhere on the root are reported too.
    catalog_.add_copy("A", "A001", "elsewhere/empty0", "");

    const auto warnings = run(finished_run(1, "2026-06-20"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].reason, FileIssueReason::MhlZeroByteOmitted);
    EXPECT_EQ(warnings[0].path, catalog_.root() / ".quivane/mhl");
    EXPECT_EQ(warnings[0].message,
              "classic MHL v1.1 omits zero-byte files (size is xs:positiveInteger): 8 file(s) omitted: "
              "2026-06-20/A/A001/empty1, 2026-06-20/A/A001/empty2, 2026-06-20/A/A001/empty3, "
              "2026-06-20/A/A001/empty4, 2026-06-20/A/A001/empty5, \u2026");
    const auto lists = lists_in(catalog_.root() / "2026-06-20/.quivane/mhl");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(listed(test::read_file(lists[0])).size(), 1u);
}

// A run's lists written in two parts, the destination's from the run as it stood when its backup began and the
// backups' once it ended, are the lists of one step: one per root, none twice, and the zero-byte copies of both
// named once.
TEST_F(ClassicListStep, ListsWrittenInTwoPartsAreTheListsOfOneStep) {
    const fs::path backup_root = dir_ / "mirror";
    catalog_.add_destination("m", backup_root, 1);
    for (const auto& [rel, content] : std::vector<std::pair<std::string, std::string>>{
             {"2026-06-20/A/A001/C0001.MP4", "clip"}, {"2026-06-20/A/A001/empty", ""}}) {
        const std::int64_t id = catalog_.add_copy("A", "A001", rel, content);
        catalog_.add_state(id, "m", rel, static_cast<std::int64_t>(content.size()), CopiesCatalog::hex(content),
                           "verified", backup_root, content);
    }
    const IngestResult before_backup = finished_run(2, "2026-06-20");
    IngestResult after_backup = before_backup;
    after_backup.destination_results = {backup_result("m", backup_root, DestinationFileStatus::Verified)};

    auto conn = open_catalog_connection(catalog_.catalog_path());
    ASSERT_TRUE(conn.has_value());
    HashListRows rows(conn->connection(), catalog_.catalog_path());
    MhlListWriter writer(rows, std::nullopt);
    std::vector<std::string> omissions;
    const auto part = [&](const HashListRun& run, HashListPart lists) {
        HashListOutcome outcome = writer.write(run, lists, {}, {});
        omissions.insert(omissions.end(), outcome.omitted.begin(), outcome.omitted.end());
        return outcome.warnings;
    };
    EXPECT_TRUE(part(HashListRun::of_destination(catalog_.root(), before_backup), HashListPart::Destination).empty());
    EXPECT_EQ(lists_in(catalog_.root() / "2026-06-20/.quivane/mhl").size(), 1u);
    EXPECT_FALSE(fs::exists(backup_root / "2026-06-20/.quivane/mhl"));
    EXPECT_TRUE(part(HashListRun::of(catalog_.root(), after_backup), HashListPart::Backups).empty());

    for (const fs::path& root : {catalog_.root(), fs::canonical(backup_root)}) {
        const auto lists = lists_in(root / "2026-06-20/.quivane/mhl");
        ASSERT_EQ(lists.size(), 1u) << root;
        const auto entries = listed(test::read_file(lists[0]));
        ASSERT_EQ(entries.size(), 1u) << root;
        EXPECT_EQ(entries[0].first, "A/A001/C0001.MP4");
    }
    const auto warnings = writer.closing_warnings(HashListRun::of(catalog_.root(), after_backup), omissions);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message,
              "classic MHL v1.1 omits zero-byte files (size is xs:positiveInteger): 1 file(s) omitted: "
              "2026-06-20/A/A001/empty");
}

TEST_F(ClassicListStep, ARunNamesOnlyItsOwnCardsZeroByteCopies) {
    // An earlier card's zero-byte files lie on the same root as the card this run copied.
    catalog_.add_card("A", "A002");
    for (int i = 1; i <= 3; ++i)
        catalog_.add_copy("A", "A001", "A/A001/empty" + std::to_string(i), "");
    catalog_.add_copy("A", "A002", "A/A002/C0001.MP4", "clip");

    const MhlRunCard clean{catalog_.project_id(), "A002"};
    EXPECT_TRUE(run(finished_run(1, ""), clean).empty());
    ASSERT_EQ(lists_in(catalog_.root() / ".quivane/mhl").size(), 1u);

    catalog_.add_copy("A", "A002", "A/A002/empty", "");
    const auto warnings = run(finished_run(1, ""), clean);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].reason, FileIssueReason::MhlZeroByteOmitted);
    EXPECT_EQ(warnings[0].message,
              "classic MHL v1.1 omits zero-byte files (size is xs:positiveInteger): 1 file(s) omitted: A/A002/empty");
}

TEST_F(ClassicListStep, ByteReversedCatalogChecksumsAreTurnedAroundAndForeignOnesSkipTheList) {
    // A catalog that stored every checksum least significant byte first.
    for (const std::string name : {"a.bin", "b.bin"}) {
        const std::string rel = "2026-06-20/A/A001/" + name;
        const std::int64_t id = catalog_.add_file("A", "A001", rel, "bytes of " + name);
        catalog_.add_state(id, catalog_.primary_id(), rel, static_cast<std::int64_t>(("bytes of " + name).size()),
                           CopiesCatalog::hex("bytes of " + name, true));
    }
    EXPECT_TRUE(run(finished_run(2, "2026-06-20")).empty());
    const auto lists = lists_in(catalog_.root() / "2026-06-20/.quivane/mhl");
    ASSERT_EQ(lists.size(), 1u);
    for (const auto& [path, checksum] : listed(test::read_file(lists[0]))) {
        EXPECT_EQ(checksum, independent_xxh64(catalog_.root() / "2026-06-20" / path)) << path;
    }
}

TEST_F(ClassicListStep, AChecksumMatchingNeitherOrderIsOneSkippedWarning) {
    const std::string rel = "2026-06-20/A/A001/a.bin";
    const std::int64_t id = catalog_.add_file("A", "A001", rel, "real bytes");
    catalog_.add_state(id, catalog_.primary_id(), rel, 10, "0123456789abcdef");
    const auto warnings = run(finished_run(1, "2026-06-20"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].reason, FileIssueReason::MhlWriteSkipped);
    EXPECT_EQ(warnings[0].message, "mhl_write_skipped: classic MHL write failed for " + catalog_.root().native() +
                                       ": failed to access " + catalog_.catalog_path().native() +
                                       ": catalog xxh64 does not match destination hash for A/A001/a.bin");
    EXPECT_TRUE(lists_in(catalog_.root() / "2026-06-20/.quivane/mhl").empty());
}

TEST_F(ClassicListStep, AListThatCannotBeWrittenLeavesTheOtherDestinationsListsWritten) {
    const fs::path backup = dir_ / "backup";
    catalog_.add_destination("m-backup", backup, 1);
    const std::string rel = "2026-06-20/A/A001/C0001.MP4";
    const std::int64_t id = catalog_.add_copy("A", "A001", rel, "clip one");
    catalog_.add_state(id, "m-backup", rel, 8, CopiesCatalog::hex("clip one"), "verified", backup, "clip one");
    // A file where the primary's list folder should be.
    test::write_file(catalog_.root() / "2026-06-20/.quivane", "not a folder");
    IngestResult result = finished_run(1, "2026-06-20");
    result.destination_results = {backup_result("m-backup", backup, DestinationFileStatus::Verified)};

    const auto warnings = run(result);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].reason, FileIssueReason::MhlWriteSkipped);
    EXPECT_TRUE(warnings[0].message.starts_with("mhl_write_skipped: classic MHL write failed for " +
                                                catalog_.root().native() + ": "))
        << warnings[0].message;
    const auto lists = lists_in(fs::canonical(backup) / "2026-06-20/.quivane/mhl");
    ASSERT_EQ(lists.size(), 1u);
    const auto entries = listed(test::read_file(lists[0]));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "A/A001/C0001.MP4");
    EXPECT_EQ(test::read_file(catalog_.root() / "2026-06-20/.quivane"), "not a folder");
}

TEST(ClassicListConcurrency, FourIngestsOnOneCatalogAllFinishAndTheHistoryAnswers) {
    TempDir dir;
    CopiesCatalog catalog(dir / "app", dir / "dest");
    constexpr int kIngests = 4;
    for (int i = 0; i < kIngests; ++i) {
        const std::string card = "C00" + std::to_string(i);
        catalog.add_card("A", card);
        for (int f = 0; f < 3; ++f) {
            catalog.add_copy("A", card, "day" + std::to_string(i) + "/A/" + card + "/f" + std::to_string(f),
                             card + std::to_string(f));
        }
    }
    std::vector<std::vector<FileWarning>> warnings(kIngests);
    std::vector<std::thread> threads;
    for (int i = 0; i < kIngests; ++i) {
        threads.emplace_back([&, i] {
            // Each ingest holds one pooled connection for its whole run: together they hold the whole pool.
            auto conn = open_catalog_connection(catalog.catalog_path());
            if (!conn) return;
            HashListRows rows(conn->connection(), catalog.catalog_path());
            warnings[static_cast<std::size_t>(i)] =
                write_mhl_run_lists(rows, HashListRun::of(catalog.root(), finished_run(3, "day" + std::to_string(i))));
        });
    }
    // The history waits for a free connection and answers once an ingest has given its one back.
    auto history = list_ingest_runs(catalog.catalog_path(), catalog.project_id());
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(history.has_value()) << history.error().display();
    EXPECT_EQ(history->size(), static_cast<std::size_t>(kIngests));
    for (int i = 0; i < kIngests; ++i) {
        EXPECT_TRUE(warnings[static_cast<std::size_t>(i)].empty())
            << warnings[static_cast<std::size_t>(i)].front().message;
        EXPECT_EQ(lists_in(catalog.root() / ("day" + std::to_string(i)) / ".quivane/mhl").size(), 1u);
    }
}

// Names the list writes escaped (a byte that is not UTF-8, a control character) or as XML entities are read back as
// the names they stand for: a run after one that listed them adds no list.
TEST_F(ClassicListStep, EscapedNamesReadBackFromTheListNeedNoNewList) {
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/caf\xe9 & <b>.MOV", "clip");
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/a\nb.WAV", "sound");
    EXPECT_TRUE(run(finished_run(2, "2026-06-20")).empty());
    const fs::path folder = catalog_.root() / "2026-06-20/.quivane/mhl";
    ASSERT_EQ(lists_in(folder).size(), 1u);
    EXPECT_TRUE(run(finished_run(0, "2026-06-20")).empty());
    EXPECT_EQ(lists_in(folder).size(), 1u);
}
