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
        const fs::path backup = scene.root() / "backup";
        options.multi_destination = MultiDestinationConfig{{DestinationSpec::local_backup(backup, 0)}, true};
        const fs::path root = c.on_backup ? backup : scene.dest();
        const fs::path folder = root / "A-Cam" / "A001";  // files of one kind are laid out side by side
        const fs::path moved = scene.root() / "moved";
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
            EXPECT_EQ(test::xxh64_of(test::file_bytes(copy)), row.xxh64) << copy;
            on_swapped_tier = on_swapped_tier || (row.tier == (c.on_backup ? 1 : 0));
        }
        EXPECT_TRUE(on_swapped_tier);
        EXPECT_EQ(test::file_bytes(folder / c.clip), test::file_bytes(scene.source() / "DCIM" / c.clip));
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
    EXPECT_EQ(refused.error().display(), "failed to access " + path_display(scene.source()) +
                                             ": this card is already being offloaded to " + path_display(scene.dest()) +
                                             " by another Quivane");
    EXPECT_FALSE(fs::exists(scene.catalog()));

    auto after = ingest_with_events(scene.source(), scene.dest(), scene.ingest_options(), std::nullopt, {});
    ASSERT_TRUE(after.has_value()) << after.error().display();
    EXPECT_EQ(after->status, RunStatus::Completed);
    EXPECT_EQ(test::expect_recorded_copies_proven(scene.catalog(), scene.dest()).size(), 3u);
}

}  // namespace
}  // namespace quivane
