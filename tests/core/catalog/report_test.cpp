/*
 * Checks report_data_for_run, which reads one run from a SQLite catalog and renders it as a JSON
 * text document with run, destinations and files sections. It also checks two helpers: one matches
 * paths, and one picks a destination volume snapshot for a path. The golden test compares the
 * whole document byte for byte with a stored file. Other tests parse the document with
 * nlohmann::json and reduce it to relative paths, actions and verified counts, or check error
 * texts that name the failing column's index. The path helpers are tested on literal paths and,
 * for symbolic links, on a real temporary tree.
 */
#include "core/catalog/report.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "core/base/file_issues.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CatalogRows;

// Resolved from this source file's location, so golden files are read from the source tree beside
// the test, not from the build directory.
fs::path golden(const char* name) { return fs::path(__FILE__).parent_path() / "golden" / name; }

class ReportTest : public ::testing::Test {
protected:
    // Declared before db, which lives inside it, so it is constructed first.
    test::TempDir dir{"quivane-report"};
    CatalogRows db{dir / "catalog.sqlite3"};

    // card-a carries a serial, model and lens; card-b has none and exists so that another card's
    // files can sit beside card-a's.
    void SetUp() override {
        db.project("/dest");
        db.cam("/dest", "cam-a", "A Cam");
        db.card("/dest", "card-a", "cam-a", "A001", "SN1", "Model X", "Lens");
        db.card("/dest", "card-b", "cam-a", "A002");
    }
    // The shared start of every catalog error text, naming this catalog file.
    std::string error_prefix() const { return "catalog operation failed at " + db.path().string() + ": "; }
};

TEST_F(ReportTest, DocumentMatchesTheGoldenText) {
    // Destination ids sort differently from tiers, so summary order and state order differ.
    db.destination({.id = "d-queued", .tier = 2, .display_name = "C", .root_path = "/Volumes/C", .created_at = 300});
    db.destination(
        {.id = "d-mirror", .tier = 1, .display_name = "B", .root_path = "/Volumes/B/Backup/Day1", .created_at = 200});
    db.destination({.id = "d-primary", .tier = 0, .display_name = "A", .root_path = "/Volumes/A", .created_at = 100});

    // An earlier run that owns C.MOV, which run-1 later finds already offloaded.
    db.run({.id = "run-0", .started_at = 1600000000, .finished_at = 1600000001});
    // Its JSON columns mix padding, escapes, key orders, a non-array warnings value, and volume
    // entries that are not objects or have a role that is not text. The golden text pins down how
    // each is read and written back.
    db.run({
        .id = "run-1",
        .card_display = "A001 snap",
        .started_at = 1700000000,
        .finished_at = 1700000100,
        .status = "completed_with_warnings",
        .files_copied = 2,
        .files_skipped = 1,
        .files_failed = 0,
        .files_filtered = 3,
        .warnings = 1,
        .bytes_copied = 300,
        .integrity_issues_json = R"( [{"reason":"integrity_suspect","path":"B.MOV","message":"tab\there \u00fc"}] )",
        .warnings_json = R"({"z":1,"a":[1.5,{"b":true,"a":null}]})",
        .destination_volumes_json = R"([{"role":"primary","volumeName":"A","rootPath":"/Volumes/A"},)"
                                    R"({"role":"other","volumeName":"A-sub","rootPath":"/Volumes/A/Sub"},)"
                                    R"({"rootPath":"/Volumes/B","volumeName":"B","role":"backup"},)"
                                    R"({"volumeName":"B-long","role":"backup","rootPath":"/Volumes/B/Backup"},)"
                                    R"({"rootPath":"/Volumes/C/x","volumeName":"Cx","role":5},7])",
        .source_volume_json = R"({"volumeName":"CARD","\u00e9":1,"mountPath":"\/media\/CARD","Zeta":2})",
    });
    // The name holds non-ASCII bytes, a tab and control bytes, and is reused in the destination
    // paths below.
    const std::string odd_name = "Clips/Caf\xC3\xA9\tB\x01\x1F.MOV";
    // Its clip metadata is not JSON and contains quotes, a backslash and control characters.
    const auto f2 = db.file({.src_rel_path = odd_name,
                             .size = 200,
                             .mtime_unix = 1700000000,
                             .xxh64 = "bbbbbbbbbbbbbbbb",
                             .run_id = "run-1",
                             .clip_meta_json = "line1\nline2\r\b\f\\ \"q\" /"});
    const auto found = db.file({.src_rel_path = "C.MOV",
                                .size = 50,
                                .mtime_unix = 1600000000,
                                .xxh64 = "cccccccccccccccc",
                                .run_id = "run-0"});
    const auto f1 = db.file({.src_rel_path = "A.MOV",
                             .size = 100,
                             .mtime_unix = 1699999998,
                             .xxh64 = "aaaaaaaaaaaaaaaa",
                             .run_id = "run-1",
                             .clip_meta_json = R"({"codec":"XAVC"})"});
    // Belongs to card-b even though it is tagged with run-1.
    const auto other_card = db.file({.card_id = "card-b", .src_rel_path = "Z.MOV", .run_id = "run-1"});

    db.state({.destination_id = "d-queued",
              .file_id = f1,
              .dest_rel_path = "A.MOV",
              .status = "queued",
              .size = 100,
              .xxh64 = "aaaaaaaaaaaaaaaa",
              .run_id = "run-1",
              .action = "mirrored"});
    // A failed copy keeps its earlier verification time in the catalog; the run's record has none for it.
    db.state({.destination_id = "d-mirror",
              .file_id = f2,
              .dest_rel_path = "Day1/" + odd_name,
              .status = "failed",
              .size = 200,
              .xxh64 = "bbbbbbbbbbbbbbbb",
              .verified_at = 1700000070,
              .run_id = "run-1",
              .action = "mirrored"});
    // No status is given, so this copy takes the helper's default.
    db.state({.destination_id = "d-mirror",
              .file_id = f1,
              .dest_rel_path = "Day1/A.MOV",
              .size = 100,
              .xxh64 = "aaaaaaaaaaaaaaaa",
              .verified_at = 1700000090,
              .run_id = "run-1",
              .action = "mirrored"});
    // Its checksum is the file's, written in upper case.
    db.state({.destination_id = "d-primary",
              .file_id = f2,
              .dest_rel_path = "2023-11-14/" + odd_name,
              .size = 200,
              .xxh64 = "BBBBBBBBBBBBBBBB",
              .verified_at = 1700000060,
              .run_id = "run-1"});
    db.state({.destination_id = "d-primary",
              .file_id = f1,
              .dest_rel_path = "2023-11-14/A.MOV",
              .size = 100,
              .xxh64 = "aaaaaaaaaaaaaaaa",
              .verified_at = 1700000050,
              .run_id = "run-1"});
    // Has no run id, so this state is not tied to run-1.
    db.state({.destination_id = "d-primary", .file_id = other_card, .dest_rel_path = "Z.MOV", .size = 7});
    // Found already offloaded by the run, with no destination state of its own (a catalog from before the
    // destinations).
    db.listed("run-1", found, "skipped");

    auto document = report_data_for_run(db.path(), "run-1");
    ASSERT_TRUE(document.has_value()) << document.error().display();
    std::string expected = test::read_file(golden("report_small.json"));
    // The golden file ends with a newline that the document lacks, so the newline is checked and
    // removed before comparing.
    ASSERT_TRUE(expected.ends_with('\n'));
    expected.pop_back();
    EXPECT_EQ(*document, expected);
}

// The relative paths of a run's report with what the run did with each, and its summary's verified count.
struct Listing {
    std::vector<std::pair<std::string, std::string>> files;  // (relPath, action)
    // Sum of filesVerified over every destination in the report.
    std::uint64_t verified = 0;
    bool operator==(const Listing&) const = default;
};

// Reduces a run's report to a Listing; on a read error it records a test failure and returns an
// empty Listing, so the caller's comparison fails too.
Listing listed(const fs::path& catalog, const std::string& run_id) {
    auto document = report_data_for_run(catalog, run_id);
    EXPECT_TRUE(document.has_value()) << run_id << ": " << document.error().display();
    if (!document) return {};
    // Throws on text that is not JSON, which would end the test.
    const auto json = nlohmann::json::parse(*document);
    Listing out;
    // Files are taken in the document's order, so the expected vectors also fix that order.
    for (const auto& file : json["files"])
        out.files.emplace_back(file["relPath"].get<std::string>(), file["action"].get<std::string>());
    for (const auto& destination : json["destinations"])
        out.verified += destination["filesVerified"].get<std::uint64_t>();
    return out;
}

TEST_F(ReportTest, ARunListsItsOwnRecordWhateverLaterRunsDid) {
    db.destination({.id = "d", .root_path = "/Volumes/A"});
    db.destination({.id = "m", .tier = 1, .root_path = "/Volumes/B"});
    // All three start at 100, so nothing here can be ordered by start time.
    db.run({.id = "run-a", .started_at = 100});
    db.run({.id = "run-verify", .started_at = 100, .kind = "verify"});
    db.run({.id = "run-b", .started_at = 100});
    // run-a copied both files and backed up one; the verification found A001 damaged (which run-a's record of that
    // copy then says too); run-b copied A001 again (taking its file row over) and found A002 offloaded. Another
    // card's file of the same name stays apart.
    const auto first = db.file({.src_rel_path = "A001.MOV", .run_id = "run-b"});
    const auto second = db.file({.src_rel_path = "A002.MOV", .run_id = "run-a"});
    // Same relative path on card-b; each card-a run's listing below holds A001.MOV only once.
    db.file({.card_id = "card-b", .src_rel_path = "A001.MOV", .run_id = "run-b"});
    db.record(
        "run-a",
        {.destination_id = "d", .file_id = first, .dest_rel_path = "A001.MOV", .status = "failed", .verified_at = 101});
    db.record("run-a", {.destination_id = "d", .file_id = second, .dest_rel_path = "A002.MOV", .verified_at = 101});
    db.record("run-a", {.destination_id = "m",
                        .file_id = second,
                        .dest_rel_path = "A002.MOV",
                        .verified_at = 101,
                        .action = "mirrored"});
    db.record("run-verify", {.destination_id = "d",
                             .file_id = first,
                             .dest_rel_path = "A001.MOV",
                             .status = "failed",
                             .verified_at = 102,
                             .action = "verified"});
    db.record("run-verify", {.destination_id = "d",
                             .file_id = second,
                             .dest_rel_path = "A002.MOV",
                             .verified_at = 102,
                             .action = "verified"});
    // The current state of A001 on d now comes from run-b, with a new destination path and no
    // failed status.
    db.state({.destination_id = "d",
              .file_id = first,
              .dest_rel_path = "A001_1.MOV",
              .verified_at = 103,
              .run_id = "run-b"});
    db.state({.destination_id = "d",
              .file_id = second,
              .dest_rel_path = "A002.MOV",
              .verified_at = 101,
              .run_id = "run-b",
              .action = "skipped"});

    // run-a: A002 is verified on d and on m, and A001 failed on d, so 2 verified.
    EXPECT_EQ(listed(db.path(), "run-a"), (Listing{{{"A001.MOV", "copied"}, {"A002.MOV", "copied"}}, 2}));
    // The verification read A001 back as failed and A002 as verified on d, so 1.
    EXPECT_EQ(listed(db.path(), "run-verify"), (Listing{{{"A001.MOV", "verified"}, {"A002.MOV", "verified"}}, 1}));
    // run-b: the recopied A001 and the skipped A002 both count as verified on d, giving 2.
    EXPECT_EQ(listed(db.path(), "run-b"), (Listing{{{"A001.MOV", "copied"}, {"A002.MOV", "skipped"}}, 2}));

    // The damaged copy's row in the verification's report holds no verification time.
    auto document = report_data_for_run(db.path(), "run-verify");
    ASSERT_TRUE(document.has_value());
    const auto json = nlohmann::json::parse(*document);
    // files[0] is A001, and its only destination is d.
    EXPECT_EQ(json["files"][0]["destinations"][0]["status"], "failed");
    EXPECT_TRUE(json["files"][0]["destinations"][0]["verifiedAt"].is_null());
    EXPECT_EQ(json["run"]["kind"], "verify");
    // card-a is given even though the verification owns no file rows.
    EXPECT_EQ(json["run"]["cardId"], "card-a");
}

TEST_F(ReportTest, BlankIntegrityIssuesGiveAnEmptyArray) {
    // Whitespace-only integrity issues count as none and give [], while empty warnings text is an
    // error in a later test.
    db.run({.id = "run-1", .started_at = 5, .integrity_issues_json = " \t\n "});
    auto document = report_data_for_run(db.path(), "run-1");
    ASSERT_TRUE(document.has_value()) << document.error().display();
    // Keys come in sorted order. Fields the run never set are null or 0, and the camera serial and
    // model come from card-a.
    EXPECT_EQ(*document,
              R"({"destinations":[],"files":[],"run":{"bytesCopied":0,"camDisplay":null,"cameraModel":"Model X",)"
              R"("cameraSerial":"SN1","cardDisplay":null,"cardId":"card-a","destinationVolumes":null,"filesCopied":0,)"
              R"("filesFailed":0,"filesFiltered":0,"filesNotCopied":0,"filesSkipped":0,"finishedAt":null,"id":"run-1",)"
              R"("integrityIssues":[],"kind":null,"sourceVolume":null,"startedAt":5,"status":"completed",)"
              R"("warningDetails":null,"warnings":0}})");
}

TEST_F(ReportTest, TheSidecarCodecARunReadFollowsItsRun) {
    db.run({.id = "run-1", .started_at = 5, .sidecar_codec = "X-OCN LT"});
    auto document = report_data_for_run(db.path(), "run-1");
    ASSERT_TRUE(document.has_value()) << document.error().display();
    // The codec is a top-level key after run; the previous test's document shows the key is absent
    // when the run has no codec.
    EXPECT_TRUE(document->ends_with(R"("warnings":0},"sidecarCodec":"X-OCN LT"})")) << *document;
}

TEST_F(ReportTest, FailuresNameTheColumnOrTheMissingRun) {
    db.destination({.id = "d", .root_path = "/Volumes/A"});
    // Empty text is neither null nor JSON, so reading column 15 fails, unlike blank integrity
    // issues.
    db.run({.id = "run-empty-warnings", .warnings_json = ""});
    // A cut-off array fails when column 16 is read.
    db.run({.id = "run-bad-volumes", .destination_volumes_json = "[{"});
    // A negative byte count cannot become unsigned, so the read fails at column 12.
    db.run({.id = "run-negative", .bytes_copied = -3});

    auto unknown = report_data_for_run(db.path(), "run-nope");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().display(), error_prefix() + "Query returned no rows");

    auto empty_warnings = report_data_for_run(db.path(), "run-empty-warnings");
    ASSERT_FALSE(empty_warnings.has_value());
    EXPECT_TRUE(
        empty_warnings.error().display().starts_with(error_prefix() + "Conversion error from type Text at index: 15, "))
        << empty_warnings.error().display();

    auto bad_volumes = report_data_for_run(db.path(), "run-bad-volumes");
    ASSERT_FALSE(bad_volumes.has_value());
    EXPECT_TRUE(
        bad_volumes.error().display().starts_with(error_prefix() + "Conversion error from type Text at index: 16, "));

    auto negative = report_data_for_run(db.path(), "run-negative");
    ASSERT_FALSE(negative.has_value());
    EXPECT_EQ(negative.error().display(), error_prefix() + "Integer -3 out of range at index 12");

    db.run({.id = "run-ok", .started_at = 9});
    const auto f = db.file({.src_rel_path = "A.MOV", .run_id = "run-ok"});
    // A negative size on a destination state fails too, at index 7 of the state rows.
    db.state({.destination_id = "d", .file_id = f, .dest_rel_path = "A.MOV", .size = -1, .run_id = "run-ok"});
    auto negative_state = report_data_for_run(db.path(), "run-ok");
    ASSERT_FALSE(negative_state.has_value());
    EXPECT_EQ(negative_state.error().display(), error_prefix() + "Integer -1 out of range at index 7");

    // The catalog file does not exist; only the SQL layer's phrase is checked.
    auto missing = report_data_for_run(dir / "absent.sqlite3", "run-ok");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().display().find("unable to open database file"), std::string::npos);
}

TEST(ReportPathsMatch, WholeComponentsEitherWay) {
    struct Case {
        const char* a;
        const char* b;
        bool match;
    };
    // Paths match when one is the other or lies inside it by whole components. CardB is not inside
    // Card, a trailing slash is ignored, and an empty path matches nothing.
    const Case cases[] = {
        {"/Volumes/Card", "/Volumes", true},        {"/Volumes", "/Volumes/Card", true},
        {"/Volumes/CardB", "/Volumes/Card", false}, {"/Volumes/Card/", "/Volumes/Card", true},
        {"/Volumes/A", "/Volumes/B", false},        {"", "/Volumes", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(report_paths_match(c.a, c.b), c.match) << c.a << " | " << c.b;

    // Two spellings of one folder meet after canonicalisation.
    test::TempDir dir{"quivane-paths"};
    fs::create_directories(dir / "real" / "sub");
    // link points at real, so link/sub is real/sub and lies inside real.
    fs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_TRUE(report_paths_match((dir / "link" / "sub").string(), (dir / "real").string()));
}

TEST(ReportSnapshotMatch, ExactThenLongestThenLaterAmongEquals) {
    // Each snapshot holds a root path, a role and a volume name; the third has no role.
    const std::vector<ReportDestinationVolumeSnapshot> snapshots = {
        {"/Volumes/A", "primary", "A"},
        {"/Volumes/A/Footage", "backup", "AF"},
        {"/Volumes/X/one", std::nullopt, "first"},
        {"/Volumes/X/two", "r2", "second"},
    };
    using Match = std::pair<std::optional<std::string>, std::optional<std::string>>;
    // Both /Volumes/A and /Volumes/A/Footage contain the path, and the longer root wins; the
    // result is the pair (volume name, role).
    EXPECT_EQ(report_snapshot_match(snapshots, "/Volumes/A/Footage/Day1"), (Match{"AF", "backup"}));
    // An exact root wins over the longer /Volumes/A/Footage that lies inside it.
    EXPECT_EQ(report_snapshot_match(snapshots, "/Volumes/A"), (Match{"A", "primary"}));
    // Only /Volumes/A contains this path.
    EXPECT_EQ(report_snapshot_match(snapshots, "/Volumes/A/Other"), (Match{"A", "primary"}));
    // Both snapshot roots lie within /Volumes/X and are equally long: the later wins.
    EXPECT_EQ(report_snapshot_match(snapshots, "/Volumes/X"), (Match{"second", "r2"}));
    // When no snapshot root matches, the result is an empty pair; a missing path and an empty list
    // give the same.
    EXPECT_EQ(report_snapshot_match(snapshots, "/Volumes/Z"), Match{});
    EXPECT_EQ(report_snapshot_match(snapshots, std::nullopt), Match{});
    EXPECT_EQ(report_snapshot_match({}, "/Volumes/A"), Match{});
}

}  // namespace
}  // namespace quivane
