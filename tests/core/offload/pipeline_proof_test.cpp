// Where a run's proof leans on a path staying the same folder: a copy counts only where its path leads to it,
// durably, whatever moves on the drive while the run goes on.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/text.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/catalog_rows.hpp"
#include "tests/support/fake_free_space.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/ready_child.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;

// A verified row of one card file on one tier: where the catalog says its copy lies, and the copy's checksum.
struct VerifiedRow {
    std::int64_t tier = 0;
    std::string dest_rel_path;
    std::string xxh64;
};

std::vector<VerifiedRow> verified_rows_of(const fs::path& catalog, const std::string& src_rel_path) {
    std::vector<VerifiedRow> out;
    test::CatalogRows rows(catalog);
    auto stmt = rows.connection().prepare(
        "SELECT d.tier, s.dest_rel_path, s.xxh64 FROM destination_file_states s "
        "JOIN destinations d ON d.id = s.destination_id JOIN files f ON f.id = s.file_id "
        "WHERE s.status = 'verified' AND f.src_rel_path = ?1 ORDER BY d.tier");
    EXPECT_TRUE(stmt.has_value());
    if (!stmt || !stmt->bind({src_rel_path})) return out;
    while (stmt->step().value_or(false))
        out.push_back(VerifiedRow{stmt->column_int64(0), stmt->column_text(1), stmt->column_text(2)});
    return out;
}

// A large copy's folder is synced through the folder it was renamed in, and the copy counts only once its name is
// found from the root after that sync. A folder moved away (and another made at its path) just as a clip's folder is
// to be synced: the clip placed in it is taken back from there and placed again in the new folder, and no verified
// row of it names a path that holds nothing. On the primary (its first clip, and its third, after two that counted)
// and on the safety backup.
TEST(ProofOnAChangingDrive, AClipWhoseFolderIsSwappedBeforeItsSyncIsNotCountedThere) {
    struct Case {
        const char* name;
        bool on_backup;
        std::string clip;
    };
    for (const Case& c :
         {Case{"primary, first clip", false, "C0001.DAT"}, Case{"primary, third clip", false, "C0003.DAT"},
          Case{"backup, second clip", true, "C0002.DAT"}}) {
        SCOPED_TRACE(c.name);
        CardScene scene;
        for (std::uint32_t i = 1; i <= 3; ++i)
            scene.card_file("DCIM/C000" + std::to_string(i) + ".DAT", test::varied_bytes(20'000, i));
        IngestOptions options = scene.ingest_options();
        options.copy_buffer_size = 4096;  // every clip is larger than one block: it syncs its own folder
        // The backup's own drive: a folder beside the destination on its drive would be the same copy.
        test::TestMount backup_drive(scene.root() / "backup-drive");
        if (!backup_drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << backup_drive.why();
        const fs::path backup = scene.root() / "backup-drive" / "backup";
        options.safety_backups = SafetyBackups{{BackupSpec::local_backup(backup, 0)}, true};
        const fs::path root = c.on_backup ? backup : scene.dest();
        const fs::path folder = root / "A-Cam" / "A001";  // files of one kind are laid out side by side
        // Moved away on the same drive.
        const fs::path moved = (c.on_backup ? scene.root() / "backup-drive" : scene.root()) / "moved";
        bool swapped = false;
        auto result = [&] {
            test::FaultyFileIo io;
            io.on_folder_open(folder, [&](const fs::path& opened) {
                if (swapped || opened != folder || !fs::exists(folder / c.clip)) return;
                swapped = true;
                fs::rename(folder, moved);
                fs::create_directory(folder);
            });
            return ingest_with_events(scene.source(), scene.dest(), options, std::nullopt, {});
        }();
        ASSERT_TRUE(swapped);
        ASSERT_TRUE(result.has_value()) << result.error().display();

        // Taken back from the folder moved away; placed again where its path leads, and only that counted.
        EXPECT_FALSE(fs::exists(moved / c.clip));
        const auto rows = verified_rows_of(scene.catalog(), "DCIM/" + c.clip);
        bool on_swapped_tier = false;
        for (const VerifiedRow& row : rows) {
            const fs::path copy = (row.tier == 0 ? scene.dest() : backup) / row.dest_rel_path;
            EXPECT_EQ(test::file_xxh64(copy), row.xxh64) << copy;
            on_swapped_tier = on_swapped_tier || (row.tier == (c.on_backup ? 1 : 0));
        }
        EXPECT_TRUE(on_swapped_tier);
        EXPECT_EQ(test::file_xxh64(folder / c.clip), test::file_xxh64(scene.source() / "DCIM" / c.clip));
    }
}

// Three camera folders holding the same names go into one folder, under collision names. That folder is moved away
// and made again part way through the run: the files after it find the names free on the drive, but the names the
// run recorded for other files stay theirs. Two more runs of the card bring back what the move took: no path ever
// holds two files' verified rows, and no good copy is moved aside as damaged.
TEST(ProofOnAChangingDrive, NamesRecordedForOneFileAreNeverGivenToAnotherAfterTheirFolderIsSwapped) {
    constexpr int kPerFolder = 30;
    CardScene scene;
    std::uint32_t seed = 0;
    for (const char* camera_folder : {"100CAM", "101CAM", "102CAM"}) {
        for (int i = 1; i <= kPerFolder; ++i) {
            scene.card_file(fs::path("DCIM") / camera_folder / ("IMG_" + std::to_string(1000 + i) + ".DAT"),
                            test::varied_bytes(600, ++seed));
        }
    }
    const fs::path folder = scene.dest() / "A-Cam" / "A001";  // the card's files of one kind, side by side
    const auto ingest = [&] {
        auto result = ingest_with_events(scene.source(), scene.dest(), scene.ingest_options(), std::nullopt, {});
        EXPECT_TRUE(result.has_value()) << result.error().display();
        return result.value_or(IngestResult{});
    };
    const auto paths_with_two_verified_rows = [&] {
        test::CatalogRows rows(scene.catalog());
        return rows.query_int(
            "SELECT count(*) FROM (SELECT dest_rel_path FROM destination_file_states WHERE status = 'verified' "
            "GROUP BY destination_id, dest_rel_path HAVING count(*) > 1)");
    };
    {
        test::FaultyFileIo io;
        int renames = 0;
        io.on_rename(folder, [&](const fs::path& to) {
            if (to.parent_path() != folder || ++renames != 41) return;
            fs::rename(folder, scene.root() / "moved");
            fs::create_directory(folder);
        });
        ingest();
        ASSERT_GE(renames, 41);
    }
    EXPECT_EQ(paths_with_two_verified_rows(), 0);
    ingest();
    EXPECT_EQ(paths_with_two_verified_rows(), 0);
    const IngestResult third = ingest();
    EXPECT_EQ(paths_with_two_verified_rows(), 0);
    EXPECT_EQ(third.status, RunStatus::Completed);
    EXPECT_EQ(third.files_copied, 0u);
    EXPECT_EQ(test::expect_recorded_copies_proven(scene.catalog(), scene.dest()).size(), 3u * kPerFolder);
    EXPECT_FALSE(fs::exists(scene.dest() / ".quivane" / "damaged"));
    EXPECT_FALSE(fs::exists(scene.dest() / ".quivane" / "moved-aside"));
}

// A repair moves aside as damaged only a copy whose bytes are not those recorded at its name. Two card files of one
// name: the first's copy under the plain name, the second's under a collision name. Then the state an older run
// could leave: the first's copy gone, its row failed by a verification, and its name holding a copy the catalog
// records verified there (the second file's own), or the first file's own bytes after all. The next run leaves the
// other file's copy where it is and copies the first file beside it, or takes the first file's copy back as its own;
// nothing is moved to the damaged copies.
TEST(ProofOnAChangingDrive, ARepairMovesAsideOnlyACopyWhoseBytesAreNotTheOnesRecordedAtItsName) {
    for (const bool others_copy : {true, false}) {
        SCOPED_TRACE(others_copy ? "another file's verified copy at the name" : "the file's own bytes at the name");
        CardScene scene;
        const std::string first = "DCIM/100CAM/IMG_1001.DAT";
        const std::string second = "DCIM/101CAM/IMG_1001.DAT";
        scene.card_file(first, test::varied_bytes(700, 1));
        scene.card_file(second, test::varied_bytes(700, 2));
        auto ran = ingest_with_events(scene.source(), scene.dest(), scene.ingest_options(), std::nullopt, {});
        ASSERT_TRUE(ran.has_value()) << ran.error().display();
        auto copies = test::expect_recorded_copies_proven(scene.catalog(), scene.dest());
        const std::string name = copies.at(first).dest_rel_path;
        const std::string beside = copies.at(second).dest_rel_path;
        ASSERT_NE(name, beside);
        {
            test::CatalogRows rows(scene.catalog());
            if (others_copy) {
                fs::rename(scene.dest() / name, scene.root() / "lost");
                fs::rename(scene.dest() / beside, scene.dest() / name);
                rows.exec("UPDATE files SET dest_rel_path = ?1 WHERE src_rel_path = ?2", {name, second});
                rows.exec(
                    "UPDATE destination_file_states SET dest_rel_path = ?1 "
                    "WHERE file_id = (SELECT id FROM files WHERE src_rel_path = ?2)",
                    {name, second});
            }
            rows.exec(
                "UPDATE destination_file_states SET status = 'failed' "
                "WHERE file_id = (SELECT id FROM files WHERE src_rel_path = ?1)",
                {first});
        }

        auto again = ingest_with_events(scene.source(), scene.dest(), scene.ingest_options(), std::nullopt, {});
        ASSERT_TRUE(again.has_value()) << again.error().display();
        EXPECT_TRUE(again->failures.empty());
        EXPECT_EQ(again->files_copied, others_copy ? 1u : 0u);
        EXPECT_FALSE(fs::exists(scene.dest() / ".quivane" / "damaged"));
        copies = test::expect_recorded_copies_proven(scene.catalog(), scene.dest());
        EXPECT_EQ(copies.at(second).dest_rel_path, others_copy ? name : beside);
        if (!others_copy) {
            EXPECT_EQ(copies.at(first).dest_rel_path, name);
        }
    }
}

// A card resumed after a power cut that came between a clip's rename and its record: the clip lies at its path on
// the drive, unrecorded, and the drive has room for the rest of the card only. The free-space preflight counts the
// clip as a copy to prove, as the copy loop takes it (read from the medium, compared and adopted), not as bytes to
// write: the run completes without a byte more than the card's other files.
TEST(ProofOnAChangingDrive, ACardResumedWithAnUnrecordedClipOnTheDriveFitsWhereItFitted) {
    CardScene scene;
    const std::string clip = test::varied_bytes(9'000, 1);
    const std::string rest = test::varied_bytes(1'000, 2);
    scene.card_file("DCIM/C0001.DAT", clip);
    scene.card_file("DCIM/C0002.DAT", rest);
    // The clip placed under its final name (with its card file's time, as a copy is), its record never written.
    const fs::path placed = scene.dest() / "A-Cam" / "A001" / "C0001.DAT";
    test::write_file(placed, clip);
    test::set_mtime(placed, test::kCardTime);

    // 102 % of the one file to write, far below both.
    test::FakeFreeSpace free_space(std::optional<std::uint64_t>(1'020));
    auto result = ingest_with_events(scene.source(), scene.dest(), scene.ingest_options(), std::nullopt, {});
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(result->failures.empty());
    EXPECT_EQ(result->status, RunStatus::Completed);
    EXPECT_EQ(result->files_copied, 1u);
    EXPECT_EQ(result->files_skipped, 1u);
    EXPECT_EQ(test::expect_recorded_copies_proven(scene.catalog(), scene.dest()).size(), 2u);
}

// Two processes starting one card into one folder (two users' sessions, each with a catalog of its own): while the
// first runs, the second is refused in words before it writes or records anything. Once the first is killed, the
// kernel has let its lock go, and the card is offloaded.
TEST(ProofOnAChangingDrive, ASecondProcessStartingTheSameCardIntoTheSameFolderIsRefused) {
    CardScene scene;
    scene.plain_card_files();
    IngestOptions first = scene.ingest_options();
    first.catalog->catalog_path = scene.root() / "first" / "catalog.sqlite3";
    const test::ReadyChild child = test::fork_until_ready([&](const std::function<void()>& ready) {
        (void)ingest_with_events(scene.source(), scene.dest(), first, std::nullopt, [&](const EngineEvent& e) {
            const auto* changed = std::get_if<event::StateChanged>(&e);
            if (changed && changed->progress.state == SessionState::Copying) ready();
        });
    });
    auto refused = ingest_with_events(scene.source(), scene.dest(), scene.ingest_options(), std::nullopt, {});
    child.kill();
    ASSERT_TRUE(child.reached);
    ASSERT_FALSE(refused.has_value());
    const auto* why = refused.error().as<error::Refused>();
    ASSERT_NE(why, nullptr) << refused.error().display();
    EXPECT_EQ(why->reason, "card_in_use");
    EXPECT_EQ(refused.error().display(), "this card is already being offloaded to " + path_display(scene.dest()) +
                                             " by another Quivane: start it again once that run has ended");
    EXPECT_FALSE(fs::exists(scene.catalog()));

    auto after = ingest_with_events(scene.source(), scene.dest(), scene.ingest_options(), std::nullopt, {});
    ASSERT_TRUE(after.has_value()) << after.error().display();
    EXPECT_EQ(after->status, RunStatus::Completed);
    EXPECT_EQ(test::expect_recorded_copies_proven(scene.catalog(), scene.dest()).size(), 3u);
}

// Two different cards filed under the same camera and card names, started into one destination folder by two
// processes (two users' sessions, each with a catalog of its own) on a real drive: while the first writes into the
// card folder, the second is refused in words, with a reason of its own, before it removes, plans or copies anything
// there, never half copied on "File exists" beside the first. Once the first is gone (killed before it copied
// anything), the second card is offloaded whole into the folder, which holds nothing of the first.
TEST(ProofOnAChangingDrive, ASecondCardFiledUnderTheSameFolderByAnotherProcessIsRefused) {
    CardScene scene;
    test::TestMount drive(scene.dest(), "size=64m");
    if (!drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << drive.why();
    scene.plain_card_files();
    const fs::path other_card = scene.root() / "OTHER";
    std::uint32_t seed = 7;
    for (const char* name : {"DCIM/C0001.DAT", "DCIM/C0002.DAT", "NOTES.TXT"}) {
        test::write_file(other_card / name, test::varied_bytes(2'500, seed++));
        test::set_mtime(other_card / name, test::kCardTime);
    }
    IngestOptions first = scene.ingest_options();
    first.catalog->catalog_path = scene.root() / "first" / "catalog.sqlite3";
    const test::ReadyChild child = test::fork_until_ready([&](const std::function<void()>& ready) {
        (void)ingest_with_events(scene.source(), scene.dest(), first, std::nullopt, [&](const EngineEvent& e) {
            const auto* changed = std::get_if<event::StateChanged>(&e);
            if (changed && changed->progress.state == SessionState::Copying) ready();
        });
    });
    auto refused = ingest_with_events(other_card, scene.dest(), scene.ingest_options(), std::nullopt, {});
    child.kill();
    ASSERT_TRUE(child.reached);
    const fs::path folder = scene.dest() / "A-Cam" / "A001";
    ASSERT_TRUE(refused.has_value()) << refused.error().display();
    EXPECT_EQ(refused->files_copied, 0u) << "the second card ran beside the first";
    EXPECT_EQ(refused->status, RunStatus::Failed);
    EXPECT_EQ(refused->failures.front(), (FileFailure{folder,
                                                      "another Quivane is writing into " + path_display(folder) +
                                                          ": start this card again once that run has ended",
                                                      FileIssueReason::FolderInUse}));
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }

    auto after = ingest_with_events(other_card, scene.dest(), scene.ingest_options(), std::nullopt, {});
    ASSERT_TRUE(after.has_value()) << after.error().display();
    EXPECT_EQ(after->status, RunStatus::Completed);
    EXPECT_EQ(after->files_copied, 3u);
    EXPECT_EQ(test::read_file(folder / "C0001.DAT"), test::varied_bytes(2'500, 7));
    EXPECT_EQ(test::expect_recorded_copies_proven(scene.catalog(), scene.dest()).size(), 3u);
}

}  // namespace
}  // namespace quivane
