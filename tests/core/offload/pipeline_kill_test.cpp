// An ingest with a catalog killed outright in the middle of a card of many small files: whatever the process had
// under way, what it leaves must hold up. Every copy the catalog records lies under its final name, complete, with
// the recorded checksum; every file under a final name is a complete copy; and the next run finishes the card.
#include "core/offload/pipeline.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/catalog/destination_drive.hpp"
#include "core/offload/backup_status.hpp"
#include "tests/support/card_scene.hpp"
#include "tests/support/faulty_file_io.hpp"
#include "tests/support/proven_copies.hpp"
#include "tests/support/test_mount.hpp"

namespace quivane {
namespace {

namespace fs = std::filesystem;
using test::CardScene;

constexpr int kFiles = 100;

std::string card_rel(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "DCIM/%03d/F%04d.DAT", i / 40, i);
    return name;
}

IngestOptions catalog_options(const CardScene& scene) {
    IngestOptions o;
    o.catalog = scene.config();
    o.filter = FilterPreset::preset(FilterPreset::Kind::All);
    return o;
}

// Where the child is when it tells the parent, and whether it then waits there or runs on.
struct KillPoint {
    const char* name;
    bool on_done;          // a file counted done; else the first bytes of a file
    int file;              // the card index of that file; with `on_sync`, which folder sync of the destination
    bool hold;             // wait there until killed
    bool on_sync = false;  // as a batch of placed copies is about to have its folder synced
};

// Runs the ingest in a child process that writes one byte to `ready` at the kill point. Returns its pid.
pid_t start_child(const CardScene& scene, const KillPoint& at, int ready) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const std::string target = card_rel(at.file);
    bool told = false;
    std::string current;
    test::FaultyFileIo io;
    int syncs = 0;
    if (at.on_sync) {
        io.on_folder_open(scene.dest(), [&](const fs::path& folder) {
            // Folders made for the copies are synced into their parents as they are made: only a folder holding
            // copies is a batch's.
            if (told || !test::holds_a_file(folder) || ++syncs != at.file) return;
            told = true;
            const char byte = 1;
            if (::write(ready, &byte, 1) != 1) ::_exit(3);
            while (at.hold)
                ::pause();
        });
    }
    EventSink sink = [&](const EngineEvent& e) {
        const auto* p = std::get_if<event::Progress>(&e);
        if (at.on_sync || told || !p) return;
        if (p->progress.current_file) {
            const std::string file = p->progress.current_file->string();
            const bool starting = file != current;
            current = file;
            if (at.on_done || file != target || starting) return;
        } else {
            const bool target_done = current == target;
            current.clear();
            if (!at.on_done || !target_done) return;
        }
        told = true;
        const char byte = 1;
        if (::write(ready, &byte, 1) != 1) ::_exit(3);
        while (at.hold)
            ::pause();
    };
    auto result = ingest_with_events(scene.source(), scene.dest(), catalog_options(scene), std::nullopt, sink);
    ::_exit(result ? 0 : 2);
}

TEST(KilledIngest, LeavesOnlyProvenRecordsAndTheNextRunFinishesTheCard) {
    const KillPoint points[] = {
        {"held just after a file is done", true, 30, true},
        {"held as a file's bytes start", false, 70, true},
        {"running on after a file is done", true, 10, false},
        // The copies of a batch are placed under their final names but not yet made durable or recorded.
        {"held as a batch's folder is about to be synced", false, 2, true, true},
    };
    for (const auto& at : points) {
        SCOPED_TRACE(at.name);
        CardScene scene;
        std::vector<std::string> contents;
        for (int i = 0; i < kFiles; ++i) {
            const auto size = 4096 + 97 * static_cast<std::size_t>(i);
            contents.push_back(test::varied_bytes(size, static_cast<std::uint32_t>(i)));
            scene.card_file(card_rel(i), contents.back());
        }

        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = start_child(scene, at, fds[1]);
        ASSERT_GT(child, 0);
        ::close(fds[1]);
        char byte = 0;
        const bool reached = ::read(fds[0], &byte, 1) == 1;
        ::kill(child, SIGKILL);
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(reached) << "the child ended before the kill point, status " << status;
        if (at.hold) {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }

        // What the killed run left: records only of proven copies, and no half copy under a final name.
        const auto recorded = test::expect_recorded_copies_proven(scene.catalog(), scene.dest());
        const fs::path folder = scene.dest() / "A-Cam" / "A001";
        std::size_t placed = 0;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path copy = folder / fs::path(card_rel(i)).filename();
            if (fs::exists(copy)) {
                ++placed;
                EXPECT_TRUE(test::file_bytes(copy) == contents[static_cast<std::size_t>(i)]) << copy;
            }
        }
        // Killed in the middle of a batch: copies lie under their final names that the catalog does not claim.
        std::vector<fs::path> unrecorded;
        for (int i = 0; i < kFiles; ++i) {
            const fs::path copy = folder / fs::path(card_rel(i)).filename();
            if (fs::exists(copy) && !recorded.contains(card_rel(i))) unrecorded.push_back(copy);
        }
        if (at.on_sync) {
            EXPECT_GT(placed, recorded.size());
            EXPECT_FALSE(unrecorded.empty());
        }

        // The next run takes the card up where the killed one stopped. A copy it finds in place that no record
        // claims is made durable and read from the medium before it counts: the killed run may never have synced
        // it.
        test::FaultyFileIo io;
        auto next = ingest_with_events(scene.source(), scene.dest(), catalog_options(scene), std::nullopt, {});
        ASSERT_TRUE(next.has_value()) << next.error().display();
        for (const fs::path& copy : unrecorded) {
            EXPECT_GE(io.file_syncs_under(copy), 1u) << copy;
            EXPECT_GE(io.page_drops_under(copy), 1u) << copy;
        }
        EXPECT_TRUE(next->failures.empty());
        EXPECT_EQ(next->files_copied + next->files_skipped, static_cast<std::uint64_t>(kFiles));
        EXPECT_EQ(test::partials_under(scene.dest()), std::vector<std::string>{});
        const auto after = test::expect_recorded_copies_proven(scene.catalog(), scene.dest());
        EXPECT_EQ(after.size(), static_cast<std::size_t>(kFiles));
        for (int i = 0; i < kFiles; ++i) {
            const fs::path copy = folder / fs::path(card_rel(i)).filename();
            EXPECT_TRUE(test::file_bytes(copy) == contents[static_cast<std::size_t>(i)]) << copy;
        }
    }
}

// An ingest killed while its backup is being written leaves temporary copies on the backup. The backup is not being
// made any more: its status counts no copy in progress, nothing pending or copying, whatever those leftovers are; the
// card's next run removes them and completes the backup.
TEST(KilledIngest, DuringItsBackupLeavesNothingInProgressAndTheNextRunCompletesIt) {
    CardScene scene;
    for (int i = 0; i < kFiles; ++i)
        scene.card_file(card_rel(i),
                        test::varied_bytes(4096 + 97 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(i)));
    // The backup's own drive: a folder beside the destination on its drive would be the same copy.
    test::TestMount backup_drive(scene.root() / "backup");
    if (!backup_drive.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted: " << backup_drive.why();
    const fs::path backup = scene.root() / "backup";
    IngestOptions options = catalog_options(scene);
    options.safety_backups = SafetyBackups{{BackupSpec::local_backup(backup, 0)}, true};

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        test::FaultyFileIo io;
        std::atomic<int> written{0};
        // Held as the tenth backup copy starts to be written, beside the ones the other writers have begun.
        io.on_first_write(backup, [&](const fs::path& file) {
            if (file.extension() != ".qvpart" || ++written != 10) return;
            const char byte = 1;
            if (::write(fds[1], &byte, 1) != 1) ::_exit(3);
            for (;;)
                ::pause();
        });
        auto result = ingest_with_events(scene.source(), scene.dest(), options, std::nullopt, {});
        ::_exit(result ? 0 : 2);
    }
    ASSERT_GT(child, 0);
    ::close(fds[1]);
    char byte = 0;
    const bool reached = ::read(fds[0], &byte, 1) == 1;
    ::kill(child, SIGKILL);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(reached) << "the child ended before its backup was held, status " << status;
    ASSERT_FALSE(test::partials_under(backup).empty());

    auto project = destination_project_id(scene.catalog(), scene.dest());
    ASSERT_TRUE(project.has_value()) << project.error().display();
    auto left = backup_status_for_card(scene.catalog(), *project, scene.config().card_id, backup, "Backup");
    ASSERT_TRUE(left.has_value()) << left.error().display();
    EXPECT_EQ(left->in_progress_files, 0u);
    EXPECT_EQ(left->pending_files, 0u);
    EXPECT_EQ(left->copying_files, 0u);
    EXPECT_LT(left->verified_files, left->total_files);
    EXPECT_GT(left->not_copied_files + left->failed_files + left->queued_files, 0u);

    auto next = ingest_with_events(scene.source(), scene.dest(), options, std::nullopt, {});
    ASSERT_TRUE(next.has_value()) << next.error().display();
    EXPECT_EQ(test::partials_under(backup), std::vector<std::string>{});
    auto done = backup_status_for_card(scene.catalog(), *project, scene.config().card_id, backup, "Backup");
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(done->verified_files, done->total_files);
    EXPECT_GE(done->total_files, static_cast<std::uint64_t>(kFiles));
}

}  // namespace
}  // namespace quivane

namespace quivane {
namespace {

// Copies whose folder sync fails are failed, and their final names are cleared: nothing is left for a later run to
// take for a finished copy. Two identical card files laid out onto one copy share its fate: the second, found
// identical to the first's placed copy, is not recorded while that copy is not durable.
TEST(UnprovenCopies, AFolderSyncFailureLeavesNothingToAdoptAndIdenticalCardFilesFailTogether) {
    CardScene scene;
    const std::string same = test::varied_bytes(2048, 7);
    scene.card_file("DCIM/100/SAME.DAT", same);
    scene.card_file("DCIM/101/SAME.DAT", same);
    scene.card_file("DCIM/101/OTHER.DAT", test::varied_bytes(3000, 8));
    const fs::path folder = scene.dest() / "A-Cam" / "A001";
    {
        test::FaultyFileIo io;
        io.fail_folder_syncs(folder, EIO);
        auto first = ingest_with_events(scene.source(), scene.dest(), catalog_options(scene), std::nullopt, {});
        ASSERT_TRUE(first.has_value()) << first.error().display();
        EXPECT_EQ(first->status, RunStatus::Failed);
        EXPECT_EQ(first->files_copied + first->files_skipped, 0u);
        ASSERT_EQ(first->failures.size(), 3u);
        for (const auto& failure : first->failures) {
            EXPECT_EQ(failure.reason, FileIssueReason::DestWriteError) << failure.path;
        }
    }
    EXPECT_TRUE(test::recorded_copies(scene.catalog()).empty());
    EXPECT_FALSE(fs::exists(folder / "SAME.DAT"));
    EXPECT_FALSE(fs::exists(folder / "OTHER.DAT"));
    EXPECT_EQ(test::partials_under(scene.dest()), std::vector<std::string>{});

    // The next run copies them again; the second identical card file takes the first one's proven copy.
    auto again = ingest_with_events(scene.source(), scene.dest(), catalog_options(scene), std::nullopt, {});
    ASSERT_TRUE(again.has_value()) << again.error().display();
    EXPECT_TRUE(again->failures.empty());
    EXPECT_EQ(again->files_copied, 2u);
    EXPECT_EQ(again->files_skipped, 1u);
    EXPECT_EQ(test::expect_recorded_copies_proven(scene.catalog(), scene.dest()).size(), 3u);
}

}  // namespace
}  // namespace quivane
