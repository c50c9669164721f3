#include "core/catalog/planning.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/base/errors.hpp"
#include "core/base/file_issues.hpp"
#include "core/base/text.hpp"
#include "core/catalog/session.hpp"
#include "core/ingest/copy.hpp"
#include "core/ingest/paths.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/faulty_file_io.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;
using test::kCardTime;

// A connection of the test's own, outside the pool: the session under test holds the pooled one of this thread.
class Peek {
public:
    explicit Peek(const fs::path& path) : conn_(*open_catalog_connection_unpooled(path)) {}
    void exec(const std::string& sql) { ASSERT_TRUE(conn_.execute(sql)) << sql; }
    std::int64_t count(const std::string& sql) { return conn_.query_int64(sql).value_or(-1); }
    std::string text(const std::string& sql, std::initializer_list<sqlite::Param> params = {}) {
        auto stmt = conn_.prepare(sql);
        if (!stmt || !stmt->bind(params) || !stmt->step().value_or(false)) return "<no row>";
        return stmt->column_is_null(0) ? "<null>" : stmt->column_text(0);
    }

private:
    sqlite::Connection conn_;
};

class CatalogPlanning : public ::testing::Test {
protected:
    CatalogPlanning() {
        scene.card_file("DCIM/A001.MOV", "clip-a");
        scene.card_file("DCIM/A002.MOV", "clip-bb");
        scene.card_file("DCIM/IMG1.JPG", "jpeg");
    }

    CandidateFile candidate(const fs::path& rel) const {
        for (auto& c : scene.candidates()) {
            if (c.relative_path == rel) return c;
        }
        ADD_FAILURE() << "no candidate " << rel;
        return {};
    }
    // Where the first ingest lays out a clip.
    fs::path clip_copy(const std::string& name, const fs::path& date_folder = {}) const {
        return scene.dest() / date_folder / "A-Cam" / "A001" / "Video" / name;
    }

    // The plan of one file in a fresh session; warnings go to `result`.
    CandidatePlanOutcome plan(CatalogDb& db, const fs::path& rel, IngestResult& result) const {
        auto outcome = db.plan_candidate(scene.source(), scene.dest(), candidate(rel), scene.source() / rel, result);
        EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : outcome.error().display());
        return outcome ? *outcome : CandidatePlanOutcome(std::unexpected(CopyError{"engine error", {}}));
    }

    CardScene scene;
};

TEST_F(CatalogPlanning, AVerifiedCopyIsRecordedWithItsPrimaryState) {
    std::string run_id;
    {
        CatalogDb db = scene.open();
        run_id = db.run_id;
        IngestResult result = scene.offload(db);
        EXPECT_EQ(result.files_copied, 3u);
        EXPECT_TRUE(result.warnings.empty());
    }
    Peek peek(scene.catalog());
    EXPECT_EQ(peek.count("SELECT count(*) FROM files"), 3);
    EXPECT_EQ(peek.text("SELECT file_name || '|' || media_type || '|' || size || '|' || mtime_unix || '|' || "
                        "dest_rel_path || '|' || xxh64 || '|' || run_id FROM files WHERE src_rel_path = ?1",
                        {"DCIM/A001.MOV"}),
              "A001.MOV|video|6|" + std::to_string(kCardTime) + "|A-Cam/A001/Video/A001.MOV|" +
                  xxh64_hex(*hash_file(clip_copy("A001.MOV"))) + "|" + run_id);
    EXPECT_EQ(peek.text("SELECT dest_rel_path FROM files WHERE src_rel_path = 'DCIM/IMG1.JPG'"),
              "A-Cam/A001/JPEG/IMG1.JPG");
    // Every file row has its verified state on the tier-0 destination, with the same path and checksum.
    EXPECT_EQ(peek.count("SELECT count(*) FROM destination_file_states s JOIN files f ON s.file_id = f.id "
                         "JOIN destinations d ON d.id = s.destination_id AND d.tier = 0 "
                         "WHERE s.status = 'verified' AND s.attempts = 1 AND s.dest_rel_path = f.dest_rel_path "
                         "AND s.xxh64 = f.xxh64 AND s.size = f.size AND s.verified_at = f.copied_at"),
              3);
}

TEST_F(CatalogPlanning, AnUnchangedReturningCardIsPlannedIdenticalWithoutReadingAFile) {
    {
        CatalogDb db = scene.open();
        scene.offload(db);
    }

    // Opening the session reads the drive's identifier at the root; planning reads nothing.
    CatalogDb db = scene.open();
    test::FaultyFileIo io;
    IngestResult result;
    for (const char* rel : {"DCIM/A001.MOV", "DCIM/A002.MOV", "DCIM/IMG1.JPG"}) {
        auto outcome = plan(db, rel, result);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->kind, DestinationPlanKind::AlreadyIdentical) << rel;
    }
    EXPECT_EQ(plan(db, "DCIM/A001.MOV", result)->path, clip_copy("A001.MOV"));
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(io.opens_under(scene.source()), 0u);
    EXPECT_EQ(io.opens_under(scene.dest()), 0u);
    EXPECT_EQ(io.bytes_read_under(scene.root()), 0u);
}

// The one rule: a catalogued file counts as already offloaded only with its copy present, for a card proven
// strongly (its file exactly as recorded) or by this file's own bytes; anything else is copied, and a weakly known
// card's file, or a strongly known card's file that is not exactly as recorded, is read first.
TEST(CatalogSkipRule, ACataloguedFileIsSkippedOnlyOnProof) {
    using K = CatalogFileCheck::Kind;
    using B = CardFileBytes;
    const SkipAnswer skip = SkipAnswer::Skip;
    const SkipAnswer read = SkipAnswer::ReadCardFile;
    const SkipAnswer copy = SkipAnswer::Copy;
    const bool exact = true;
    struct Case {
        K copy;
        CardProof card;
        B bytes;
        bool as_recorded;
        SkipAnswer expected;
    };
    const Case cases[] = {
        {K::Present, CardProof::Strong, B::NotRead, exact, skip},
        {K::Present, CardProof::Strong, B::Different, exact, skip},  // a strongly proven card's exact file is not read
        {K::Present, CardProof::Strong, B::NotRead, !exact, read},   // rewritten a second later, say
        {K::Present, CardProof::Strong, B::Equal, !exact, skip},
        {K::Present, CardProof::Strong, B::Different, !exact, copy},
        {K::Present, CardProof::Weak, B::NotRead, exact, read},
        {K::Present, CardProof::Weak, B::Equal, !exact, skip},
        {K::Present, CardProof::Weak, B::Different, exact, copy},
        {K::Present, CardProof::Weak, B::Unreadable, exact, copy},
        {K::NotCatalogued, CardProof::Strong, B::NotRead, exact, copy},
        {K::Missing, CardProof::Strong, B::Equal, exact, copy},
        {K::SizeChanged, CardProof::Strong, B::Equal, exact, copy},
        {K::FailedVerification, CardProof::Strong, B::Equal, exact, copy},
        {K::Missing, CardProof::Weak, B::NotRead, exact, copy},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalogued_file_skip({c.copy, c.card, c.bytes, CopyDrive::Recorded, c.as_recorded}), c.expected)
            << static_cast<int>(c.copy) << " " << static_cast<int>(c.card) << " " << static_cast<int>(c.bytes) << " "
            << c.as_recorded;
    }
}

// The drive at the root: a copy recorded on another drive, or on one not identified, is read from the medium before
// it counts, whatever proves the card; its own bytes equal to the card file's prove it whichever card it is.
TEST(CatalogSkipRule, ACopyOnAnotherDriveIsSkippedOnlyOnceReadEqual) {
    using K = CatalogFileCheck::Kind;
    using B = CardFileBytes;
    using D = CopyDrive;
    struct Case {
        K copy;
        CardProof card;
        B bytes;
        D drive;
        SkipAnswer expected;
    };
    const Case cases[] = {
        {K::Present, CardProof::Strong, B::NotRead, D::Recorded, SkipAnswer::Skip},
        {K::Present, CardProof::Strong, B::NotRead, D::NotRead, SkipAnswer::ReadCopy},
        {K::Present, CardProof::Weak, B::Equal, D::NotRead, SkipAnswer::ReadCopy},
        {K::Present, CardProof::Strong, B::NotRead, D::ReadEqual, SkipAnswer::Skip},
        {K::Present, CardProof::Weak, B::NotRead, D::ReadEqual, SkipAnswer::Skip},
        {K::Present, CardProof::Strong, B::Equal, D::ReadDifferent, SkipAnswer::Copy},
        {K::Missing, CardProof::Strong, B::NotRead, D::NotRead, SkipAnswer::Copy},
        {K::FailedVerification, CardProof::Strong, B::NotRead, D::ReadEqual, SkipAnswer::Copy},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalogued_file_skip({c.copy, c.card, c.bytes, c.drive, true}), c.expected)
            << static_cast<int>(c.copy) << " " << static_cast<int>(c.card) << " " << static_cast<int>(c.bytes) << " "
            << static_cast<int>(c.drive);
    }
}

// A card known by its fingerprint only: each catalogued file is read once from the card, the copies are neither
// read nor written, and planning ahead of a file's turn reads nothing.
TEST_F(CatalogPlanning, AWeaklyKnownReturningCardIsReadOnceAndNothingIsWritten) {
    CatalogConfig weak = scene.config();
    weak.card_identity.volume_uuid.reset();
    {
        CatalogDb db = scene.open({}, &weak);
        scene.offload(db);
    }

    test::FaultyFileIo io;
    CatalogDb db = scene.open({}, &weak);
    EXPECT_EQ(db.card_proof, CardProof::Weak);
    EXPECT_EQ(io.opens_under(scene.source()), 3u);
    EXPECT_EQ(io.bytes_read_under(scene.source()), std::string("clip-aclip-bbjpeg").size());
    IngestResult result;
    for (const char* rel : {"DCIM/A001.MOV", "DCIM/A002.MOV", "DCIM/IMG1.JPG"}) {
        auto outcome = plan(db, rel, result);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->kind, DestinationPlanKind::AlreadyIdentical) << rel;
    }
    EXPECT_EQ(io.opens_under(scene.source()), 3u);
    // Of the destination only the drive's identifier is read, when the session opens.
    const fs::path drive_note = scene.dest() / ".quivane";
    EXPECT_EQ(io.opens_under(scene.dest()), io.opens_under(drive_note));
    EXPECT_EQ(io.bytes_read_under(scene.dest()), io.bytes_read_under(drive_note));

    // Planned ahead of its turn, a file not read yet waits for it; at its turn it is read and compared.
    db.card_file_hashes.clear();
    auto ahead = db.plan_candidate(scene.source(), scene.dest(), candidate("DCIM/A001.MOV"),
                                   scene.source() / "DCIM/A001.MOV", result, false);
    ASSERT_TRUE(ahead && *ahead);
    EXPECT_EQ((*ahead)->kind, DestinationPlanKind::Occupied);
    EXPECT_EQ(io.opens_under(scene.source()), 3u);
    EXPECT_EQ(plan(db, "DCIM/A001.MOV", result)->kind, DestinationPlanKind::AlreadyIdentical);
    EXPECT_EQ(io.opens_under(scene.source()), 4u);

    // A file whose bytes on the card are not the catalogued ones is planned as a copy beside the old one.
    db.card_file_hashes.clear();
    scene.card_file("DCIM/A001.MOV", "clip-z");
    auto other = plan(db, "DCIM/A001.MOV", result);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->kind, DestinationPlanKind::Copy);
    EXPECT_NE(other->path, clip_copy("A001.MOV"));
}

TEST_F(CatalogPlanning, ADeletedCopyIsRecopiedWithAWarningAndNeverOverAnotherFile) {
    {
        CatalogDb db = scene.open("2024-01-01");
        scene.offload(db);
    }
    const fs::path recorded = clip_copy("A001.MOV", "2024-01-01");
    fs::remove(recorded);

    {
        // Same layout: the copy goes back where it was.
        CatalogDb db = scene.open("2024-01-01");
        IngestResult result;
        auto outcome = plan(db, "DCIM/A001.MOV", result);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, (DestinationPlan{recorded, DestinationPlanKind::Copy}));
        ASSERT_EQ(result.warnings.size(), 1u);
        EXPECT_EQ(result.warnings[0],
                  (FileWarning{"DCIM/A001.MOV", "catalog destination missing; re-copying " + recorded.string(),
                               FileIssueReason::DestMissingRecopied}));
    }

    // Another day's folder whose laid-out path already holds an unrelated file: that file is left alone and the
    // copy takes a collision name.
    const fs::path laid_out = clip_copy("A001.MOV", "2024-01-02");
    test::write_file(laid_out, "someone else's clip");
    CatalogDb db = scene.open("2024-01-02");
    IngestResult result;
    auto outcome = plan(db, "DCIM/A001.MOV", result);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind, DestinationPlanKind::Copy);
    const std::string suffix = collision_suffix(*hash_file(scene.source() / "DCIM/A001.MOV"));
    EXPECT_EQ(outcome->path, laid_out.parent_path() / ("A001_" + suffix + ".MOV"));
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0].message, "catalog destination missing; re-copying " + recorded.string());
    EXPECT_EQ(result.warnings[1].reason, FileIssueReason::NameCollisionResolved);
    EXPECT_EQ(test::read_file(laid_out), "someone else's clip");
}

// A copy cut short at its catalogued name is no copy of the card's file: it is moved aside, kept on its drive, and
// the new copy takes the camera's name.
TEST_F(CatalogPlanning, ATruncatedCopyIsMovedAsideAndTheNewCopyTakesTheCamerasName) {
    {
        CatalogDb db = scene.open();
        scene.offload(db);
    }
    const fs::path damaged = clip_copy("A001.MOV");
    fs::resize_file(damaged, 2);

    CatalogDb db = scene.open();
    IngestResult result = scene.offload(db);
    EXPECT_EQ(result.files_copied, 1u);
    EXPECT_EQ(result.files_skipped, 2u);
    ASSERT_EQ(result.warnings.size(), 1u);
    const std::string said =
        "catalog destination size changed; re-copying " + damaged.string() + "; what was at its name was moved to ";
    EXPECT_EQ(result.warnings[0].message.substr(0, said.size()), said);
    EXPECT_EQ(result.warnings[0].reason, FileIssueReason::DestMissingRecopied);
    const fs::path aside(result.warnings[0].message.substr(said.size()));
    EXPECT_EQ(test::read_file(aside), "cl");
    EXPECT_TRUE(aside.string().ends_with("/A-Cam/A001/Video/A001.MOV")) << aside;
    EXPECT_EQ(test::read_file(damaged), "clip-a");

    // The file's row names the camera's name, so the next run finds it offloaded.
    Peek peek(scene.catalog());
    EXPECT_EQ(peek.text("SELECT dest_rel_path FROM files WHERE src_rel_path = 'DCIM/A001.MOV'"),
              "A-Cam/A001/Video/A001.MOV");
}

TEST_F(CatalogPlanning, AGoodCopyFoundByARecopyIsAdoptedSoTheCatalogStopsNamingTheBadOne) {
    {
        CatalogDb db = scene.open("2024-01-01");
        scene.offload(db);
    }

    // A re-copy whose record was lost (the run stopped after the copy) left a good copy the catalog does not name.
    struct Case {
        const char* rel;
        const char* content;
        fs::path run_folder;
        bool truncate;  // else the recorded copy is deleted
    };
    for (const Case& c : {Case{"DCIM/A002.MOV", "clip-bb", "2024-01-02", false}}) {
        SCOPED_TRACE(c.rel);
        const std::string name = fs::path(c.rel).filename().string();
        const fs::path recorded = clip_copy(name, "2024-01-01");
        const fs::path laid_out = clip_copy(name, c.run_folder);
        const std::string suffix = collision_suffix(*hash_file(scene.source() / c.rel));
        fs::path good = laid_out;
        if (c.truncate) {
            fs::resize_file(recorded, 2);  // the laid-out path is the damaged copy: the good one has the suffix
            good = laid_out.parent_path() / (fs::path(name).stem().string() + "_" + suffix + ".MOV");
        } else {
            fs::remove(recorded);  // and the good copy lies in another day's folder
        }
        test::write_file(good, c.content);

        std::string run_id;
        const std::string recorded_rel = path_relative_to_root(recorded, scene.dest()).string();
        Peek peek(scene.catalog());
        {
            CatalogDb db = scene.open(c.run_folder);
            run_id = db.run_id;
            IngestResult result;
            auto outcome = plan(db, c.rel, result);
            ASSERT_TRUE(outcome.has_value());
            const std::uint64_t hash = *hash_file(good);
            EXPECT_EQ(*outcome, (DestinationPlan{good, DestinationPlanKind::AlreadyIdentical, hash}));
            ASSERT_EQ(result.warnings.size(), 1u);
            EXPECT_EQ(result.warnings[0].reason, FileIssueReason::DestMissingRecopied);
            // Planning records nothing; the run records the adopted copy at the file's turn.
            EXPECT_EQ(peek.text("SELECT dest_rel_path FROM files WHERE src_rel_path = ?1", {c.rel}), recorded_rel);
            ASSERT_TRUE(db.record_copied(candidate(c.rel), scene.dest(), good, hash).has_value());
        }
        const std::string good_rel = path_relative_to_root(good, scene.dest()).string();
        EXPECT_EQ(peek.text("SELECT dest_rel_path || '|' || run_id FROM files WHERE src_rel_path = ?1", {c.rel}),
                  good_rel + "|" + run_id);
        EXPECT_EQ(peek.text("SELECT s.dest_rel_path || '|' || s.status FROM destination_file_states s "
                            "JOIN files f ON f.id = s.file_id WHERE f.src_rel_path = ?1",
                            {c.rel}),
                  good_rel + "|verified");

        // The next run finds the good copy in place and warns of nothing.
        CatalogDb db = scene.open(c.run_folder);
        IngestResult result;
        EXPECT_EQ(plan(db, c.rel, result)->kind, DestinationPlanKind::AlreadyIdentical);
        EXPECT_TRUE(result.warnings.empty());
    }
}

TEST_F(CatalogPlanning, AModificationTimeWithinTwoSecondsIsTheSameFile) {
    {
        CatalogDb db = scene.open();
        scene.offload(db);
    }
    struct Case {
        std::int64_t shift;
        bool found;
    };
    for (const Case c : {Case{1, true}, Case{2, true}, Case{3, true}, Case{-2, true}, Case{4, false}, Case{5, false},
                         Case{-4, false}}) {
        test::set_mtime(scene.source() / "DCIM/A001.MOV", kCardTime + c.shift);
        CatalogDb db = scene.open();
        auto entry = db.lookup_file(candidate("DCIM/A001.MOV"));
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->has_value(), c.found) << "shifted by " << c.shift << " s";
    }

    // Same path and time but another size is another file.
    test::set_mtime(scene.source() / "DCIM/A001.MOV", kCardTime);
    CandidateFile grown = candidate("DCIM/A001.MOV");
    grown.size += 1;
    CatalogDb db = scene.open();
    EXPECT_FALSE(db.lookup_file(grown)->has_value());
}

// An identical file the catalog does not know is planned for adoption with the hash both have, read on the
// destination's side from the medium; planning itself records nothing (the run does, at the file's turn), and
// planning that only looks leaves it for that turn.
TEST_F(CatalogPlanning, AnIdenticalUncataloguedFileIsPlannedForAdoptionWithItsHashAndNotRecordedByPlanning) {
    test::write_file(clip_copy("A001.MOV"), "clip-a");  // put there by another tool
    const auto before = fs::last_write_time(clip_copy("A001.MOV"));
    {
        CatalogDb db = scene.open();
        IngestResult result;
        auto outcome = plan(db, "DCIM/A001.MOV", result);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, (DestinationPlan{clip_copy("A001.MOV"), DestinationPlanKind::AlreadyIdentical,
                                             *hash_file(clip_copy("A001.MOV"))}));
        EXPECT_TRUE(result.warnings.empty());
        auto looked = db.plan_candidate(scene.source(), scene.dest(), candidate("DCIM/A001.MOV"),
                                        scene.source() / "DCIM/A001.MOV", result, false);
        ASSERT_TRUE(looked.has_value() && looked->has_value());
        EXPECT_EQ(**looked, (DestinationPlan{clip_copy("A001.MOV"), DestinationPlanKind::Occupied}));
    }
    EXPECT_EQ(fs::last_write_time(clip_copy("A001.MOV")), before);
    Peek peek(scene.catalog());
    EXPECT_EQ(peek.count("SELECT count(*) FROM files"), 0);
    EXPECT_EQ(peek.count("SELECT count(*) FROM destination_file_states"), 0);
}

TEST_F(CatalogPlanning, ClipMetadataIsWrittenWhenRecordedAndRefreshedOnlyForKnownFiles) {
    {
        CatalogDb db = scene.open({}, nullptr, {{"DCIM/A001.MOV", R"({"a":1})"}, {"DCIM/A002.MOV", std::nullopt}});
        scene.offload(db);
    }
    Peek peek(scene.catalog());
    EXPECT_EQ(peek.text("SELECT clip_meta_json FROM files WHERE src_rel_path = 'DCIM/A001.MOV'"), R"({"a":1})");
    EXPECT_EQ(peek.text("SELECT clip_meta_json FROM files WHERE src_rel_path = 'DCIM/A002.MOV'"), "<null>");

    CatalogDb db = scene.open({}, nullptr, {{"DCIM/A002.MOV", R"({"b":2})"}, {"DCIM/NEW.MOV", R"({"c":3})"}});
    CandidateFile unknown{"DCIM/NEW.MOV", std::nullopt, {}, 5};
    auto files = scene.candidates();
    files.push_back(unknown);
    db.refresh_clip_metadata_for_existing_files(files);
    EXPECT_EQ(peek.text("SELECT clip_meta_json FROM files WHERE src_rel_path = 'DCIM/A002.MOV'"), R"({"b":2})");
    EXPECT_EQ(peek.text("SELECT clip_meta_json FROM files WHERE src_rel_path = 'DCIM/A001.MOV'"), R"({"a":1})");
    EXPECT_EQ(peek.count("SELECT count(*) FROM files"), 3);
}

TEST_F(CatalogPlanning, AFailedRecordLeavesNeitherTheFileRowNorItsState) {
    CatalogDb db = scene.open();
    Peek peek(scene.catalog());
    peek.exec(
        "CREATE TRIGGER no_states BEFORE INSERT ON destination_file_states "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    auto recorded = db.record_copied(candidate("DCIM/A001.MOV"), scene.dest(), clip_copy("A001.MOV"), 0x1234);
    ASSERT_FALSE(recorded.has_value());
    const auto* detailed = recorded.error().as<error::CatalogDetailed>();
    ASSERT_NE(detailed, nullptr) << recorded.error().display();
    EXPECT_EQ(detailed->operation, "record_copied.upsert_tier0_file_state");
    EXPECT_EQ(peek.count("SELECT count(*) FROM files"), 0);
    EXPECT_TRUE(db.conn->autocommit());
}

// Planning reads a card's catalogued copies in one query; each file's answer is the one its own lookup gives: the
// newest row within the key's tolerance (the highest id among equally new ones), of the file's size, with its
// tier-0 state.
TEST_F(CatalogPlanning, ACardsCopiesReadAtOnceAnswerEachFileAsItsOwnLookupDoes) {
    {
        CatalogDb db = scene.open();
        scene.offload(db);
    }
    Peek peek(scene.catalog());
    // Another row of the file's, its size, modification key, copy time and checksum given as expressions of the
    // first row's.
    const auto copy_row = [&](const std::string& rel, const std::string& size, const std::string& mtime,
                              const std::string& copied_at, const std::string& xxh64) {
        peek.exec(
            "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, "
            "mtime_unix, xxh64, dest_rel_path, copied_at, run_id) SELECT project_id, cam_id, card_id, "
            "src_rel_path, file_name, media_type, " +
            size + ", " + mtime + ", " + xxh64 + ", dest_rel_path, " + copied_at +
            ", run_id FROM files WHERE id = (SELECT min(id) FROM files WHERE src_rel_path = '" + rel + "')");
    };
    // A001: two newer rows within the tolerance, equally new, and a still newer one outside it.
    copy_row("DCIM/A001.MOV", "size", "mtime_unix + 1", "copied_at + 100", "'later'");
    copy_row("DCIM/A001.MOV", "size", "mtime_unix - 1", "copied_at + 100", "'latest id'");
    copy_row("DCIM/A001.MOV", "size", "mtime_unix + 5", "copied_at + 900", "'too far'");
    // A002: a newer row of another size, and one whose size is stored as text.
    copy_row("DCIM/A002.MOV", "size + 1", "mtime_unix", "copied_at + 900", "'other size'");
    copy_row("DCIM/A002.MOV", "'x'", "mtime_unix + 1", "copied_at + 900", "'text size'");
    // IMG1: its copy was found damaged.
    peek.exec(
        "UPDATE destination_file_states SET status = 'failed' WHERE file_id = "
        "(SELECT id FROM files WHERE src_rel_path = 'DCIM/IMG1.JPG')");

    CatalogDb db = scene.open();
    auto copies = CatalogCardCopies::load(db.conn.connection(), scene.catalog(), db.project_id, db.card_id);
    ASSERT_TRUE(copies.has_value()) << copies.error().display();
    struct Case {
        const char* rel;
        std::int64_t shift;
        std::uint64_t grow;
        const char* xxh64;  // of the row found; empty for none
        CatalogFileCheck::Kind kind;
    };
    using K = CatalogFileCheck::Kind;
    for (const Case c :
         {Case{"DCIM/A001.MOV", 0, 0, "latest id", K::Present}, Case{"DCIM/A001.MOV", 2, 0, "later", K::Present},
          Case{"DCIM/A001.MOV", 4, 0, "too far", K::Present}, Case{"DCIM/A001.MOV", 8, 0, "", K::NotCatalogued},
          Case{"DCIM/A002.MOV", 0, 0, "", K::Present}, Case{"DCIM/A002.MOV", 0, 1, "other size", K::SizeChanged},
          Case{"DCIM/IMG1.JPG", 0, 0, "", K::FailedVerification}}) {
        CandidateFile file = candidate(c.rel);
        file.modified += std::chrono::seconds(c.shift);
        file.size += c.grow;
        const std::string label =
            std::string(c.rel) + " shifted " + std::to_string(c.shift) + " grown " + std::to_string(c.grow);
        auto at_once = check_catalog_file(*copies, scene.dest(), file);
        auto alone =
            check_catalog_file(db.conn.connection(), scene.catalog(), db.project_id, db.card_id, scene.dest(), file);
        ASSERT_TRUE(at_once.has_value() && alone.has_value()) << label;
        EXPECT_EQ(at_once->kind, c.kind) << label;
        EXPECT_EQ(alone->kind, c.kind) << label;
        EXPECT_EQ(at_once->entry, alone->entry) << label;
        // When the copy was recorded decides whether it counts on the drive found at the root.
        EXPECT_EQ(at_once->recorded_at, alone->recorded_at) << label;
        if (at_once->entry) {
            EXPECT_NE(at_once->recorded_at, 0) << label;
        }
        if (*c.xxh64 != 0) {
            ASSERT_TRUE(at_once->entry.has_value()) << label;
            EXPECT_EQ(at_once->entry->xxh64, c.xxh64) << label;
        }
    }
}

// A copy recorded during the run is what a later look at its file finds, in the same session; a record that
// fails leaves nothing behind there either.
TEST_F(CatalogPlanning, ACopyRecordedInTheRunIsFoundByItsSessionAndAFailedOneIsNot) {
    CatalogDb db = scene.open();
    IngestResult result;
    EXPECT_EQ(plan(db, "DCIM/A001.MOV", result)->kind, DestinationPlanKind::Copy);
    ASSERT_TRUE(db.card_copies.has_value());
    scene.offload(db);
    auto check = db.check_file(scene.dest(), candidate("DCIM/A002.MOV"));
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->kind, CatalogFileCheck::Kind::Present);
    ASSERT_TRUE(check->entry.has_value());
    EXPECT_EQ(check->entry, *db.lookup_file(candidate("DCIM/A002.MOV")));
    auto alone = check_catalog_file(db.conn.connection(), scene.catalog(), db.project_id, db.card_id, scene.dest(),
                                    candidate("DCIM/A002.MOV"));
    ASSERT_TRUE(alone.has_value());
    EXPECT_NE(check->recorded_at, 0);
    EXPECT_EQ(check->recorded_at, alone->recorded_at);

    Peek peek(scene.catalog());
    peek.exec(
        "CREATE TRIGGER no_states BEFORE INSERT ON destination_file_states "
        "BEGIN SELECT RAISE(ABORT, 'injected'); END");
    CandidateFile moved = candidate("DCIM/IMG1.JPG");
    moved.modified += std::chrono::seconds(60);
    ASSERT_FALSE(db.record_copied(moved, scene.dest(), clip_copy("A001.MOV"), 0x1234).has_value());
    EXPECT_EQ(db.check_file(scene.dest(), moved)->kind, CatalogFileCheck::Kind::NotCatalogued);
}

// A batch records each copy on the row its own record would have found, whatever the mix: rows updated in place and
// rows inserted side by side, a row the lookup passes over for a newer one, a path written twice, an adopted copy of
// a card file that moved, and held rows that no longer answer because another connection wrote. The whole batch in
// one call leaves the catalog as recording the copies one at a time does.
TEST(CatalogBatchRecord, ABatchRecordsEachCopyOnTheRowItsOwnRecordWouldFind) {
    constexpr int kFiles = 24;
    const auto name = [](const char* stem, int i) {
        return std::string("DCIM/") + stem + (i < 10 ? "0" : "") + std::to_string(i) + ".MOV";
    };
    // A catalogued card, a newer row of F03 within its key's tolerance, and the row of a card file that since moved
    // to F20 (same copy, same bytes).
    const auto catalogued = [&](CardScene& scene) {
        for (int i = 0; i < kFiles; ++i)
            scene.card_file(name("F", i), "clip-" + std::to_string(i));
        {
            CatalogDb db = scene.open();
            scene.offload(db);
        }
        Peek peek(scene.catalog());
        peek.exec(
            "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, mtime_unix, "
            "xxh64, dest_rel_path, copied_at, run_id) SELECT project_id, cam_id, card_id, src_rel_path, file_name, "
            "media_type, size, mtime_unix + 1, 'newer', dest_rel_path, copied_at + 100, run_id FROM files "
            "WHERE src_rel_path = 'DCIM/F03.MOV'");
        peek.exec(
            "INSERT INTO files(project_id, cam_id, card_id, src_rel_path, file_name, media_type, size, mtime_unix, "
            "xxh64, dest_rel_path, copied_at, run_id) SELECT project_id, cam_id, card_id, 'OLD/F20.MOV', file_name, "
            "media_type, size, mtime_unix, xxh64, dest_rel_path, copied_at, run_id FROM files "
            "WHERE src_rel_path = 'DCIM/F20.MOV'");
    };
    // The copies: kept keys (updated in place) between new files and moved keys (inserted), then F05 under a key
    // within its tolerance, F07 again under its own key, F20 adopted where its moved row's copy lies, and more new
    // files.
    const auto copies_of = [&](const CardScene& scene) {
        Peek peek(scene.catalog());
        const std::vector<CandidateFile> card = scene.candidates();
        std::vector<CopiedFileRecord> copies;
        const auto add = [&](const std::string& rel, std::int64_t shift, bool adopted = false) {
            CandidateFile c{rel, std::nullopt, {}, 7};
            c.modified = std::chrono::system_clock::time_point(std::chrono::seconds(test::kCardTime + shift));
            if (auto it = std::ranges::find(card, CardPath(rel), &CandidateFile::relative_path); it != card.end()) {
                c = *it;
                c.modified += std::chrono::seconds(shift);
            }
            std::string dest_rel = peek.text("SELECT dest_rel_path FROM files WHERE src_rel_path = ?1", {rel});
            if (dest_rel == "<no row>") dest_rel = "A-Cam/A001/Video/" + fs::path(rel).filename().string();
            const std::string xxh64 = peek.text("SELECT xxh64 FROM files WHERE src_rel_path = ?1", {rel});
            const std::uint64_t hash =
                adopted ? std::stoull(xxh64, nullptr, 16) : 0x1000 + static_cast<std::uint64_t>(copies.size());
            copies.push_back(CopiedFileRecord{c, scene.dest() / dest_rel, hash, adopted});
        };
        for (int i = 0; i < kFiles; ++i) {
            add(name("F", i), i < 12 ? 0 : 10);
            if (i % 2 == 0) add(name("NEW", i), 0);
        }
        add(name("F", 5), 1);
        add(name("F", 7), 0);
        add(name("F", 20), 0, true);
        for (int i = 0; i < 6; ++i)
            add(name("LATE", i), 0);
        return copies;
    };
    // What the catalog holds, without the run's name and the times of this run.
    const auto contents = [](const CardScene& scene) {
        Peek peek(scene.catalog());
        return peek.text(
                   "SELECT group_concat(id || ' ' || src_rel_path || ' ' || size || ' ' || mtime_unix || ' ' || xxh64 "
                   "|| ' ' || dest_rel_path, char(10)) FROM (SELECT * FROM files ORDER BY id)") +
               "\n" +
               peek.text(
                   "SELECT group_concat(id || ' ' || file_id || ' ' || dest_rel_path || ' ' || xxh64 || ' ' || "
                   "status, char(10)) FROM (SELECT * FROM destination_file_states ORDER BY id)") +
               "\n" +
               peek.text(
                   "SELECT group_concat(file_id || ' ' || action || ' ' || dest_rel_path, char(10)) "
                   "FROM (SELECT * FROM run_file_states ORDER BY id)") +
               "\n" + peek.text("SELECT seq FROM sqlite_sequence WHERE name = 'files'");
    };

    for (const bool another_writer : {false, true}) {
        SCOPED_TRACE(another_writer ? "held rows not answering" : "held rows answering");
        std::string recorded[2];
        for (const bool at_once : {true, false}) {
            CardScene scene;
            catalogued(scene);
            CatalogDb db = scene.open();
            // The card's rows are read as planning reads them.
            ASSERT_TRUE(db.check_file(scene.dest(), scene.candidates().front()).has_value());
            ASSERT_TRUE(db.card_copies.has_value());
            if (another_writer) Peek(scene.catalog()).exec("INSERT INTO settings(key, value) VALUES('x', 'y')");
            const std::vector<CopiedFileRecord> copies = copies_of(scene);
            if (at_once) {
                auto r = db.record_copied_batch(scene.dest(), copies);
                ASSERT_TRUE(r.has_value()) << r.error().display();
            } else {
                for (const CopiedFileRecord& copy : copies) {
                    auto r = db.record_copied_batch(scene.dest(), std::span(&copy, 1));
                    ASSERT_TRUE(r.has_value()) << r.error().display();
                }
            }
            recorded[at_once ? 0 : 1] = contents(scene);

            // Rows the lookup passes over or a moved file keeps: the state of each copy is on the row named.
            Peek peek(scene.catalog());
            // The state of the copy with this checksum (each copy here has one of its own).
            const auto state_row = [&](const std::string& xxh64) {
                return peek.count("SELECT file_id FROM destination_file_states WHERE xxh64 = '" + xxh64 + "'");
            };
            const auto row_id = [&](const std::string& where) {
                return peek.count("SELECT id FROM files WHERE " + where);
            };
            const auto hash_of = [&](const std::string& rel) {
                const auto it = std::ranges::find(copies, CardPath(rel),
                                                  [](const CopiedFileRecord& c) { return c.candidate.relative_path; });
                return it == copies.end() ? std::string() : xxh64_hex(it->xxh64);
            };
            EXPECT_EQ(state_row(hash_of("DCIM/F03.MOV")), row_id("xxh64 = 'newer'"));
            EXPECT_EQ(state_row(hash_of("DCIM/F00.MOV")), row_id("src_rel_path = 'DCIM/F00.MOV'"));
            EXPECT_EQ(peek.count("SELECT count(*) FROM files WHERE src_rel_path = 'DCIM/F20.MOV'"), 2);
            EXPECT_EQ(peek.count("SELECT count(*) FROM destination_file_states s JOIN files f ON f.id = s.file_id "
                                 "WHERE f.src_rel_path = 'OLD/F20.MOV'"),
                      1);
        }
        EXPECT_EQ(recorded[0], recorded[1]);
    }
}

}  // namespace
}  // namespace quivane
