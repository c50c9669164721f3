/*
 * Tests write_asc_mhl_generations, the ingest step that writes a generation manifest into the
 * ascmhl folder of a card's scope and records it in that folder's chain. It does this on the
 * primary destination and on each backup the run worked on. The fixture builds a catalog with one
 * card, then for each run opens a pooled connection, wraps it in HashListRows, describes the card
 * layout in a HashListCard, and passes the run's IngestResult through HashListRun. Failures come
 * back as FileWarning values, one per target, rather than as errors. The tests cover generation
 * naming and numbering, original and verified actions, skipping runs that add nothing, corrupt or
 * refusing chains, sequence overflow, scope rules from the include flags, snapshot filtering,
 * prefix stripping and concurrent ingests.
 */
#include "core/asc_mhl/generation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "core/asc_mhl/c4.hpp"
#include "core/base/file_issues.hpp"
#include "core/catalog/pool.hpp"
#include "tests/core/asc_mhl/scope_fixture.hpp"
#include "tests/support/copies_catalog.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xml_schema.hpp"

namespace fs = std::filesystem;
using namespace quivane;
using namespace quivane::asc_mhl;
using quivane::test::backup_result;
using quivane::test::CopiesCatalog;
using quivane::test::TempDir;

namespace {

// The date that forms the first folder of a scope.
constexpr const char* kDate = "2026-06-20";

// A finished run that reports the given number of copied files.
IngestResult run_of(std::uint64_t copied) { return test::finished_run(copied, kDate); }

// Sorting by name puts the oldest generation first, because names start with a zero-padded
// sequence number. The error_code overload returns an empty list for a missing folder instead of
// throwing.
std::vector<fs::path> generations_in(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() == ".mhl") out.push_back(e.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

class AscMhlGeneration : public ::testing::Test {
protected:
    // The catalog keeps its own files under app and copies under dest, and it starts with card
    // A001 of camera A.
    AscMhlGeneration() : catalog_(dir_ / "app", dir_ / "dest") { catalog_.add_card("A", "A001"); }

    // The step as the ingest runs it: on one held pooled connection of the catalog.
    std::vector<FileWarning> run(const IngestResult& result, const std::string& card = "A001",
                                 const std::string& cam = "A", bool include_cam = true, bool include_card = true,
                                 const std::string& date = kDate) {
        // One connection is held for the whole step, as during an ingest; if it cannot be opened
        // the test fails and returns no warnings.
        auto conn = open_catalog_connection(catalog_.catalog_path());
        EXPECT_TRUE(conn.has_value());
        if (!conn) return {};
        HashListRows rows(conn->connection(), catalog_.catalog_path());
        const HashListCard ingest{rows, catalog_.project_id(), catalog_.primary_id(), card, cam, card,
                                  date, include_cam,           include_card};
        // The run result is tied to the catalog's primary root.
        return write_asc_mhl_generations(ingest, HashListRun::of(catalog_.root(), result));
    }

    // Default scope with both the cam and the card folder included: date/cam/card.
    fs::path ascmhl(const fs::path& root, const std::string& scope = "2026-06-20/A/A001") const {
        return root / scope / "ascmhl";
    }

    // dir_ is declared before catalog_ and so is built first, which catalog_'s constructor needs
    // because it takes paths under dir_.
    TempDir dir_;
    CopiesCatalog catalog_;
};

TEST_F(AscMhlGeneration, FirstRunThenANewFileThenNothingCopied) {
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/CLIP/C0001.MP4", "clip one");
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/C0001M01.XML", "<meta/>");
    // Two copied files, and no warnings.
    ASSERT_TRUE(run(run_of(2)).empty());

    const fs::path folder = ascmhl(catalog_.root());
    auto first = generations_in(folder);
    ASSERT_EQ(first.size(), 1u);
    // The name is a four-digit sequence, the card, a date and a time ending in Z.
    EXPECT_TRUE(
        std::regex_match(first[0].filename().native(), std::regex(R"(0001_A001_\d{4}-\d{2}-\d{2}_\d{6}Z\.mhl)")))
        << first[0];
    struct stat st {};
    ASSERT_EQ(::stat(first[0].c_str(), &st), 0);
    // None of the write bits are set, so the manifest is left read-only.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    const std::string text = test::read_file(first[0]);
    EXPECT_EQ(test::count_of(text, "action=\"original\""), 2u);
    EXPECT_NE(text.find(">CLIP/C0001.MP4</path>"), std::string::npos);  // relative to the card's folder
    EXPECT_TRUE(test::asc_mhl_schema_valid(first[0]));

    const fs::path chain_path = folder / "ascmhl_chain.xml";
    const std::string chain = test::read_file(chain_path);
    // The chain's c4 must match the exact bytes of the manifest file.
    const std::string c4 = c4::id_of_bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_EQ(test::count_of(chain, "<hashlist "), 1u);
    EXPECT_NE(chain.find("<hashlist sequencenr=\"1\">\n    <path>" + first[0].filename().native() +
                         "</path>\n    <c4>" + c4 + "</c4>"),
              std::string::npos)
        << chain;
    EXPECT_TRUE(test::asc_mhl_schema_valid(chain_path, "ASCMHLDirectory.xsd"));

    // A later run that copies one new file: the earlier copies are verified, the new one original.
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/CLIP/C0002.MP4", "clip two");
    ASSERT_TRUE(run(run_of(1)).empty());
    auto second = generations_in(folder);
    ASSERT_EQ(second.size(), 2u);
    // The second generation takes sequence 0002.
    EXPECT_EQ(second[1].filename().native().substr(0, 10), "0002_A001_");
    const std::string again = test::read_file(second[1]);
    // The two files already listed count as verified, and only the new one is original.
    EXPECT_EQ(test::count_of(again, "action=\"verified\""), 2u);
    EXPECT_EQ(test::count_of(again, "action=\"original\""), 1u);
    EXPECT_TRUE(test::asc_mhl_schema_valid(second[1]));
    EXPECT_EQ(test::count_of(test::read_file(chain_path), "<hashlist "), 2u);
    EXPECT_TRUE(test::asc_mhl_schema_valid(chain_path, "ASCMHLDirectory.xsd"));

    // A run that adds nothing, safe to remove or not, writes nothing while the latest generation lists every copy.
    IngestResult unsafe = run_of(0);
    unsafe.source_safe_to_remove = false;
    // Neither run adds a generation; source_safe_to_remove makes no difference here.
    for (const IngestResult& quiet : {run_of(0), unsafe}) {
        EXPECT_TRUE(run(quiet).empty());
        EXPECT_EQ(generations_in(folder).size(), 2u);
    }
}

// Every backup the run worked on lists what it holds verified there, whether or not every file of the run reached it;
// a backup disabled since is passed over.
TEST_F(AscMhlGeneration, ThePrimaryAndEveryBackupTheRunWorkedOnGetAGeneration) {
    const fs::path good = dir_ / "mirror-good";
    const fs::path bad = dir_ / "mirror-bad";
    const fs::path off = dir_ / "mirror-off";
    catalog_.add_destination("m-good", good, 1);
    catalog_.add_destination("m-bad", bad, 2);
    catalog_.add_destination("m-off", off, 3);
    const std::string rel = "2026-06-20/A/A001/C0001.MP4";
    const std::int64_t id = catalog_.add_copy("A", "A001", rel, "clip");
    // Each backup holds a verified state for the copy.
    for (const auto& [dest, root] : {std::pair{"m-good", good}, {"m-bad", bad}, {"m-off", off}}) {
        catalog_.add_state(id, dest, rel, 4, CopiesCatalog::hex("clip"), "verified", root, "clip");
    }
    catalog_.set_destination_enabled("m-off", false);  // disabled after the copy: skipped without a word

    IngestResult result = run_of(1);
    // m-bad has one verified and one failed result, yet it still gets a generation listing what it
    // holds verified.
    result.destination_results = {backup_result("m-good", good, DestinationFileStatus::Verified),
                                  backup_result("m-bad", bad, DestinationFileStatus::Verified),
                                  backup_result("m-bad", bad, DestinationFileStatus::Failed),
                                  backup_result("m-off", off, DestinationFileStatus::Verified)};
    // The disabled backup is skipped without a warning.
    EXPECT_TRUE(run(result).empty());
    EXPECT_EQ(generations_in(ascmhl(catalog_.root())).size(), 1u);
    EXPECT_EQ(generations_in(ascmhl(good)).size(), 1u);
    EXPECT_EQ(generations_in(ascmhl(bad)).size(), 1u);
    EXPECT_EQ(generations_in(ascmhl(off)).size(), 0u);
    for (const fs::path& g : generations_in(ascmhl(good)))
        EXPECT_TRUE(test::asc_mhl_schema_valid(g));
    for (const fs::path& g : generations_in(ascmhl(bad)))
        EXPECT_TRUE(test::asc_mhl_schema_valid(g));
}

// A generation never stands outside its chain: a corrupt chain file gets none written, and a chain that refuses the
// new entry gets it taken back; each run says so in one warning, and the next run after the chain is mended writes.
TEST_F(AscMhlGeneration, ACorruptOrInconsistentChainGetsNoGenerationAndOneWarning) {
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/C0001.MP4", "clip");
    const fs::path folder = ascmhl(catalog_.root());
    const fs::path chain_path = folder / "ascmhl_chain.xml";
    // A root without the directory namespace and never closed.
    test::write_file(chain_path, "<ascmhldirectory>broken");
    const std::string scope = catalog_.root().native() + "/2026-06-20/A/A001";

    auto warnings = run(run_of(1));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].reason, FileIssueReason::MhlWriteSkipped);
    // The warning's path is the scope's ascmhl folder.
    EXPECT_EQ(warnings[0].path, fs::path(scope) / "ascmhl");
    // The message gives reason tag, destination id, role tier0, root and scope, then the wrapped
    // chain error.
    EXPECT_EQ(warnings[0].message,
              "mhl_write_skipped: ASC MHL generation skipped for destination_id=" + catalog_.primary_id() +
                  " role=tier0 root=" + catalog_.root().native() + " scope=" + scope + ": failed to access " +
                  chain_path.native() + ": invalid ASC MHL chain " + chain_path.native() +
                  ": ascmhldirectory root is missing the ASC MHL directory namespace");
    // No generation file is left behind.
    EXPECT_TRUE(generations_in(folder).empty());

    // A chain that already names sequence 1 for another file: generation 1 is written, the chain refuses it, and
    // the generation is taken back.
    const std::string other_c4 = c4::id_of_bytes({});
    test::write_file(chain_path,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n"
                     "  <hashlist sequencenr=\"1\">\n    <path>0001_other.mhl</path>\n    <c4>" +
                         other_c4 + "</c4>\n  </hashlist>\n</ascmhldirectory>\n");
    warnings = run(run_of(1));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].message.find(": ASC MHL chain/manifest inconsistency in " + chain_path.native() +
                                       ": sequencenr 1 already points to 0001_other.mhl, cannot append 0001_A001_"),
              std::string::npos)
        << warnings[0].message;
    // The refused generation is removed, and the chain is still schema-valid, so it was left
    // intact.
    EXPECT_TRUE(generations_in(folder).empty());
    EXPECT_TRUE(test::asc_mhl_schema_valid(chain_path, "ASCMHLDirectory.xsd"));

    // The chain mended: the next run writes its generation into it.
    fs::remove(chain_path);
    EXPECT_TRUE(run(run_of(1)).empty());
    ASSERT_EQ(generations_in(folder).size(), 1u);
    EXPECT_TRUE(test::asc_mhl_schema_valid(chain_path, "ASCMHLDirectory.xsd"));
}

TEST_F(AscMhlGeneration, AResultNamingThePrimaryDestinationIsAPrimaryTarget) {
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/C0001.MP4", "clip");
    IngestResult result = run_of(1);
    // A result that names the primary destination adds a second target on the primary root.
    result.destination_results = {
        backup_result(catalog_.primary_id(), catalog_.root(), DestinationFileStatus::Verified)};
    EXPECT_TRUE(run(result).empty());
    // Two generations land in the primary folder: one for the primary itself and one for the
    // result naming it.
    EXPECT_EQ(generations_in(ascmhl(catalog_.root())).size(), 2u);

    // Both of its targets speak as tier 0.
    test::write_file(ascmhl(catalog_.root()) / "ascmhl_chain.xml", "<ascmhldirectory>broken");
    const auto warnings = run(result);
    // One warning for each of the two targets, both carrying the primary's id and tier0.
    ASSERT_EQ(warnings.size(), 2u);
    for (const FileWarning& w : warnings) {
        EXPECT_NE(w.message.find("destination_id=" + catalog_.primary_id() + " role=tier0 "), std::string::npos)
            << w.message;
    }
}

TEST_F(AscMhlGeneration, SequenceOverflowIsOneWarning) {
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/C0001.MP4", "clip");
    ASSERT_TRUE(run(run_of(1)).empty());
    const fs::path folder = ascmhl(catalog_.root());
    const fs::path first = generations_in(folder).at(0);
    // Renames the only generation to the largest 64-bit sequence number, so the next number cannot
    // be formed.
    fs::rename(first, folder / "18446744073709551615_A001.mhl");

    const auto warnings = run(run_of(1));
    ASSERT_EQ(warnings.size(), 1u);
    // The warning names the canonical ascmhl folder.
    EXPECT_NE(warnings[0].message.find(": failed to access " + fs::canonical(folder).native() +
                                       ": ASC MHL generation sequence overflow"),
              std::string::npos)
        << warnings[0].message;
    // Nothing new is written.
    EXPECT_EQ(generations_in(folder).size(), 1u);
}

TEST_F(AscMhlGeneration, CardScopeFollowsTheIncludeFlagsOrSaysWhyThereIsNone) {
    // Card folder off: the copies lie in <date>/<cam>, and so does the generation.
    catalog_.add_copy("A", "A001", "2026-06-20/A/C0001.MP4", "clip");
    // The card folder is off, so the scope is date/cam.
    EXPECT_TRUE(run(run_of(1), "A001", "A", true, false).empty());
    const auto written = generations_in(ascmhl(catalog_.root(), "2026-06-20/A"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].filename().native().substr(0, 10), "0001_A001_");
    // Paths in the manifest are relative to the cam folder.
    EXPECT_NE(test::read_file(written[0]).find(">C0001.MP4</path>"), std::string::npos);
    EXPECT_TRUE(test::asc_mhl_schema_valid(written[0]));

    // Camera folder off too: the date folder is the scope.
    catalog_.add_copy("A", "A001", "2026-06-20/C0002.MP4", "clip two");
    EXPECT_TRUE(run(run_of(1), "A001", "A", false, false).empty());
    EXPECT_EQ(generations_in(ascmhl(catalog_.root(), "2026-06-20")).size(), 1u);

    // Nothing left to scope by: a warning instead of silence.
    const auto warnings = run(run_of(1), "A001", "A", false, false, "");
    ASSERT_EQ(warnings.size(), 1u);
    // The error is reported against the catalog path.
    const std::string prefix_error = "failed to access " + catalog_.catalog_path().native() +
                                     ": empty ASC MHL card scope: no date folder and both the cam and the card "
                                     "folder are off";
    EXPECT_EQ(warnings[0].message, "mhl_write_skipped: ASC MHL generation skipped for destination_id=" +
                                       catalog_.primary_id() + " role=tier0 root=" + catalog_.root().native() +
                                       " scope=<unavailable: " + prefix_error + ">: " + prefix_error);
    // Without a scope, the warning path falls back to the destination id joined with "ascmhl".
    EXPECT_EQ(warnings[0].path, fs::path(catalog_.primary_id()) / "ascmhl");
    // No ascmhl folder is created at the root.
    EXPECT_FALSE(fs::exists(catalog_.root() / "ascmhl"));
}

TEST_F(AscMhlGeneration, AnEmptyCamFolderFailsEveryTarget) {
    const fs::path backup = dir_ / "mirror";
    catalog_.add_destination("m1", backup, 1);
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/C0001.MP4", "clip");
    IngestResult result = run_of(1);
    result.destination_results = {backup_result("m1", backup, DestinationFileStatus::Verified)};

    // The cam folder is included but named "", which fails both targets.
    const auto warnings = run(result, "A001", "");
    ASSERT_EQ(warnings.size(), 2u);
    const std::string scope =
        "<unavailable: failed to access " + catalog_.catalog_path().native() + ": invalid ASC MHL cam folder: >";
    EXPECT_NE(warnings[0].message.find("destination_id=" + catalog_.primary_id() +
                                       " role=tier0 root=" + catalog_.root().native() + " scope=" + scope + ": "),
              std::string::npos)
        << warnings[0].message;
    // The backup appears with its canonical root and the role mirror.
    EXPECT_NE(warnings[1].message.find("destination_id=m1 role=mirror root=" + fs::canonical(backup).native() +
                                       " scope=" + scope + ": "),
              std::string::npos)
        << warnings[1].message;
    EXPECT_EQ(warnings[1].path, fs::path("m1") / "ascmhl");
}

TEST_F(AscMhlGeneration, SnapshotKeepsOnlyIntactCopiesInsideTheScope) {
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/keep.bin", "keep");
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/gone.bin", "gone");
    // A copy deleted from disk.
    fs::remove(catalog_.root() / "2026-06-20/A/A001/gone.bin");
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/resized.bin", "resized");
    // A copy whose size no longer matches the catalog.
    test::write_file(catalog_.root() / "2026-06-20/A/A001/resized.bin", "resized and longer");
    // A copy whose folder has since been replaced by a file is gone like a deleted one.
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/now-a-file/clip.bin", "clip");
    fs::remove_all(catalog_.root() / "2026-06-20/A/A001/now-a-file");
    test::write_file(catalog_.root() / "2026-06-20/A/A001/now-a-file", "clip");
    // A path that leaves the scope through "..".
    catalog_.add_copy("A", "A001", "2026-06-20/A/A001/../escape.bin", "escape");
    catalog_.add_copy("A", "A001", "2026-06-20/A/A0010/neighbour.bin", "neighbour");  // another folder's prefix
    catalog_.add_card("A", "A002");
    // A copy of another card placed inside A001's folder.
    catalog_.add_copy("A", "A002", "2026-06-20/A/A001/other-card.bin", "other card");

    auto conn = open_catalog_connection(catalog_.catalog_path());
    ASSERT_TRUE(conn.has_value());
    HashListRows rows(conn->connection(), catalog_.catalog_path());
    const HashListCard ingest{rows, catalog_.project_id(), catalog_.primary_id(), "A001", "A", "A001", kDate, true,
                              true};
    // The outer result carries errors, and an empty inner optional means there is no snapshot.
    auto snapshot = asc_mhl_manifest_snapshot_for_layout(ingest, catalog_.primary_id());
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().display();
    ASSERT_TRUE(snapshot->has_value());
    // The snapshot root is the destination root plus the scope.
    EXPECT_EQ((*snapshot)->root, catalog_.root() / "2026-06-20/A/A001");
    ASSERT_EQ((*snapshot)->files.size(), 1u);
    EXPECT_EQ((*snapshot)->files[0].relative_path, "keep.bin");
    // The digest comes from the catalog's hex value for the content.
    EXPECT_EQ((*snapshot)->files[0].xxh64, CopiesCatalog::hex("keep"));

    // An unknown destination, or one whose root is not mounted, has no snapshot.
    EXPECT_FALSE(asc_mhl_manifest_snapshot_for_layout(ingest, "nope")->has_value());
    // The held connection goes back to the pool before the catalog is changed and a fresh one is
    // opened.
    conn->release();
    catalog_.add_destination("gone-root", dir_ / "unmounted", 1);
    fs::remove(dir_ / "unmounted");
    auto again = open_catalog_connection(catalog_.catalog_path());
    ASSERT_TRUE(again.has_value());
    HashListRows again_rows(again->connection(), catalog_.catalog_path());
    const HashListCard second{
        again_rows, catalog_.project_id(), catalog_.primary_id(), "A001", "A", "A001", kDate, true, true};
    EXPECT_FALSE(asc_mhl_manifest_snapshot_for_layout(second, "gone-root")->has_value());
    again->release();

    // A negative size fails the destination.
    const std::int64_t id = catalog_.add_file("A", "A001", "2026-06-20/A/A001/negative.bin", "n");
    catalog_.add_state(id, catalog_.primary_id(), "2026-06-20/A/A001/negative.bin", -1, CopiesCatalog::hex("n"));
    // The negative size becomes one warning for the primary instead of a failed step.
    const auto warnings = run(run_of(1));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].message.find(": failed to access " + catalog_.catalog_path().native() +
                                       ": ASC MHL catalog row has a negative file size"),
              std::string::npos)
        << warnings[0].message;
}

TEST(AscMhlGenerationHelpers, StripManifestPrefixIsComponentWise) {
    EXPECT_EQ(strip_manifest_prefix("a/b/c.bin", "a/b"), "c.bin");
    EXPECT_EQ(strip_manifest_prefix("a/b/c.bin", ""), "a/b/c.bin");
    // "." and doubled slashes are skipped, and a trailing slash on the prefix makes no difference.
    EXPECT_EQ(strip_manifest_prefix("a/./b//c.bin", "a/b/"), "c.bin");
    // Matching is by whole components, so "bc" does not lie under "b".
    EXPECT_EQ(strip_manifest_prefix("a/bc/d.bin", "a/b"), std::nullopt);
    // A path equal to the prefix has nothing left and yields nullopt.
    EXPECT_EQ(strip_manifest_prefix("a/b", "a/b"), std::nullopt);
    EXPECT_EQ(strip_manifest_prefix("x/c.bin", "a/b"), std::nullopt);
}

TEST(AscMhlGenerationConcurrency, FourIngestsOnOneCatalogEachOnItsOwnConnectionAllFinish) {
    TempDir dir;
    CopiesCatalog catalog(dir / "app", dir / "dest");
    constexpr int kIngests = 4;
    for (int i = 0; i < kIngests; ++i) {
        const std::string card = "C00" + std::to_string(i);
        catalog.add_card("A", card);
        for (int f = 0; f < 3; ++f) {
            catalog.add_copy("A", card, "2026-06-20/A/" + card + "/f" + std::to_string(f), card + std::to_string(f));
        }
    }
    // 99 marks a thread that never stored a count, for example one that got no connection.
    std::vector<std::size_t> warning_counts(kIngests, 99);
    std::vector<std::thread> threads;
    for (int i = 0; i < kIngests; ++i) {
        // Each thread writes only its own slot, so no lock is needed; all reads of the counts
        // happen after join.
        threads.emplace_back([&, i] {
            // Each ingest holds one pooled connection for its whole run, as the catalog session does; the pool
            // has no connection to spare.
            auto conn = open_catalog_connection(catalog.catalog_path());
            if (!conn) return;
            const std::string card = "C00" + std::to_string(i);
            HashListRows rows(conn->connection(), catalog.catalog_path());
            const HashListCard ingest{rows, catalog.project_id(), catalog.primary_id(), card, "A", card, kDate, true,
                                      true};
            warning_counts[static_cast<std::size_t>(i)] =
                write_asc_mhl_generations(ingest, HashListRun::of(catalog.root(), run_of(3))).size();
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kIngests; ++i) {
        EXPECT_EQ(warning_counts[static_cast<std::size_t>(i)], 0u);
        // Each card has its own scope, so each folder holds exactly one generation.
        const auto written = generations_in(catalog.root() / "2026-06-20/A" / ("C00" + std::to_string(i)) / "ascmhl");
        ASSERT_EQ(written.size(), 1u);
        EXPECT_TRUE(test::asc_mhl_schema_valid(written[0]));
    }
}
